// Rejected photos moved to the real freedesktop Trash under a temporary HOME:
// the whole group end to end (checked and restored with trash-cli), runs
// interrupted at each hand-over and resumed, a Trash that refuses (a stand-in
// that refuses with or without having taken the packet), and the Trash or a
// packet gone wrong, each stopping with every file kept.

#include "tests/ZorvikCore/FileOperationEngine/EngineTestSupport.h"
#include "tests/ZorvikCore/Persistence/PersistenceTestSupport.h"
#include "tests/ZorvikCore/VerifiedFileIO/VerifiedFileIOTestSupport.h"
#include "tests/support/ScopedEnvironment.h"

#include "ZorvikCore/FileOperations/FreedesktopSystemTrashAccess.h"
#include "ZorvikCore/FileOperations/FreedesktopTrash.h"
#include "ZorvikCore/FileOperations/VerifiedFileIO.h"
#include "ZorvikCore/Persistence/ProjectRepository.h"
#include "ZorvikCore/Runtime/CancellationError.h"
#include "ZorvikCore/Runtime/SyncWait.h"
#include "ZorvikCore/Sources/SourceLocator.h"
#include "ZorvikCore/Sources/SourcePaths.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace zorvik {
namespace {

using test::EngineProject;
using test::EngineRun;
using test::groupFiles;

// The sample project whose rejected photos go to the Trash.
struct TrashProject : EngineProject {
    // Selected photos are copied and rejected ones trashed, so the operation that decideRejected()
    // returns carries a plan whose action is trash.
    TrashProject() : EngineProject(SelectedAction::copy, {}, 4096, {}, RejectedAction::trash) {}

    // Where member `i`'s packet was made, and its file's place before.
    static fs::path packetAtSource(const FileOperationRecord& record, std::size_t i) {
        // The holding path is the member's place inside its packet, so its parent is the packet
        // folder itself. Once the Trash has the packet this path is gone, but its last component
        // is still the packet's name under files/.
        return SourcePaths::parent(record.plan.members.at(i).sourceHoldingPath);
    }
    static fs::path sourceFile(const FileOperationRecord& record, std::size_t i) {
        return record.plan.members.at(i).sourcePath;
    }
    static std::string fileName(const FileOperationRecord& record, std::size_t i) {
        // A packet keeps the photo's own file name, so this one name finds the photo at its
        // source, in the packet and in the Trash.
        return std::string(SourcePaths::lastComponent(record.plan.members.at(i).sourcePath));
    }
};

std::string trashList() {
    // Reads whatever Trash the environment points to, so a TemporaryHome must be alive when this
    // is called.
    return test::commandOutput("trash-list 2>/dev/null");
}

bool listedWithPath(const std::string& listing, const std::string& path) {
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
        // A listing line ends in a space and the full path. For /tmp/p the line "... /tmp/p"
        // matches, while "... /mnt/tmp/p" does not, because the space has to come right before the
        // path.
        if (line.ends_with(" " + path)) {
            return true;
        }
    }
    return false;
}

// The digests of the group's files before anything happened.
std::map<std::string, std::string> digests(const EngineProject& project) {
    // The keys leave out the folder, because a photo in the Trash no longer lies in its source
    // folder. This needs file names that are distinct within the group.
    std::map<std::string, std::string> result;
    for (const auto& file : groupFiles) {
        result[fs::path(file).filename().string()] = test::fileDigest(project.source / file);
    }
    return result;
}

// Every regular file below `root` by name (links not followed) with its
// digest, and how often each name occurs.
std::multimap<std::string, std::string> filesBelow(const fs::path& root) {
    // A multimap keeps a second file of the same name as an entry of its own, which is how a
    // duplicated photo shows up.
    std::multimap<std::string, std::string> found;
    // A missing root counts as empty. Trash/files need not exist before the first submission, and
    // the iterator would throw on it.
    if (!fs::exists(root)) {
        return found;
    }
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (fs::is_regular_file(fs::symlink_status(entry.path()))) {
            found.emplace(entry.path().filename().string(), test::fileDigest(entry.path()));
        }
    }
    return found;
}

