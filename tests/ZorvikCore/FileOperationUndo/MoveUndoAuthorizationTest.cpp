// Which completed undos of later moves of the same group put each member's
// file back at a forward move's destination, on journal records built in
// memory (the authorization reads no file and no journal).

#include "ZorvikCore/FileOperationUndo/MoveUndoAuthorization.h"

#include "ZorvikCore/ProjectModel/ProjectError.h"
#include "tests/ZorvikCore/FileOperations/FileOperationFixtures.h"

#include <gtest/gtest.h>

#include <functional>

namespace zorvik {
namespace move_undo_authorization_test {

using fixtures::Direction;

OperationID operationID(std::uint64_t number) {
    return fixtures::fixtureID<OperationIdentity>(1, number);
}

// The version an undo that copied across volumes leaves at the forward
// destination: a new object of the same size.
SourceVersion restoredVersion(const SourceVersion& moved, std::int64_t inode) {
    SourceVersion version = moved;
    version.resourceID = "2050:" + std::to_string(inode);
    version.createdNanoseconds = 1'725'000'000'000'000'000 + inode;
    return version;
}

// The forward move F (decision 3), and for each later decision a move T that
// took every member from F's destination and its completed undo U that put
// each file back there (members 0 and 1 restored; the fixture leaves member
// 2 untouched). Each undo is compared against the version the previous one
// recorded, so a chain is built the same way.
struct History {
    FileOperationRecord forward = fixtures::completedRecord(FileAction::move, Direction::forward);
    std::vector<FileOperationRecord> records{forward};

    // Adds T (at `revision`) and its undo U (at `revision` + 1); returns the
    // index of U in `records`.
    std::size_t addUndoneMove(std::int64_t revision, std::uint64_t number) {
        const FileOperationRecord& previous = current();
        FileOperationRecord later = fixtures::completedRecord(FileAction::move, Direction::forward);
        later.plan.id = operationID(number);
        later.plan.decisionRevision = revision;
        later.state = FileOperationState::undone;
        FileOperationRecord undo = fixtures::completedRecord(FileAction::move, Direction::undo);
        undo.plan.id = operationID(number + 1);
        undo.plan.undoOf = later.plan.id;
        undo.plan.decisionRevision = revision + 1;
        for (std::size_t i = 0; i < forward.checkpoints.size(); ++i) {
            const FileMemberCheckpoint& f = previous.checkpoints[i];
            FileMemberCheckpoint& t = later.checkpoints[i];
            t.sourceDirectory = forward.checkpoints[i].destinationDirectory;
            t.sourceName = fixtures::memberFacts(i, {}).fileName;
            t.executionSourceVersion = f.destinationVersion;
            t.sourceSHA256 = f.destinationSHA256;
            FileMemberCheckpoint& u = undo.checkpoints[i];
            u.sourceFromOperationID = later.plan.id;
            if (u.undo && u.undo->mode != FileUndoMemberMode::untouched) {
                u.destinationDirectory = forward.checkpoints[i].destinationDirectory;
                u.destinationSHA256 = f.destinationSHA256;
                u.destinationVersion = restoredVersion(*f.destinationVersion,
                                                       static_cast<std::int64_t>(number * 10 + i));
            }
        }
        records.push_back(later);
        records.push_back(undo);
        return records.size() - 1;
    }

    // The forward record as the last added undo left its destinations.
    FileOperationRecord current() const {
        FileOperationRecord result = forward;
        for (const auto& record : records) {
            if (!record.plan.undoOf || record.state != FileOperationState::completed) {
                continue;
            }
            for (std::size_t i = 0; i < record.checkpoints.size(); ++i) {
                const auto& u = record.checkpoints[i];
                if (u.undo && u.undo->mode != FileUndoMemberMode::untouched) {
                    result.checkpoints[i].destinationVersion = u.destinationVersion;
                }
            }
        }
        return result;
    }

