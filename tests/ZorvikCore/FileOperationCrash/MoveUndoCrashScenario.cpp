/*
 * Builds a project whose photo group was really moved, queues the undo of that move and leaves the
 * project closed, so that a child process can run the undo under a system call trace and be
 * killed. The constructor records where each original lay, its digest, size, mode and time before
 * the move, then works out the temporary and holding names the undo will use. The checks compare
 * later states with this record: the audit looks at traced calls and their order, the disk check
 * finds files by content, and the journal check opens the project again. The disk check also
 * accepts the states between start and finish, and turns strict once told that the undo completed.
 */
#include "tests/ZorvikCore/FileOperationCrash/MoveUndoCrashScenario.h"

#include "tests/ZorvikCore/Deciding/DecidingTestSupport.h"
#include "tests/ZorvikCore/FileOperationCrash/SyscallAudit.h"
#include "tests/ZorvikCore/Persistence/PersistenceTestSupport.h"
#include "tests/ZorvikCore/VerifiedFileIO/VerifiedFileIOTestSupport.h"

#include "ZorvikCore/FileOperations/VerifiedFileIO.h"
#include "ZorvikCore/Persistence/ProjectRepository.h"
#include "ZorvikCore/Runtime/SyncWait.h"

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>

namespace fs = std::filesystem;