// Each photo exactly once, with its original bytes, counting the given
// places (the source folder, the Trash's files/) together. Files of other
// names are not counted.
bool eachPhotoOnce(const std::map<std::string, std::string>& original,
                   const std::vector<fs::path>& places) {
    std::multimap<std::string, std::string> all;
    for (const auto& place : places) {
        // Merging into a multimap drops nothing, so a photo present in two places is counted
        // twice. The places must not lie inside each other, or one file would be counted more than
        // once.
        all.merge(filesBelow(place));
    }
    for (const auto& [name, digest] : original) {
        const auto found = all.equal_range(name);
        // The count is checked first, so the digest is read only when there is exactly one entry.
        // A count of 0 means a lost photo, 2 a second copy.
        if (std::distance(found.first, found.second) != 1 || found.first->second != digest) {
            return false;
        }
    }
    return true;
}

// The Trash of a test: answers as the host would, or refuses.
class StandInTrash final : public SystemTrashAccess {
public:
    enum class Mode {
        // Throws without touching the packet.
        refuse,
        // Lets the real Trash take the packet, then reports a failure.
        takeThenFail,
    };
    explicit StandInTrash(Mode mode) : mode_(mode) {}

    SourceReference destination(const SourceReference& source) const override {
        if (elsewhere) {
            return *elsewhere;
        }
        return real_.destination(source);
    }
    // Returns no reference in either mode: the hook runs, the real move may follow, and then the
    // error is thrown. The caller learns of a packet that was taken only by looking for it.
    SourceReference move(const PinnedSourceHolding& packet, const PinnedFileDirectory& parent,
                         const SourceReference& trash,
                         const std::string& memberName) const override {
        if (duringMove) {
            // Runs while the member is already in its packet and before the failure is reported,
            // so whatever the hook changes is in place when the engine decides about the put-back.
            duringMove();
        }
        if (mode_ == Mode::takeThenFail) {
            (void)real_.move(packet, parent, trash, memberName);
        }
        throw ProjectError::storage("Trash refused the item");
    }
    void removeEmptied(const SourceReference& trash, const SourceReference& packet,
                       const std::string& packetName) const override {
        real_.removeEmptied(trash, packet, packetName);
    }

    // Optional; set it before the run starts, since move() reads it during the run.
    std::function<void()> duringMove;
    // Overrides the answer of destination() only; move() uses the trash reference it is given.
    std::optional<SourceReference> elsewhere;

private:
    Mode mode_;
    FreedesktopSystemTrashAccess real_;
};

// Builds a boundary hook that throws at the one boundary whose description equals `point`, for
// example "afterTrash(1)", and lets the others pass. The string is captured by value because the
// hook outlives the argument.
std::function<void(const FileOperationBoundary&)> interruptAt(const std::string& point) {
    return [point](const FileOperationBoundary& boundary) {
        if (describe(boundary) == point) {
            throw FileOperationInterruption();
        }
    };
}