    MoveUndoAuthorization resolve() const {
        return MoveUndoAuthorization::resolve(forward, records);
    }
};

std::string outcome(const std::function<void()>& body) {
    try {
        body();
        return "";
    } catch (const ProjectError& error) {
        return error.message();
    }
}

TEST(MoveUndoAuthorization, WithoutLaterUndosTheForwardMoveIsAsStored) {
    History history;
    // A forward move that is undone itself is in the history too, but its
    // target is not later than itself.
    FileOperationRecord own = fixtures::completedRecord(FileAction::move, Direction::undo);
    history.records.push_back(own);
    const auto authorization = history.resolve();
    EXPECT_EQ(authorization.forward, history.forward);
    EXPECT_TRUE(authorization.restoredBy.empty());
    EXPECT_EQ(outcome([&] { authorization.validateBinding(own); }), "");
}

TEST(MoveUndoAuthorization, ARestoringUndoReplacesTheDestinationVersion) {
    History history;
    const std::size_t undo = history.addUndoneMove(5, 10);
    const auto authorization = history.resolve();
    const FileOperationRecord& u = history.records[undo];
    for (std::size_t i : {0u, 1u}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(authorization.forward.checkpoints[i].destinationVersion,
                  u.checkpoints[i].destinationVersion);
        EXPECT_EQ(authorization.restoredBy.at(history.forward.checkpoints[i].memberID), u.plan.id);
    }
    // The untouched member keeps its version and has no entry.
    EXPECT_EQ(authorization.forward.checkpoints[2], history.forward.checkpoints[2]);
    EXPECT_EQ(authorization.restoredBy.size(), 2u);
    // Nothing else of the forward record changes.
    FileOperationRecord expected = history.forward;
    for (std::size_t i : {0u, 1u}) {
        expected.checkpoints[i].destinationVersion = u.checkpoints[i].destinationVersion;
    }
    EXPECT_EQ(authorization.forward, expected);
}

TEST(MoveUndoAuthorization, AChainOfLaterMovesIsFollowedToItsLastUndo) {
    History history;
    history.addUndoneMove(5, 10);
    const std::size_t second = history.addUndoneMove(7, 20);
    // The history order does not decide between different revisions.
    std::swap(history.records[1], history.records[3]);
    std::swap(history.records[2], history.records[4]);
    const auto authorization = history.resolve();
    const FileOperationRecord& last = history.records[2];
    ASSERT_EQ(last.plan.id, operationID(21));
    (void)second;
    for (std::size_t i : {0u, 1u}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(authorization.restoredBy.at(history.forward.checkpoints[i].memberID),
                  operationID(21));
        EXPECT_EQ(authorization.forward.checkpoints[i].destinationVersion,
                  last.checkpoints[i].destinationVersion);
    }
}

TEST(MoveUndoAuthorization, EqualRevisionsFollowTheHistoryOrder) {
    History history;
    history.addUndoneMove(5, 10);
    // A second later move at the same revision that took the file from where
    // the first undo left it.
    history.addUndoneMove(5, 20);
    const auto authorization = history.resolve();
    EXPECT_EQ(authorization.restoredBy.at(history.forward.checkpoints[0].memberID),
              operationID(21));
}

// Every undo that must be passed over: the member keeps its version and gets
// no entry.
TEST(MoveUndoAuthorization, UndosThatDoNotQualifyAreIgnored) {
    struct Case {
        const char* name;
        std::function<void(FileOperationRecord& later, FileOperationRecord& undo)> change;
    };
    const Case cases[] = {
        {"undo not completed",
         [](auto&, auto& u) {
             u.state = FileOperationState::partial;
         }},
        {"undo of a copy",
         [](auto&, auto& u) {
             u.plan.action = FileAction::copy;
         }},
        {"target still completed",
         [](auto& t, auto&) {
             t.state = FileOperationState::completed;
         }},
        {"target superseded",
         [](auto& t, auto&) {
             t.state = FileOperationState::superseded;
         }},
        {"target a trash",
         [](auto& t, auto&) {
             t.plan.action = FileAction::trash;
         }},
        {"target missing",
         [](auto&, auto& u) {
             u.plan.undoOf = operationID(99);
         }},
        {"target not later",
         [](auto& t, auto&) {
             t.plan.decisionRevision = 3;
         }},
        {"undo of another group",
         [](auto&, auto& u) {
             u.plan.groupID = fixtures::fixtureID<GroupIdentity>(2, 9);
         }},
        {"target of another project",
         [](auto& t, auto&) {
             t.plan.projectID = fixtures::fixtureID<ProjectIdentity>(4, 9);
         }},
        {"members differ",
         [](auto&, auto& u) {
             u.plan.members[1].destinationPath = "/elsewhere/IMG_1001.JPG";
         }},
        {"later move from another file",
         [](auto& t, auto&) {
             for (auto& c : t.checkpoints) {
                 c.sourceSHA256 = fixtures::digest(77);
             }
         }},
        {"later move from another name",
         [](auto& t, auto&) {
             for (auto& c : t.checkpoints) {
                 c.sourceName = "other.ARW";
             }
         }},
        {"restored elsewhere",
         [](auto&, auto& u) {
             for (auto& c : u.checkpoints) {
                 if (c.destinationDirectory) {
                     c.destinationDirectory = fixtures::folder("/elsewhere", 40);
                 }
             }
         }},
        {"restored without birth time",
         [](auto&, auto& u) {
             for (auto& c : u.checkpoints) {
                 if (c.destinationVersion) {
                     c.destinationVersion->createdNanoseconds.reset();
                 }
             }
         }},
        {"restored with another size",
         [](auto&, auto& u) {
             for (auto& c : u.checkpoints) {
                 // What it took and what it restored (as validation demands).
                 if (c.destinationVersion) {
                     c.destinationVersion->byteCount += 1;
                     c.executionSourceVersion->byteCount += 1;
                 }
             }
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        History history;
        const std::size_t undo = history.addUndoneMove(5, 10);
        c.change(history.records[undo - 1], history.records[undo]);
        const auto authorization = history.resolve();
        EXPECT_EQ(authorization.forward, history.forward);
        EXPECT_TRUE(authorization.restoredBy.empty());
    }
}

TEST(MoveUndoAuthorization, OnlyAForwardMoveIsAuthorized) {
    History history;
    const char* refusal = "Move authorization requires a forward move";
    EXPECT_EQ(outcome([&] {
                  MoveUndoAuthorization::resolve(
                      fixtures::completedRecord(FileAction::copy, Direction::forward), {});
              }),
              refusal);
    EXPECT_EQ(outcome([&] {
                  MoveUndoAuthorization::resolve(
                      fixtures::completedRecord(FileAction::move, Direction::undo), {});
              }),
              refusal);
    // An invalid forward record and an invalid qualifying undo are refused
    // with their validation message; an invalid record that does not qualify
    // is never looked at.
    FileOperationRecord broken = history.forward;
    broken.checkpoints.pop_back();
    EXPECT_NE(outcome([&] { MoveUndoAuthorization::resolve(broken, {}); }), "");
    const std::size_t undo = history.addUndoneMove(5, 10);
    history.records[undo].checkpoints[0].sourceSHA256 = "not a digest";
    EXPECT_NE(outcome([&] { history.resolve(); }), "");
    history.records[undo].state = FileOperationState::partial;
    EXPECT_EQ(outcome([&] { history.resolve(); }), "");
}

TEST(MoveUndoAuthorization, ABindingMustMatchTheResolvedHistory) {
    History history;
    const std::size_t first = history.addUndoneMove(5, 10);
    const OperationID firstID = history.records[first].plan.id;
    // The undo being run binds what the history showed when it was bound.
    FileOperationRecord bound = fixtures::newRecord(FileAction::move, Direction::undo);
    bound.plan.decisionRevision = 9;
    for (std::size_t i = 0; i < bound.checkpoints.size(); ++i) {
        bound.checkpoints[i].undo = FileMemberUndoCheckpoint{};
        if (i < 2) {
            bound.checkpoints[i].undo->authorizationFromOperationID = firstID;
        }
    }
    const char* changed =
        "Restoration authorization no longer matches the completed inverse history";
    EXPECT_EQ(outcome([&] { history.resolve().validateBinding(bound); }), "");

    // Bound before the first undo existed: no authorizing operation.
    FileOperationRecord early = bound;
    for (auto& checkpoint : early.checkpoints) {
        checkpoint.undo->authorizationFromOperationID.reset();
    }
    EXPECT_EQ(outcome([&] { history.resolve().validateBinding(early); }), changed);
    // An unbound record passes only without entries.
    FileOperationRecord unbound = fixtures::newRecord(FileAction::move, Direction::undo);
    EXPECT_EQ(outcome([&] { history.resolve().validateBinding(unbound); }), changed);
    EXPECT_EQ(outcome([&] { History{}.resolve().validateBinding(unbound); }), "");

    // A later undo in the chain now names another operation.
    history.addUndoneMove(7, 20);
    EXPECT_EQ(outcome([&] { history.resolve().validateBinding(bound); }), changed);
}

} // namespace move_undo_authorization_test
} // namespace zorvik
