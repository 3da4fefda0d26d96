#include "tests/ZorvikCore/FileOperations/FileOperationFixtures.h"
#include "tests/ZorvikCore/Persistence/JournalStoring.h"
#include "tests/ZorvikCore/Persistence/PersistenceTestSupport.h"

#include "ZorvikCore/Foundation/Json.h"
#include "ZorvikCore/Persistence/ProjectOperationJournal.h"
#include "ZorvikCore/Persistence/ProjectRepository.h"
#include "ZorvikCore/Runtime/SyncWait.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zorvik {
namespace output_binding_test {

using test::TempDirectory;
using S = FileOperationState;

// The outputs of one project's rules revisions: the selected folder bound
// (X) and, after a first copy, rebound to the folder that copy prepared
// (same binding, another anchor); the rejected folder (Y); a reference of
// an older file without a binding (Z); and a folder nobody prepared (W).
const UUID bindingX = *UUID::parse("0A0A0A0A-0000-4000-8000-000000000001");
const UUID bindingY = *UUID::parse("0B0B0B0B-0000-4000-8000-000000000002");
const UUID bindingW = *UUID::parse("0C0C0C0C-0000-4000-8000-000000000003");

OutputReference output(const char* path, std::int64_t number, std::optional<UUID> binding,
                       std::vector<std::string> components = {}) {
    return OutputReference{fixtures::folder(path, number), std::move(components), binding};
}

ProjectRules rulesOf(std::int64_t revision, std::optional<OutputReference> selected,
                     std::optional<OutputReference> rejected) {
    ProjectRules rules = ProjectRules::make(revision, SelectedAction::copy, "/out/Selected",
                                            RejectedAction::copy, "/out/Rejected");
    rules.selectedOutputReference = std::move(selected);
    rules.rejectedOutputReference = std::move(rejected);
    return rules;
}

const ProjectRules rules2 =
    rulesOf(2, output("/out/Selected", 10, bindingX), output("/out/Rejected", 20, bindingY));
const ProjectRules rules3 =
    rulesOf(3, output("/out/Selected", 11, bindingX), output("/out/Rejected", 20, bindingY));
const ProjectRules rules4 = rulesOf(4, output("/out", 30, std::nullopt, {"Plain"}), std::nullopt);
const ProjectRules rules5 = rulesOf(5, output("/out", 30, std::nullopt, {"Plain"}), std::nullopt);
const ProjectRules rules6 = rulesOf(6, output("/out/Other", 40, bindingW), std::nullopt);

// One journal row: its group's decision, the rules it was planned with, the
// folder it prepared (0: none) and its state.
struct Row {
    const char* name;
    std::optional<GroupDecision> decision;
    const ProjectRules* rules;
    std::int64_t prepared;
    S state;
};

const Row journalRows[] = {
    {"z4", GroupDecision::selected, &rules4, 104, S::completed},
    {"y undecided", std::nullopt, &rules2, 101, S::paused},
    {"x queued", GroupDecision::selected, &rules2, 0, S::queued},
    // More records passed over before the first to share than a first
    // look at the output reads.
    {"x damaged", GroupDecision::selected, &rules2, 102, S::blocked},
    {"x damaged 2", GroupDecision::selected, &rules2, 110, S::blocked},
    {"x damaged 3", GroupDecision::selected, &rules2, 111, S::blocked},
    {"x damaged 4", GroupDecision::selected, &rules2, 112, S::blocked},
    {"x not JSON", GroupDecision::selected, &rules2, 103, S::blocked},
    {"x2", GroupDecision::selected, &rules2, 105, S::blocked},
    {"y2", GroupDecision::rejected, &rules2, 106, S::completed},
    {"x3", GroupDecision::selected, &rules3, 107, S::completed},
    {"z5", GroupDecision::selected, &rules5, 108, S::completed},
    {"x undone", GroupDecision::selected, &rules2, 109, S::undone},
    // Operations still to bind their output.
    {"bind x3", GroupDecision::selected, &rules3, 0, S::queued},
    {"bind y2", GroupDecision::rejected, &rules2, 0, S::queued},
    {"bind z4", GroupDecision::selected, &rules4, 0, S::queued},
    {"bind z5", GroupDecision::selected, &rules5, 0, S::queued},
    {"bind w", GroupDecision::selected, &rules6, 0, S::queued},
    {"bind undecided, no rejected output", std::nullopt, &rules4, 0, S::queued},
};

class OutputBindingTest : public ::testing::Test {
protected:
    OutputBindingTest()
        : sample(test::sampleProject(base)), repository(test::openRepository(base / "Project")) {
        syncWait(repository->initialize(sample.project, sample.rules, std::nullopt));
        SQLiteConnection db(repository->databasePath(), false);
        ProjectOperationJournal journal(db);
        std::uint64_t number = 0;
        db.transaction([&] {
            for (const Row& row : journalRows) {
                ++number;
                const FileOperationRecord record = store(db, journal, row, number);
                ids.emplace(row.name, record.plan.id);
                if (row.prepared != 0) {
                    folders.emplace(row.name, *record.preparedOutput);
                }
            }
        });
        // A payload that disagrees with its row, and one that is not JSON.
        for (const char* damaged : {"x damaged", "x damaged 2", "x damaged 3", "x damaged 4"}) {
            db.execute("UPDATE file_operations SET state='paused' WHERE operation_id=?",
                       {SQLValue::text(ids.at(damaged).description())});
        }
        db.execute("UPDATE file_operations SET payload=X'7B22706C616E223A' WHERE operation_id=?",
                   {SQLValue::text(ids.at("x not JSON").description())});
    }