TEST(TrashOperation, AGroupGoesToTheTrashProvenAndIsRestoredFromIt) {
    // Declared before the project and the run, so the temporary HOME is in place before the engine
    // looks for the Trash and goes away after both.
    test::TemporaryHome home;
    TrashProject project;
    const auto original = digests(project);
    const auto operation = project.decideRejected();
    ASSERT_EQ(operation.plan.action, FileAction::trash);

    EngineRun run(project.repository);
    const auto record = run.execute(operation.id());
    ASSERT_EQ(record.state, FileOperationState::completed) << record.error.value_or("");
    // The order shows that the members go one at a time: a packet is through the Trash before the
    // next one is submitted.
    EXPECT_EQ(run.boundaries(),
              (std::vector<std::string>{"beforeTrash(0)", "afterTrash(0)", "beforeTrash(1)",
                                        "afterTrash(1)", "beforeTrash(2)", "afterTrash(2)"}));

    const fs::path trash = home.dataHome() / "Trash";
    const std::string listing = trashList();
    const auto rows = project.group().members;
    for (std::size_t i = 0; i < record.checkpoints.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& checkpoint = record.checkpoints[i];
        // The name follows from the operation and member ids alone, so it can be computed here
        // without asking the run, and a resumed run arrives at the same packet.
        const std::string packetName =
            VerifiedFileIO::trashPacketName(operation.id(), checkpoint.memberID);
        const fs::path trashed = trash / "files" / packetName / TrashProject::fileName(record, i);
        EXPECT_EQ(test::sha256sum(trashed), original.at(TrashProject::fileName(record, i)));
        EXPECT_EQ(test::modeOf(trash / "files" / packetName), 0700u);
        // Nothing but the photo may travel with the packet, as the Trash takes the folder as a
        // whole.
        EXPECT_EQ(test::folderEntries(trash / "files" / packetName),
                  std::vector<std::string>{TrashProject::fileName(record, i)});
        const std::string originalPacket = TrashProject::packetAtSource(record, i).string();
        // The info file records where the packet folder was, not where the photo was. A restore
        // therefore brings back the folder with the photo inside it.
        EXPECT_TRUE(test::readFile(trash / "info" / (packetName + ".trashinfo"))
                        .starts_with("[Trash Info]\nPath=" +
                                     FreedesktopTrash::percentEncoded(originalPacket) +
                                     "\nDeletionDate="));
        EXPECT_TRUE(listedWithPath(listing, originalPacket)) << listing;
        EXPECT_FALSE(fs::exists(TrashProject::sourceFile(record, i)));
        EXPECT_FALSE(fs::exists(originalPacket));

        EXPECT_EQ(checkpoint.phase, FileMemberPhase::completed);
        EXPECT_EQ(checkpoint.trashPath, trashed.string());
        // Rows are matched by member id, so the check does not depend on rows and checkpoints
        // having the same order.
        for (const auto& row : rows) {
            if (row.id == checkpoint.memberID) {
                EXPECT_EQ(row.currentPath, trashed.string());
                EXPECT_EQ(row.availability, AssetAvailability::trashed);
                // The row takes over the version of the file in the Trash, so row and checkpoint
                // describe the same object after the move.
                EXPECT_EQ(row.sourceVersion, checkpoint.destinationVersion);
            }
        }
    }
    // Catches leftovers under names that the loop above does not ask for, such as a stray packet.
    EXPECT_EQ(test::folderEntries(project.source / "Day1"), std::vector<std::string>{});

    // Every revision stored, none skipped; the last one told.
    const auto history = project.history(operation.id());
    for (std::size_t i = 1; i < history.size(); ++i) {
        // A step of more than 1 would mean a revision that was never stored, a step of 0 one
        // stored twice.
        EXPECT_EQ(history[i].revision, history[i - 1].revision + 1);
    }
    ASSERT_FALSE(run.notified().empty());
    EXPECT_EQ(run.notified().back(), record);

    // trash-restore brings a packet back to where it was made.
    const fs::path restored = TrashProject::packetAtSource(record, 1);
    // trash-restore lists what was trashed from the given path and asks for an index; the piped 0
    // picks the first entry.
    test::commandOutput("echo 0 | trash-restore " + test::shellQuoted(restored.string()) +
                        " >/dev/null 2>&1");
    EXPECT_EQ(test::sha256sum(restored / TrashProject::fileName(record, 1)),
              original.at(TrashProject::fileName(record, 1)));
}

// Stopped at each hand-over to the Trash, the next run finishes without a
// second packet and without submitting a packet the Trash already took. A
// crash between a refused submission and its put-back leaves exactly the
// state of a stop before the submission: the member in its packet, journaled
// as held, submitted again by the next run.
TEST(TrashOperation, AnInterruptedTrashResumesWithoutASecondPacket) {
    for (const std::string point : {"beforeTrash(0)", "afterTrash(0)", "afterTrash(2)"}) {
        SCOPED_TRACE(point);
        test::TemporaryHome home;
        TrashProject project;
        const auto original = digests(project);
        const auto operation = project.decideRejected();
        {
            // The block ends the interrupted run before the next one is created on the same
            // repository.
            EngineRun run(project.repository);
            run.onBoundary = interruptAt(point);
            EXPECT_EQ(run.executeOutcome(operation.id()), "interrupted");
        }
        const fs::path files = home.dataHome() / "Trash/files";
        // A packet not yet submitted lies below the source folder, so a held photo is counted
        // there and a submitted one under files/. Whichever side of the hand-over the stop was on,
        // the total per photo is one.
        EXPECT_TRUE(eachPhotoOnce(original, {project.source, files}));

        EngineRun run(project.repository);
        const auto record = run.execute(operation.id());
        EXPECT_EQ(record.state, FileOperationState::completed) << record.error.value_or("");
        EXPECT_TRUE(eachPhotoOnce(original, {files}));
        // One packet for each of the three members; a second packet for the interrupted member
        // would make it four.
        EXPECT_EQ(test::folderEntries(files).size(), 3u);
        EXPECT_EQ(test::folderEntries(home.dataHome() / "Trash/info").size(), 3u);
        const auto passed = run.boundaries();
        // Names the submission of the member at which the run stopped. In "afterTrash(2)" the
        // bracket is at index 10, the rest from 11 is "2)", and the result is "beforeTrash(2)".
        const std::string submitted = "beforeTrash(" + point.substr(point.find('(') + 1);
        // Stopped before the hand-over, the member is submitted once by this run. Stopped after
        // it, the Trash already has the packet and the boundary must not be passed again.
        EXPECT_EQ(std::count(passed.begin(), passed.end(), submitted),
                  point.starts_with("before") ? 1 : 0);
    }
}