namespace zorvik::test {

namespace {

// The path of the child program, set by the build. command() passes it the project folder and the
// undo's identifier, in that order.
const std::string kChild = ZORVIK_EXECUTE_OPERATION;

// A little over 2 MiB: a copy restore of the RAW file writes three chunks.
constexpr std::size_t kRawSize = (2 << 20) + 5;

// Looks at the name itself without following it, so a symbolic link with a missing target still
// counts as present. The error code keeps a missing path from throwing.
bool present(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// The path an unlink, unlinkat or rmdir names, or empty.
std::string removedPath(const TracedCall& call) {
    if (call.name != "unlink" && call.name != "unlinkat" && call.name != "rmdir") {
        return {};
    }
    const auto arguments = call.argumentList();
    // unlinkat takes a folder descriptor first and the name second, while unlink and rmdir take
    // the name first. For unlinkat on a descriptor of /a/b with the name "held", the result is
    // /a/b/held.
    const bool relative = call.name == "unlinkat";
    std::string name =
        arguments.size() > (relative ? 1u : 0u) ? arguments[relative ? 1 : 0] : std::string();
    // The trace prints names in quotes, which have to go before the path can be compared with a
    // member's.
    if (name.size() >= 2 && name.front() == '"') {
        name = name.substr(1, name.size() - 2);
    }
    const auto folder = relative ? call.descriptorPath(0) : std::nullopt;
    // An absolute name stands alone, as it does for the system call, which then ignores the
    // descriptor.
    return folder && !name.starts_with('/') ? *folder + "/" + name : name;
}

// The target of a renameat2 (its third and fourth arguments), or empty.
std::string renameTarget(const TracedCall& call) {
    // Other rename calls give an empty text, so auditProblems counts only a renameat2 as the
    // restore of an original.
    if (call.name != "renameat2") {
        return {};
    }
    const auto arguments = call.argumentList();
    if (arguments.size() < 4) {
        return {};
    }
    std::string name = arguments[3];
    if (name.size() >= 2 && name.front() == '"') {
        name = name.substr(1, name.size() - 2);
    }
    const auto folder = call.descriptorPath(2);
    return folder && !name.starts_with('/') ? *folder + "/" + name : name;
}

} // namespace

// The order matters: the originals are measured while they are still in their slots, then the move
// runs, then the undo is queued, then the repository is closed. The two random identifiers only
// fill the fields until the real ones are known. A move that does not complete throws, since there
// would be nothing to undo.
MoveUndoCrashFixture::MoveUndoCrashFixture(MoveUndoCrashScenario scenario)
    : scenario(scenario), forward(OperationID::random()), undo(OperationID::random()) {
    std::optional<fs::path> output;
    if (scenario == MoveUndoCrashScenario::acrossFileSystems) {
        // /dev/shm is held in memory as a file system of its own, so a rename from the project's
        // disk cannot reach it and the move has to copy.
        shm = std::make_unique<TempDirectory>("/dev/shm");
        output = shm->path() / "Selected";
    }
    const bool trash = scenario == MoveUndoCrashScenario::fromTheTrash;
    project = trash ? std::make_unique<EngineProject>(SelectedAction::copy, std::nullopt, kRawSize,
                                                      std::map<std::string, std::string>{},
                                                      RejectedAction::trash)
                    : std::make_unique<EngineProject>(SelectedAction::move, output, kRawSize);
    // These rows are read before the move, so outputPathBefore is the value the undo must bring
    // back.
    const auto rows = project->group().members;
    for (const auto& row : rows) {
        Member m;
        m.relative = row.originalRelativePath;
        m.slot = project->source / m.relative;
        // For the Trash this is only a first value, replaced below by the place the move's
        // checkpoint names.
        m.output = project->output / m.relative;
        m.digest = fileDigest(m.slot);
        m.size = fs::file_size(m.slot);
        m.mode = modeOf(m.slot);
        m.modified = modifiedNanoseconds(m.slot);
        m.outputPathBefore = row.outputPath;
        members.push_back(std::move(m));
    }
    {
        // The inner block ends the engine run before the undo is queued and the repository
        // released.
        EngineRun run(project->repository);
        const auto moved =
            run.execute((trash ? project->decideRejected() : project->decideSelected()).id());
        if (moved.state != FileOperationState::completed) {
            throw std::runtime_error("the move did not complete: " + moved.error.value_or(""));
        }
        forward = moved.id();
        if (trash) {
            for (std::size_t i = 0; i < members.size(); ++i) {
                // Checkpoints are paired with members by position, here and for the undo below, so
                // both lists must keep the order of the group's rows. A list that is too short
                // makes at() throw.
                const auto& checkpoint = moved.checkpoints.at(i);
                if (!checkpoint.trashPath) {
                    throw std::runtime_error("a trashed member has no place in the Trash");
                }
                members[i].output = *checkpoint.trashPath;
                if (members[i].output.filename() != members[i].slot.filename()) {
                    throw std::runtime_error("the Trash holds " + members[i].output.string() +
                                             " in place of " + members[i].relative);
                }
                // Two levels up from the member: for files/P/photo the packet is files/P and the
                // tree is files.
                trashTree = members[i].output.parent_path().parent_path().string();
            }
        }
    }
    const auto queued = syncWait(project->repository->enqueueUndo(forward)).operation;
    undo = queued.id();
    // Closes the project on this side, so that the child opens it from disk as a new start would.
    project->repository.reset();
    for (std::size_t i = 0; i < members.size(); ++i) {
        Member& m = members[i];
        const MemberID id = queued.checkpoints.at(i).memberID;
        // The names come from the undo's and the member's identifiers through VerifiedFileIO's own
        // functions, so they can be known before the undo has run. The temporary lies beside the
        // slot and the holder beside the output, each on the file system of its neighbour.
        m.temporary = m.slot.parent_path() / VerifiedFileIO::restoreStagingName(undo, id);
        m.holder = m.output.parent_path() / VerifiedFileIO::holdingName(undo, id);
        m.held = m.holder / VerifiedFileIO::heldName;
    }
}

// Needs trashTree, so it is only for the Trash scenario. A packet files/P has its info file at
// info/P.trashinfo, in the folder beside files.
fs::path MoveUndoCrashFixture::packetInfo(const Member& m) const {
    return fs::path(trashTree).parent_path() / "info" /
           (m.output.parent_path().filename().string() + ".trashinfo");
}

std::vector<std::string> MoveUndoCrashFixture::command() const {
    return {kChild, (project->disk / "Project").string(), undo.description()};
}

// The order is the same for every fixture of a scenario, so a folder keeps its position in the
// list from run to run when killPoints replaces these paths.
std::vector<std::string> MoveUndoCrashFixture::folders() const {
    std::vector<std::string> folders{project->disk.path().string()};
    if (shm) {
        folders.push_back(shm->path().string());
    }
    if (!trashTree.empty()) {
        folders.push_back(trashTree);
        // The emptied packets' info files go once every original is back.
        folders.push_back((fs::path(trashTree).parent_path() / "info").string());
    }
    return folders;
}

bool MoveUndoCrashFixture::touchesFixture(const TracedCall& call) const {
    for (const auto& folder : folders()) {
        if (call.arguments.find(folder) != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::size_t MoveUndoCrashFixture::heldRemovals(const std::vector<TracedCall>& calls) const {
    std::size_t count = 0;
    for (const auto& call : calls) {
        const std::string path = removedPath(call);
        for (const auto& m : members) {
            // Only a call that returned 0 counts, so a removal that failed adds nothing.
            count += !path.empty() && path == m.held.string() && call.returned() == 0 ? 1 : 0;
        }
    }
    return count;
}

std::size_t MoveUndoCrashFixture::expectedHeldRemovals() const {
    // A rename brings the output itself back: nothing is left to remove.
    return scenario == MoveUndoCrashScenario::acrossFileSystems ? members.size() : 0;
}

// Runs the general audit first and then adds the undo's own two rules: what may be removed, and
// that no removal comes before the last restore.
std::vector<std::string>
MoveUndoCrashFixture::auditProblems(const std::vector<TracedCall>& calls) const {
    AuditScope scope;
    scope.trees = {project->source.string(), project->output.string()};
    if (!trashTree.empty()) {
        scope.trees.push_back(trashTree);
    }
    std::map<std::string, std::uint64_t> sizes;
    std::set<std::string> held;
    // The undo's holders, removed empty once it is done.
    std::set<std::string> holders;
    std::set<std::string> slots;
    // For the Trash, the emptied packets and their info files: taken out of
    // the Trash, like outputs, only once every original is back.
    std::set<std::string> packets;
    for (const auto& m : members) {
        sizes[m.held.string()] = m.size;
        held.insert(m.held.string());
        holders.insert(m.holder.string());
        slots.insert(m.slot.string());
        if (scenario == MoveUndoCrashScenario::fromTheTrash) {
            packets.insert(m.output.parent_path().string());
            packets.insert(packetInfo(m).string());
        }
    }
    // The map is captured by copy, so the function does not depend on this local. A path that is
    // not a held file has no known size.
    scope.size = [sizes](const std::string& path) -> std::optional<std::uint64_t> {
        const auto found = sizes.find(path);
        return found == sizes.end() ? std::nullopt : std::optional(found->second);
    };
    std::vector<std::string> problems = auditViolations(calls, scope);
    // The closing slash limits the match to what lies inside the project folder, not a neighbour
    // whose name merely begins the same way. Removals in there are the database's own and are left
    // out of the undo's rules.
    const std::string database = (project->disk / "Project").string() + "/";
    std::optional<std::size_t> firstRemoval;
    std::optional<std::size_t> lastRestore;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const auto& call = calls[i];
        if (const std::string path = removedPath(call);
            !path.empty() && touchesFixture(call) && !path.starts_with(database)) {
            if (held.count(path) == 0 && packets.count(path) == 0 && holders.count(path) == 0 &&
                !isKeepLink(path)) {
                problems.push_back("removal of something other than this undo's held output: " +
                                   call.text());
            }
            if (!firstRemoval) {
                // Each removal that reaches this point counts for the order, permitted or not, and
                // whatever it returned.
                firstRemoval = i;
            }
        }
        if (slots.count(renameTarget(call)) != 0) {
            // Overwritten by each later match, so it ends as the index of the last rename into a
            // slot.
            lastRestore = i;
        }
    }
    // Both must have happened in this run: a run that starts after all restores has removals only,
    // and there is no order to check. With the first removal at call 40 and the last restore at
    // call 55, the removal is reported.
    if (firstRemoval && lastRestore && *firstRemoval < *lastRestore) {
        problems.push_back("an output was removed before the last original was restored: " +
                           calls[*firstRemoval].text());
    }
    return problems;
}

// Hashes the files under the fixture's folders and groups their paths by digest, so a copy under
// an unexpected name is found too. With completed false it accepts the states a kill may leave;
// with true it goes on to the strict checks of the end state.
std::vector<std::string> MoveUndoCrashFixture::diskProblems(bool completed) const {
    std::vector<std::string> problems;
    std::map<std::string, std::vector<fs::path>> found;
    // Other tests' packets share the Trash: only this undo's are looked at.
    std::vector<fs::path> roots{project->disk.path()};
    if (shm) {
        roots.push_back(shm->path());
    }
    if (scenario == MoveUndoCrashScenario::fromTheTrash) {
        for (const auto& m : members) {
            const fs::path packet = m.output.parent_path();
            // A packet that is gone cannot be walked, and one inside the project's disk is already
            // covered by the first root. Walking it again would list its file twice and fail the
            // exactly once check.
            if (present(packet) && !packet.string().starts_with(project->disk.path().string())) {
                roots.push_back(packet);
            }
        }
    }
    for (const fs::path& root : roots) {
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            const fs::path& path = entry.path();
            // is_regular_file follows a link to its target, so links are excluded separately. The
            // project folder holds the database, not photos.
            if (!entry.is_regular_file() || entry.is_symlink() ||
                path.string().starts_with((project->disk / "Project").string())) {
                continue;
            }
            if (isKeepLink(path.string())) {
                // A second name of a restored original, which a kill during
                // the clean-up leaves and the next run takes away.
                if (completed) {
                    problems.push_back("a link of the program's left at " + path.string());
                }
                continue;
            }
            found[fileDigest(path)].push_back(path);
        }
    }
    bool allBack = true;
    for (const auto& m : members) {
        // Looking up a digest that was not found adds an empty list, which the next check reports
        // as lost bytes.
        const auto& places = found[m.digest];
        if (places.empty()) {
            problems.push_back(m.relative + ": the original's bytes exist nowhere");
        }
        for (const auto& place : places) {
            // Several of these places may hold the bytes at once: during a restore by copy the
            // output is still there while the temporary is already written.
            if (place != m.slot && place != m.output && place != m.temporary && place != m.held) {
                problems.push_back(m.relative + ": the original's bytes at " + place.string());
            }
        }
        const bool back = present(m.slot) && fileDigest(m.slot) == m.digest;
        allBack = allBack && back;
        // The restore ends by renaming the temporary into the slot, which takes the temporary's
        // name away, so the two should not exist together.
        if (present(m.temporary) && present(m.slot)) {
            problems.push_back(m.relative + ": a restore temporary beside a filled slot");
        }
    }
    // A rename brings the output itself back; outputs of copies go only
    // once every original is back.
    const bool across = scenario == MoveUndoCrashScenario::acrossFileSystems;
    // This needs a loop of its own, because allBack is known only after every member has been
    // looked at.
    for (const auto& m : members) {
        if (across && !present(m.output) && !allBack) {
            problems.push_back(m.relative + ": output gone before every original was back");
        }
    }
    if (!completed) {
        return problems;
    }
    for (const auto& m : members) {
        // Compares the whole list, so a second copy fails as well as a missing one: slot and
        // output together are not equal to slot alone.
        if (found[m.digest] != std::vector<fs::path>{m.slot}) {
            problems.push_back(m.relative + ": not exactly once, in its slot");
        } else if (modeOf(m.slot) != m.mode || modifiedNanoseconds(m.slot) != m.modified) {
            problems.push_back(m.relative + ": restored without its mode or time");
        }
        if (present(m.temporary) || present(m.held) || present(m.output)) {
            problems.push_back(m.relative + ": output, temporary or held file left");
        }
        if (scenario == MoveUndoCrashScenario::fromTheTrash &&
            (present(m.output.parent_path()) || present(packetInfo(m)))) {
            problems.push_back(m.relative + ": its emptied packet is still listed in the Trash");
        }
        // The undo's holder goes once the undo is done; one a kill left
        // between the completion and its removal stays, empty.
        if (present(m.holder) &&
            (!across || !fs::is_directory(m.holder) || !fs::is_empty(m.holder))) {
            problems.push_back(m.relative + (across ? ": the holder kept something"
                                                    : ": a holder for nothing to remove"));
        }
    }
    return problems;
}

// Opens the project again from disk, since the constructor gave up its repository, and so judges
// what was really stored.
std::vector<std::string> MoveUndoCrashFixture::journalProblems() const {
    std::vector<std::string> problems;
    const auto repository = openRepository(project->disk / "Project");
    const auto history = syncWait(repository->operationHistory(undo));
    for (std::size_t i = 0; i < history.size(); ++i) {
        if (history[i].revision != static_cast<std::int64_t>(i)) {
            problems.push_back("revision " + std::to_string(history[i].revision) +
                               " stored as number " + std::to_string(i));
            // One gap shifts each revision after it, so only the first is reported: 0, 1, 3 gives
            // "revision 3 stored as number 2".
            break;
        }
    }
    // The test for an empty history comes first, because back() needs at least one entry.
    if (history.empty() || history.back().state != FileOperationState::completed) {
        problems.push_back("the undo did not end completed");
    }
    if (syncWait(repository->operation(forward)).state != FileOperationState::undone) {
        problems.push_back("the move is not undone");
    }
    if (!syncWait(repository->integrityCheck())) {
        problems.push_back("the database failed its integrity check");
    }
    const auto group = groupWithKey(*repository, "Day1/DSC01234");
    for (const auto& m : members) {
        // Rows are matched by relative path, not by position. The pointer stays valid because
        // group outlives the loop.
        const PhotoAssetMember* row = nullptr;
        for (const auto& candidate : group.members) {
            if (candidate.originalRelativePath == m.relative) {
                row = &candidate;
            }
        }
        if (row == nullptr) {
            problems.push_back("member row " + m.relative + " is gone");
            continue;
        }
        // Leaves the member here, so that the version below is only read from a slot that is
        // filled.
        if (!present(m.slot)) {
            problems.push_back("member " + m.relative + " is not back");
            continue;
        }
        // Read from the file now in the slot, so the row has to describe this file and not the one
        // that was moved away.
        const auto version =
            VerifiedFileIO::inspect(pin(m.slot.parent_path()), m.slot.filename().string());
        if (row->currentPath != m.slot.string() || version != row->sourceVersion ||
            row->outputPath != m.outputPathBefore) {
            problems.push_back("member row " + m.relative + " names " + row->currentPath +
                               " with output " + row->outputPath.value_or("(none)"));
        }
    }
    return problems;
}

} // namespace zorvik::test
