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

// Two unfinished copies, and the journal after one step of the second.
struct Journals {
    Journals() {
        first.plan.id = fixtures::fixtureID<OperationIdentity>(1, 1);
        second.plan.id = fixtures::fixtureID<OperationIdentity>(1, 2);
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

// What happens, in order: a facts read begins ("begin r"), lands with the
// unfinished records it read ("land r A"), or the queue publishes a status
// ("publish A", whose answer the step expects).
struct Step {
    std::string event;
    bool needsFacts = false;
};

struct Case {
    const char* name;
    std::vector<Step> steps;
};

const Case cases[] = {
    {"before any read, every publication needs the facts",
     {{"publish A", true}, {"publish A", true}}},
    {"a publication carrying the records the facts were read with needs nothing",
     {{"begin r"}, {"land r A"}, {"publish A", false}, {"publish A", false}}},
    {"a step of an unfinished record needs the facts",
     {{"begin r"}, {"land r A"}, {"publish B", true}}},
    {"a record the queue no longer lists needs the facts",
     {{"begin r"}, {"land r A"}, {"publish C", true}}},
    {"a read the queue published during is not trusted, whatever it read",
     {{"begin r"}, {"publish A", true}, {"land r A"}, {"publish A", true}}},
    {"the read after a step is trusted again",
     {{"begin r"},
      {"land r A"},
      {"publish B", true},
      {"begin s"},
      {"land s B"},
      {"publish B", false}}},
    {"an older read landing after a publication undoes the trust of a newer one",
     {{"begin r"},
      {"publish A", true},
      {"begin s"},
      {"land s A"},
      {"land r A"},
      {"publish A", true}}},
};

TEST(ProjectFileQueueLink, APublicationNeedsTheFactsUnlessTheyWereReadWithItsRecords) {
    const Journals journals;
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
            } else {
                ProjectFileOperationStatus status;
                status.records = journals.named(step.event.back());
                EXPECT_EQ(link.publicationNeedsFacts(status), step.needsFacts);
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