// The Trash refused the packet of the first member.
TEST(TrashOperation, ARefusedSubmissionPutsTheMemberBackOnlyWhereThatIsSafe) {
    {
        SCOPED_TRACE("place free: put back, the host's error, the next run trashes it");
        test::TemporaryHome home;
        TrashProject project;
        const auto original = digests(project);
        const auto operation = project.decideRejected();
        const auto refusing = std::make_shared<StandInTrash>(StandInTrash::Mode::refuse);
        {
            EngineRun run(project.repository, nullptr, refusing);
            const auto record = run.execute(operation.id());
            EXPECT_EQ(record.state, FileOperationState::partial);
            EXPECT_EQ(record.error, "Trash refused the item");
        }
        const auto& plan = operation.plan.members[0];
        EXPECT_EQ(test::fileDigest(plan.sourcePath),
                  original.at(TrashProject::fileName(operation, 0)));
        // The put-back empties the packet but leaves the folder at the source, where the next run
        // finds it.
        EXPECT_EQ(test::folderEntries(TrashProject::packetAtSource(operation, 0)),
                  std::vector<std::string>{});
        for (const auto& row : project.group().members) {
            if (row.id == plan.memberID) {
                EXPECT_EQ(row.currentPath, plan.sourcePath);
                EXPECT_EQ(row.availability, AssetAvailability::present);
            }
        }
        // A move within one volume keeps a folder's inode. Comparing it later proves that the next
        // run submitted this very packet instead of making a new one.
        const auto packetInode = test::versionInode(TrashProject::packetAtSource(operation, 0));

        EngineRun run(project.repository);
        EXPECT_EQ(run.execute(operation.id()).state, FileOperationState::completed);
        const fs::path files = home.dataHome() / "Trash/files";
        EXPECT_TRUE(eachPhotoOnce(original, {project.source, files}));
        EXPECT_EQ(test::folderEntries(files).size(), 3u);
        EXPECT_EQ(test::versionInode(files / TrashProject::packetAtSource(operation, 0).filename()),
                  packetInode);
    }
    {
        SCOPED_TRACE("place taken meanwhile: the member stays in its packet");
        test::TemporaryHome home;
        TrashProject project;
        const auto original = digests(project);
        const auto operation = project.decideRejected();
        const auto refusing = std::make_shared<StandInTrash>(StandInTrash::Mode::refuse);
        const fs::path place = TrashProject::sourceFile(operation, 0);
        // The member has left its place by now, so another file can take it. The put-back must
        // then neither overwrite that file nor lose the member.
        refusing->duringMove = [&] {
            std::ofstream(place) << "another photo";
        };
        EngineRun run(project.repository, nullptr, refusing);
        const auto record = run.execute(operation.id());
        EXPECT_EQ(record.state, FileOperationState::partial);
        EXPECT_EQ(record.error, "System trash failed; original remains in the saved packet "
                                "because its source slot is occupied or changed");
        // The newcomer keeps its bytes, and the member is found unchanged in the packet below.
        EXPECT_EQ(test::readFile(place), "another photo");
        EXPECT_EQ(test::fileDigest(TrashProject::packetAtSource(operation, 0) /
                                   TrashProject::fileName(operation, 0)),
                  original.at(TrashProject::fileName(operation, 0)));
    }
    {
        SCOPED_TRACE("the Trash took the packet and still reported a failure: trashed");
        test::TemporaryHome home;
        TrashProject project;
        const auto original = digests(project);
        const auto operation = project.decideRejected();
        EngineRun run(project.repository, nullptr,
                      std::make_shared<StandInTrash>(StandInTrash::Mode::takeThenFail));
        const auto record = run.execute(operation.id());
        // Completed in spite of the exception: what counts is where the packet is, not what the
        // call reported.
        EXPECT_EQ(record.state, FileOperationState::completed) << record.error.value_or("");
        EXPECT_TRUE(eachPhotoOnce(original, {home.dataHome() / "Trash/files"}));
    }
    {
        SCOPED_TRACE("cancelled while the submission failed: still put back");
        test::TemporaryHome home;
        TrashProject project;
        const auto original = digests(project);
        const auto operation = project.decideRejected();
        const auto refusing = std::make_shared<StandInTrash>(StandInTrash::Mode::refuse);
        // The hook needs the task, which exists only once start() has returned, while the
        // submission may already be running by then. The shared future makes the hook wait until
        // the task is handed over.
        std::promise<SharedTask<FileOperationRecord>> started;
        auto task = started.get_future().share();
        refusing->duringMove = [task] {
            // Cancels from inside the submission, so the request is already pending when the
            // refusal is thrown and the put-back begins.
            task.get().cancel();
        };
        EngineRun run(project.repository, nullptr, refusing);
        started.set_value(run.start(operation.id()));
        // The wait may return or end in a cancellation; both are accepted, since the checks below
        // read the stored record. Another kind of exception still fails the test.
        try {
            (void)task.get().blockingWait();
        } catch (const CancellationError&) {
        }
        // Shows that the hook really ran; without it the case would only repeat the plain refusal.
        EXPECT_TRUE(task.get().stopToken().stop_requested());
        // The host's refusal stays the reason; the member and its row are back.
        const auto record = project.record(operation.id());
        EXPECT_EQ(record.error, "Trash refused the item");
        EXPECT_EQ(test::fileDigest(TrashProject::sourceFile(operation, 0)),
                  original.at(TrashProject::fileName(operation, 0)));
        EXPECT_EQ(test::folderEntries(TrashProject::packetAtSource(operation, 0)),
                  std::vector<std::string>{});
        for (const auto& row : project.group().members) {
            if (row.id == operation.plan.members[0].memberID) {
                EXPECT_EQ(row.currentPath, TrashProject::sourceFile(operation, 0).string());
            }
        }
    }
}

