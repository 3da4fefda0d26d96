#include "ZorvikApp/Stores/ProjectFileQueueLink.h"

#include "tests/ZorvikApp/Stores/StoreTestSupport.h"
#include "tests/ZorvikCore/FileOperations/FileOperationFixtures.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace project_file_queue_link_test {

using namespace zorvik;
using app::ProjectFileOperationQueue;
using app::ProjectFileOperationStatus;
using app::ProjectFileQueueLink;

// Two unfinished copies of two photos, and the journal after one step of
// the second.
struct Journals {
    Journals() {
        first.plan.id = fixtures::fixtureID<OperationIdentity>(1, 1);
        second.plan.id = fixtures::fixtureID<OperationIdentity>(1, 2);
        second.plan.groupID = fixtures::fixtureID<GroupIdentity>(2, 2);
        stepped = second;
        stepped.state = FileOperationState::running;
        stepped.revision = 1;
    }
    FileOperationRecord first = fixtures::newRecord(FileAction::copy, fixtures::Direction::forward);
    FileOperationRecord second = first;
    FileOperationRecord stepped = first;

    std::vector<FileOperationRecord> named(char name) const {
        switch (name) {
        case 'A':
            return {first, second};
        case 'B':
            return {first, stepped};
        case 'C':
            return {first};
        default:
            return {};
        }
    }
};

// What happens, in order: a whole read of the facts begins ("begin r"),
// lands with the unfinished records it read ("land r A") or fails ("fail"),
// or the queue publishes a status ("publish A", whose answer the step
// expects: the photos whose facts it made stale, "1" for the first copy's,
// "2" for the second's, "whole" for a read of every photo).
struct Step {
    std::string event;
    std::string stale = {};
};

struct Case {
    const char* name;
    std::vector<Step> steps;
};

const Case cases[] = {
    {"before any read, every publication needs the whole facts",
     {{"publish A", "whole"}, {"publish A", "whole"}}},
    {"a publication carrying the records the facts were read with needs nothing",
     {{"begin r"}, {"land r A"}, {"publish A", ""}, {"publish A", ""}}},
    {"a step of an unfinished record makes its own photo stale, no other",
     {{"begin r"}, {"land r A"}, {"publish B", "2"}, {"publish B", ""}}},
    {"a record the queue no longer lists makes its photo stale",
     {{"begin r"}, {"land r A"}, {"publish C", "2"}, {"publish A", "2"}}},
    {"a read stands for what was published when it began",
     {{"publish B", "whole"}, {"begin r"}, {"publish B", ""}, {"publish A", "2"}}},
    {"a read the queue published during stands for what was published",
     {{"begin r"}, {"publish A", "12"}, {"land r C"}, {"publish A", ""}}},
    {"what a read that nothing was published during read is what it stands for",
     {{"begin r"}, {"land r B"}, {"publish B", ""}, {"publish A", "2"}}},
    {"after a failed read the whole facts are needed again",
     {{"begin r"}, {"land r A"}, {"begin s"}, {"fail"}, {"publish A", "whole"}}},
};

TEST(ProjectFileQueueLink, APublicationMakesStaleThePhotosWhoseRecordsChanged) {
    const Journals journals;
    const auto photo = [&journals](const GroupID& group) {
        return group == journals.first.plan.groupID ? "1" : "2";
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        ProjectFileQueueLink link([] { return std::shared_ptr<ProjectFileOperationQueue>(); });
        std::map<char, ProjectFileQueueLink::FactsReading> readings;
        for (const Step& step : test.steps) {
            SCOPED_TRACE(step.event);
            const char read = step.event.at(step.event.find(' ') + 1);
            if (step.event.starts_with("begin")) {
                readings[read] = link.factsReadBegins();
            } else if (step.event.starts_with("land")) {
                link.factsRead(readings.at(read), journals.named(step.event.back()));
            } else if (step.event == "fail") {
                link.factsReadFailed();
            } else {
                ProjectFileOperationStatus status;
                status.records = journals.named(step.event.back());
                const std::optional<std::vector<GroupID>> stale = link.publicationChanges(status);
                std::string said = stale ? "" : "whole";
                for (const GroupID& group : stale.value_or(std::vector<GroupID>{})) {
                    said += photo(group);
                }
                EXPECT_EQ(said, step.stale);
            }
        }
    }
}

// The queue is made at the first use, by the owner's factory, and the same
// one is handed out from then on.
TEST(ProjectFileQueueLink, TheQueueIsMadeOnceOnFirstUse) {
    test::StoreRuntime runtime;
    int made = 0;
    ProjectFileQueueLink link([&] {
        ++made;
        return ProjectFileOperationQueue::make(nullptr, runtime.scheduler, {}, runtime.runtime);
    });
    EXPECT_EQ(made, 0);
    const std::shared_ptr<ProjectFileOperationQueue> first = link.queue();
    const std::shared_ptr<ProjectFileOperationQueue> second = link.queue();
    EXPECT_EQ(made, 1);
    EXPECT_EQ(first.get(), second.get());
    EXPECT_EQ(first.use_count(), 3) << "the link keeps the queue while callers hold it";
}

} // namespace project_file_queue_link_test