    // Inserts the row's group, its decision and its record.
    FileOperationRecord store(SQLiteConnection& db, ProjectOperationJournal& journal,
                              const Row& row, std::uint64_t number) {
        const GroupID group = fixtures::fixtureID<GroupIdentity>(2, number);
        db.execute("INSERT INTO asset_groups VALUES(?,?,X'5B5D')",
                   {SQLValue::text(group.description()), SQLValue::text(row.name)});
        const DecisionRecord decision{.groupID = group,
                                      .value = row.decision,
                                      .revision = 1,
                                      .ruleRevision = row.rules->revision,
                                      .updatedAt = fixtures::fixtureNow,
                                      .migrationConflict = false};
        db.execute(
            "INSERT INTO decision_history VALUES(?,1,?)",
            {SQLValue::text(group.description()), SQLValue::blob(json::encodeText(decision))});

        FileOperationRecord record =
            row.state == S::completed
                ? fixtures::completedRecord(FileAction::copy, fixtures::Direction::forward)
                : fixtures::newRecord(FileAction::copy, fixtures::Direction::forward);
        record.state = row.state;
        record.preparedOutput.reset();
        if (row.prepared != 0) {
            record.preparedOutput = fixtures::folder("/out/prepared", row.prepared);
        }
        auto& plan = record.plan;
        plan.id = fixtures::fixtureID<OperationIdentity>(1, number);
        plan.projectID = sample.project.id;
        plan.groupID = group;
        plan.decisionRevision = 1;
        plan.decisionBefore.reset();
        plan.rules = *row.rules;
        test::storeAsJournaled(journal, record);
        return record;
    }

    // The walk binding made before: every readable record of the journal,
    // each one's decision read on its own.
    OutputBinding listedWhole(const OperationID& id) {
        auto sideOf = [](const ProjectRules& rules, const DecisionRecord& decision) {
            return decision.value == GroupDecision::selected ? rules.selectedOutputReference
                                                             : rules.rejectedOutputReference;
        };
        const FileOperationRecord record = syncWait(repository->operation(id));
        OutputBinding binding{
            sideOf(record.plan.rules, syncWait(repository->operationDecision(id))), std::nullopt};
        if (!binding.reference) {
            return binding;
        }
        for (const auto& other : syncWait(repository->readableOperations()).records) {
            if (other.plan.id == id || !other.preparedOutput) {
                continue;
            }
            const auto otherReference =
                sideOf(other.plan.rules, syncWait(repository->operationDecision(other.plan.id)));
            if (!otherReference) {
                continue;
            }
            const bool same = binding.reference->bindingID
                                  ? otherReference->bindingID == binding.reference->bindingID
                                  : *otherReference == *binding.reference &&
                                        other.plan.rules.revision == record.plan.rules.revision;
            if (same) {
                binding.shared = other.preparedOutput;
                break;
            }
        }
        return binding;
    }

    TempDirectory base;
    test::SampleProject sample;
    std::shared_ptr<ProjectRepository> repository;
    std::map<std::string, OperationID> ids;
    // The folder each operation that prepared one prepared, by its name.
    std::map<std::string, SourceReference> folders;
};

// Binding an output folder listed the whole journal and read the decision of
// every record that prepared a folder; it now reads the operations of that
// output only. Both walks must give the same answer for records of several
// outputs, sides and states, a damaged record among them.
TEST_F(OutputBindingTest, TheOutputsReadGiveTheAnswersOfTheWholeJournal) {
    struct Case {
        const char* what;
        const char* binding;
        // The record whose prepared folder is shared; "" for none.
        const char* shares;
        bool hasReference = true;
    };
    const Case cases[] = {
        {"a later rules revision shares through the binding, passing over damaged records",
         "bind x3", "x2"},
        {"an operation that prepared its folder is passed over itself", "x2", "x3"},
        {"the record whose folder is shared finds the next one", "x3", "x2"},
        {"an undecided group goes to the rejected side", "bind y2", "y undecided"},
        {"a reference without a binding needs the same rules revision", "bind z4", "z4"},
        {"an equal reference of another revision is another output", "bind z5", "z5"},
        {"an output nobody prepared", "bind w", ""},
        {"no reference for the decision's side", "bind undecided, no rejected output", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const OperationID id = ids.at(c.binding);
        const OutputBinding read = syncWait(repository->outputBinding(id));
        EXPECT_EQ(read, listedWhole(id));
        EXPECT_EQ(read.reference.has_value(), c.hasReference);
        const std::optional<SourceReference> expected =
            *c.shares == '\0' ? std::nullopt : std::optional<SourceReference>(folders.at(c.shares));
        EXPECT_EQ(read.shared, expected);
    }
}

// A decision that cannot be read fails a binding that meets it before the
// folder to share, as it always did; bindings of other outputs go on.
TEST_F(OutputBindingTest, AnUnreadableDecisionFailsOnlyTheBindingsThatReadIt) {
    SQLiteConnection db(repository->databasePath(), false);
    db.execute(
        "DELETE FROM decision_history WHERE group_id=?",
        {SQLValue::text(syncWait(repository->operation(ids.at("x2"))).plan.groupID.description())});
    const auto failure =
        test::projectErrorOf([&] { (void)syncWait(repository->outputBinding(ids.at("bind x3"))); });
    EXPECT_EQ(test::describe(failure),
              test::describe(ProjectError::missing("Operation decision history is missing")));
    EXPECT_EQ(syncWait(repository->outputBinding(ids.at("bind y2"))).shared,
              folders.at("y undecided"));
}

} // namespace output_binding_test
} // namespace zorvik