// What stops a trash operation, each time with every photo exactly once and
// with its bytes, nothing removed.
TEST(TrashOperation, ATrashOrPacketGoneWrongStopsWithEveryPhotoKept) {
    struct Case {
        const char* what;
        // Run before the checked run (which uses the real Trash unless
        // `trash` is given); may run the operation itself.
        std::function<void(TrashProject&, const FileOperationRecord&)> before;
        // Null means that the run uses the real Trash.
        std::shared_ptr<StandInTrash> trash;
        FileOperationState state;
        std::string error;
    };
    // Gives a `before` step that leaves the operation stopped at `point`. The inner lambda returns
    // nothing, which ASSERT_EQ requires, and its local run is gone before the checked run starts.
    const auto interruptedAt = [](const std::string& point) {
        return [point](TrashProject& project, const FileOperationRecord& operation) {
            EngineRun run(project.repository);
            run.onBoundary = interruptAt(point);
            ASSERT_EQ(run.executeOutcome(operation.id()), "interrupted");
        };
    };
    auto elsewhere = std::make_shared<StandInTrash>(StandInTrash::Mode::refuse);
    // A memory file system, hence another volume than a project on disk. It is declared outside
    // the loop because the captured reference must stay valid while the cases run.
    test::TempDirectory shm("/dev/shm");
    elsewhere->elsewhere = SourceLocator::capture(shm.path().string());
    const Case cases[] = {
        {"a trash folder on another volume",
         {},
         elsewhere,
         FileOperationState::blocked,
         "System trash is unavailable on a member's source volume"},
        {"a packet holding a second file",
         [&](TrashProject& project, const FileOperationRecord& operation) {
             // Leaves member 0 in its packet, not yet submitted. The file added next would go to
             // the Trash along with it, so the resumed run has to refuse the packet.
             interruptedAt("beforeTrash(0)")(project, operation);
             std::ofstream(TrashProject::packetAtSource(operation, 0) / ".directory") << "x";
         },
         {},
         FileOperationState::partial,
         "Private trash packet contains an unowned member"},
        {"a packet deleted from the Trash after it was proven",
         [&](TrashProject& project, const FileOperationRecord& operation) {
             // At this point member 0 is proven in the Trash and member 1 still waits for its
             // submission, so the resumed run meets a finished member whose packet is missing.
             interruptedAt("beforeTrash(1)")(project, operation);
             // Taken out of the Trash (kept for the count below).
             const fs::path files = fs::path(std::getenv("XDG_DATA_HOME")) / "Trash/files";
             const fs::path packet = TrashProject::packetAtSource(operation, 0).filename();
             // Moved rather than deleted, so that the photo can still be counted; "Elsewhere" is
             // one of the places given to eachPhotoOnce below.
             fs::rename(files / packet, project.disk.makeDirectory("Elsewhere") / packet);
         },
         {},
         FileOperationState::partial,
         "Trash was emptied or the saved packet is no longer available"},
        {"an empty packet that vanished while its member is at its source",
         [&](TrashProject& project, const FileOperationRecord& operation) {
             // The refusal puts the member back and leaves its packet empty at the source.
             EngineRun run(project.repository, nullptr,
                           std::make_shared<StandInTrash>(StandInTrash::Mode::refuse));
             ASSERT_EQ(run.execute(operation.id()).error, "Trash refused the item");
             // Removes a folder only when it is empty, so a packet still holding the photo would
             // make this throw instead of losing it.
             fs::remove(TrashProject::packetAtSource(operation, 0));
         },
         {},
         FileOperationState::partial,
         "Saved trash packet disappeared; source is preserved"},
        {"a folder of the packet's name that creation did not leave",
         [&](TrashProject&, const FileOperationRecord& operation) {
             // Made before any run and then given mode 0755, where the packets in the first test
             // have 0700. The empty folder is therefore not adopted, and with no member moved the
             // state is blocked, not partial.
             fs::create_directory(TrashProject::packetAtSource(operation, 0));
             ::chmod(TrashProject::packetAtSource(operation, 0).c_str(), 0755);
         },
         {},
         FileOperationState::blocked,
         "Create exclusive trash packet: File exists [17]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TemporaryHome home;
        TrashProject project;
        const auto original = digests(project);
        const auto operation = project.decideRejected();
        if (c.before) {
            c.before(project, operation);
        }
        const fs::path files = home.dataHome() / "Trash/files";
        // Both digests are taken after `before`, so they compare only what the checked run does,
        // not what the case prepared.
        const auto sourceBefore = test::treeDigest(project.source);
        const auto filesBefore = test::treeDigest(files);
        EngineRun run(project.repository, nullptr, c.trash);
        const auto record = run.execute(operation.id());
        EXPECT_EQ(record.state, c.state);
        EXPECT_EQ(record.error, c.error);
        // A missing folder counts as empty, so "Elsewhere" can be listed for the cases that never
        // create it.
        EXPECT_TRUE(eachPhotoOnce(original, {project.source, files, project.disk / "Elsewhere"}));
        EXPECT_EQ(test::treeDigest(files), filesBefore);
        // The case with the second file is left out of this comparison of the source tree; for it
        // the photo count and the unchanged Trash are what is checked.
        if (c.error != "Private trash packet contains an unowned member") {
            EXPECT_EQ(test::treeDigest(project.source), sourceBefore);
        }
    }
}

// A crash right after the exclusive creation of a packet leaves it empty and
// unjournaled: the next run adopts it and trashes the member in it.
TEST(TrashOperation, APacketLeftByACrashRightAfterItsCreationIsAdopted) {
    test::TemporaryHome home;
    TrashProject project;
    const auto original = digests(project);
    const auto operation = project.decideRejected();
    // Makes the packet as the engine would, from the same two ids, but with no run and thus no
    // journal entry, which is the state such a crash leaves.
    const auto left = VerifiedFileIO::createTrashHolding(
        VerifiedFileIO::directory(TrashProject::packetAtSource(operation, 0).parent_path().string(),
                                  false, 0755),
        operation.id(), operation.plan.members[0].memberID);
    const auto inode = test::versionInode(TrashProject::packetAtSource(operation, 0));

    EngineRun run(project.repository);
    const auto record = run.execute(operation.id());
    EXPECT_EQ(record.state, FileOperationState::completed) << record.error.value_or("");
    const fs::path files = home.dataHome() / "Trash/files";
    EXPECT_TRUE(eachPhotoOnce(original, {project.source, files}));
    // The same inode under the same name shows that the folder in the Trash is the one created
    // above, not a replacement.
    EXPECT_EQ(test::versionInode(files / left.name()), inode);
}

} // namespace
} // namespace zorvik

