// A journal record whose group column was rewritten (damage on disk) to
// another photo's group: the record stays its own photo's, which is refused
// naming it, while the other photo is decided and its files carried out
// around the record. The database allows one record per photo and decision
// revision, and said so in its own words, with the project's path.

#include "tests/ZorvikCore/FileOperationEngine/EngineTestSupport.h"
#include "tests/ZorvikCore/Persistence/PersistenceTestSupport.h"
#include "tests/ZorvikCore/VerifiedFileIO/VerifiedFileIOTestSupport.h"
#include "tests/support/ScopedEnvironment.h"

#include "ZorvikCore/Persistence/DamagedOperationError.h"
#include "ZorvikCore/Persistence/ProjectRepository.h"
#include "ZorvikCore/Persistence/SQLiteConnection.h"
#include "ZorvikCore/Runtime/SyncWait.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace zorvik {
namespace {

using test::EngineProject;
using test::EngineRun;

const std::string otherFile = "Day2/IMG_0002.JPG";

// Every regular file named `name` below `root`, by digest.
std::vector<std::string> copiesOf(const fs::path& root, const std::string& name) {
    std::vector<std::string> found;
    if (!fs::exists(root)) {
        return found;
    }
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.path().filename() == name &&
            fs::is_regular_file(fs::symlink_status(entry.path()))) {
            found.push_back(test::sha256sum(entry.path()));
        }
    }
    return found;
}

TEST(RewrittenGroupColumn, ThePhotoItNowNamesIsDecidedAndCarriedOut) {
    struct Case {
        const char* name;
        // The other photo's decision before the damage, if any, and the one
        // made after it.
        std::optional<std::optional<GroupDecision>> before;
        std::optional<GroupDecision> after;
    };
    const Case cases[] = {
        {"an undecided photo's group, then picked", std::nullopt, GroupDecision::selected},
        {"an undecided photo's group, then rejected", std::nullopt, GroupDecision::rejected},
        {"a picked photo's group, then rejected", GroupDecision::selected, GroupDecision::rejected},
        {"a cleared photo's group, then picked", std::optional<GroupDecision>(),
         GroupDecision::selected},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TemporaryHome home;
        EngineProject project(SelectedAction::copy, {}, 4096, {{otherFile, test::jpegFileBytes(7)}},
                              RejectedAction::trash);
        auto& repository = *project.repository;
        EngineRun run(project.repository);
        const std::string original = test::sha256sum(project.source / otherFile);
        const GroupID damagedPhoto = project.group().id;
        const GroupID other = test::groupWithKey(repository, "Day2/IMG_0002").id;
        const auto decide = [&](const GroupID& group, std::optional<GroupDecision> value) {
            const auto committed = syncWait(repository.decideAndEnqueue(group, value, true));
            const auto record = run.execute(committed.operation.id());
            EXPECT_EQ(record.state, FileOperationState::completed) << record.error.value_or("");
            return committed.operation;
        };

        // The damaged record is its photo's current one, for the decision
        // revision the other photo gets next.
        auto damaged = decide(damagedPhoto, GroupDecision::selected);
        if (c.before) {
            (void)decide(other, *c.before);
            damaged = decide(damagedPhoto, std::nullopt);
        }
        {
            SQLiteConnection db(repository.databasePath(), false);
            db.execute(
                "UPDATE file_operations SET group_id=? WHERE operation_id=?",
                {SQLValue::text(other.description()), SQLValue::text(damaged.id().description())});
        }

        std::vector<std::string> messages;
        try {
            const auto decided = decide(other, c.after);
            if (decided.error) {
                messages.push_back(*decided.error);
            }
        } catch (const ProjectError& error) {
            ADD_FAILURE() << "the other photo was refused: " << error.message();
            messages.push_back(error.message());
        }
        const fs::path outputCopy = project.output / otherFile;
        if (c.after == GroupDecision::selected) {
            EXPECT_EQ(copiesOf(project.output, "IMG_0002.JPG"), std::vector<std::string>{original});
            EXPECT_EQ(copiesOf(project.source, "IMG_0002.JPG"), std::vector<std::string>{original});
            EXPECT_EQ(copiesOf(home.dataHome() / "Trash", "IMG_0002.JPG"),
                      std::vector<std::string>{});
        } else {
            const bool copied = c.before == std::optional<GroupDecision>(GroupDecision::selected);
            EXPECT_EQ(copiesOf(project.output, "IMG_0002.JPG"),
                      copied ? std::vector<std::string>{original} : std::vector<std::string>{});
            EXPECT_EQ(copiesOf(project.source, "IMG_0002.JPG"), std::vector<std::string>{});
            EXPECT_EQ(copiesOf(home.dataHome() / "Trash/files", "IMG_0002.JPG"),
                      std::vector<std::string>{original});
        }

        // The damaged record's own photo is refused, naming the record.
        try {
            (void)syncWait(
                repository.decideAndEnqueue(damagedPhoto, GroupDecision::rejected, true));
            ADD_FAILURE() << "the damaged record's photo was decided";
        } catch (const DamagedOperationError& error) {
            EXPECT_EQ(error.groupID(), damagedPhoto.description());
            EXPECT_EQ(error.operationID(), damaged.id().description());
            messages.push_back(error.message());
        }
        for (const auto& message : messages) {
            EXPECT_EQ(message.find("SQLite"), std::string::npos) << message;
            EXPECT_EQ(message.find(project.disk.path().string()), std::string::npos) << message;
        }
    }
}

} // namespace
} // namespace zorvik