namespace zorvik {
namespace {

// Owns `root` and everything below it for uid 65534 (links not followed).
void giveToNobody(const fs::path& root) {
    // The iterator below yields only what is inside `root`, so the folder itself needs its own
    // call.
    ASSERT_EQ(::lchown(root.c_str(), 65534, 65534), 0);
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0) << entry.path();
    }
}

// A source folder its owner may not write: nothing can be taken out of it or
// put back, so preparation stops, also once a member already sits in its
// packet. Run as uid 65534 (root writes anywhere).
TEST(TrashOperation, AReadOnlySourceFolderStopsPreparation) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer cannot follow threads started after fork()";
#endif
    for (const char* point : {"", "beforeTrash(0)"}) {
        SCOPED_TRACE(point);
        test::TemporaryHome home;
        TrashProject project;
        const auto operation = project.decideRejected();
        // With a point given, a first run stops there while the folder is still writable, which
        // leaves member 0 in its packet before the rights are taken away.
        if (*point != '\0') {
            EngineRun run(project.repository);
            run.onBoundary = interruptAt(point);
            ASSERT_EQ(run.executeOutcome(operation.id()), "interrupted");
        }
        // Closes the database in this process before its files change owner and the child opens
        // them itself.
        project.repository.reset();
        giveToNobody(project.disk.path());
        // The Trash lies under this home, so the child needs it as well; the only obstacle left
        // should be the source folder.
        giveToNobody(home.home());
        // Without the write bit the owner cannot add, rename or remove entries in Day1, though it
        // can still read the photos.
        ASSERT_EQ(::chmod((project.source / "Day1").c_str(), 0555), 0);
        const auto before = test::treeDigest(project.source);
        // The child is a process of its own, so its result comes back as text and is checked here.
        const auto run = test::inChild(test::dropToNobody, [&]() -> std::string {
            // The pool is created inside the child because threads do not survive a fork.
            ThreadPool pool(2, "trash-child");
            auto repository = syncWait(ProjectRepository::open(
                pool.lane(Lane::utility), (project.disk / "Project").string()));
            std::string answer;
            {
                // The run ends with this block, before the repository is released, and the pool
                // outlives both since their work runs on its lane.
                EngineRun run(repository, &pool.lane(Lane::utility));
                const auto record = run.execute(operation.id());
                answer = std::string(rawValue(record.state)) + ": " + record.error.value_or("");
            }
            repository.reset();
            return answer;
        });
        // Taken before the rights are given back, so it shows the folder as the child left it. The
        // rights return before a possible skip, so that the temporary folder can be cleaned up
        // either way.
        const auto after = test::treeDigest(project.source);
        ::chmod((project.source / "Day1").c_str(), 0755);
        // No answer means that the child could not run in this environment, which is no verdict on
        // the engine.
        if (!run.answer) {
            GTEST_SKIP() << run.reason;
        }
        // Blocked when no member had been moved yet, partial when member 0 already sat in its
        // packet; the reason is the same in both.
        EXPECT_EQ(*run.answer, std::string(*point == '\0' ? "blocked" : "partial") +
                                   ": Trash source parent is not writable");
        EXPECT_EQ(after, before);
    }
}

} // namespace
} // namespace zorvik
