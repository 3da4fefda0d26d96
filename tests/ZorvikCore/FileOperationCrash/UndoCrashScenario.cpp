/*
 * Builds a project whose copy has finished or was killed partway, queues the undo of that copy,
 * and judges what runs of that undo leave behind. The constructor does the setup in a strict order
 * and records the reference state of each group member before the undo has run. The undo itself is
 * not run here: a caller runs command() in a child process and hands the traced calls to the
 * audit. The trace, disk and journal checks each return a list of problem texts, empty when
 * nothing is wrong, and leave the recorded members alone, so they can be repeated after each run.
 */
#include "tests/ZorvikCore/FileOperationCrash/UndoCrashScenario.h"

#include "tests/ZorvikCore/Deciding/DecidingTestSupport.h"
#include "tests/ZorvikCore/Persistence/PersistenceTestSupport.h"
#include "tests/ZorvikCore/VerifiedFileIO/VerifiedFileIOTestSupport.h"

#include "ZorvikCore/FileOperations/VerifiedFileIO.h"
#include "ZorvikCore/Persistence/ProjectRepository.h"
#include "ZorvikCore/Platform/FileStatus.h"
#include "ZorvikCore/Runtime/SyncWait.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>

namespace fs = std::filesystem;

namespace zorvik::test {

namespace {

const std::string kChild = ZORVIK_EXECUTE_OPERATION;

// A little over 2 MiB: the copy of the RAW file writes three chunks.
constexpr std::size_t kRawSize = (2 << 20) + 5;

// Empty when no birth time is reported. Two empty values compare equal, so the source check then
// rests on the digest and the inode.
std::optional<std::int64_t> birthOf(const fs::path& path) {
    const auto status = fileStatus(path.string(), false);
    return status.born ? status.born->totalNanoseconds() : std::nullopt;
}

// Looks at the name itself without following a link, so a dangling symlink counts as present. The
// error code keeps a missing path from throwing; a path whose status cannot be read counts as
// absent.
bool present(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

bool isStagingWrite(const TracedCall& call) {
    if (call.name != "write" && call.name != "pwrite64") {
        return false;
    }
    const auto path = call.descriptorPath(0);
    return path && path->ends_with(".partial") && path->find("/.zorvik-") != std::string::npos;
}

// The second write into the first staging file of a copy (its first chunk
// is then in the file, the others are not), found once in a dry run of the
// copy on a fixture of its own: every fixture's copy makes the same calls.
KillPoint midCopyKillPoint() {
    // The matrix builds fixtures from several threads, and call_once makes the others wait until
    // the point is set. A missing second chunk is kept as text rather than thrown inside the call,
    // because an exception there would leave the flag unset and each later caller would repeat the
    // dry run.
    static std::once_flag once;
    static KillPoint point;
    static std::string failure;
    std::call_once(once, [] {
        EngineProject project(SelectedAction::copy, std::nullopt, kRawSize);
        const OperationID id = project.decideSelected().id();
        project.repository.reset();
        const auto run = traced({kChild, (project.disk / "Project").string(), id.description()},
                                {mutatingCallSet(), "", {}});
        int seen = 0;
        for (const auto& call : run.calls) {
            // The counter moves only for staging writes, since the left side is tested first;
            // other writes, such as the database's, do not shift the count.
            if (isStagingWrite(call) && ++seen == 2) {
                point = KillPoint{call.name, call.ordinal, 0, call.text()};
                return;
            }
        }
        failure = "the dry run of the copy wrote no second staging chunk";
    });
    if (!failure.empty()) {
        throw std::runtime_error(failure);
    }
    return point;
}

} // namespace

// The two random ids only give the members a value to start with; both are replaced below, by the
// id of the decided copy and the id of the queued undo.
UndoCrashFixture::UndoCrashFixture(UndoCrashScenario scenario)
    : scenario(scenario), forward(OperationID::random()), undo(OperationID::random()) {
    project = std::make_unique<EngineProject>(SelectedAction::copy, std::nullopt, kRawSize);
    // Taken before the copy is decided, so outputPath in these rows is the value the undo has to
    // bring back.
    const auto rows = project->group().members;
    forward = project->decideSelected().id();
    // The parent lets go of the project before the child process opens it.
    project->repository.reset();

    const std::vector<std::string> copy{kChild, (project->disk / "Project").string(),
                                        forward.description()};
    if (scenario == UndoCrashScenario::completedCopy) {
        const auto run = traced(copy, {mutatingCallSet(), "", {}});
        if (run.exitStatus != 0) {
            throw std::runtime_error("the copy did not complete: " + run.output);
        }
    } else {
        const auto run = traced(copy, {mutatingCallSet(), midCopyKillPoint().inject(), {}});
        if (!run.killed()) {
            throw std::runtime_error("the copy was not killed mid-file: " + run.output);
        }
    }

    {
        // The block closes the repository again before any child runs the undo. The undo must be
        // queued before the loop below, because the holder names are built from its id.
        const auto repository = openRepository(project->disk / "Project");
        undo = syncWait(repository->enqueueUndo(forward)).operation.id();
    }
    for (const auto& row : rows) {
        Member m;
        m.relative = row.originalRelativePath;
        m.source = project->source / m.relative;
        m.output = project->output / m.relative;
        // The staging name belongs to the copy's id and the holder name to the undo's id, each
        // combined with the row's id, so leftovers can be told apart by operation and by member.
        m.staging = m.output.parent_path() / VerifiedFileIO::stagingName(forward, row.id);
        m.holder = m.output.parent_path() / VerifiedFileIO::holdingName(undo, row.id);
        m.held = m.holder / VerifiedFileIO::heldName;
        // The source is measured after the copy and before the undo, so later differences are put
        // down to the undo runs alone.
        m.digest = fileDigest(m.source);
        m.size = fs::file_size(m.source);
        m.inode = versionInode(m.source);
        m.born = birthOf(m.source);
        m.outputPathBefore = row.outputPath;
        // A member with neither file was not reached by the copy and stays not removable. Were
        // both there, the staging file's digest and size would be kept, as it comes second.
        for (const auto& left : {m.output, m.staging}) {
            if (present(left)) {
                m.removable = true;
                m.removableDigest = fileDigest(left);
                m.removableSize = fs::file_size(left);
            }
        }
        members.push_back(std::move(m));
    }
    // Proves that the kill landed inside the first member's file: the staging file must hold more
    // than 0 and fewer bytes than its source. Otherwise the scenario would test an undo with no
    // partial file to take back.
    if (scenario == UndoCrashScenario::interruptedCopy &&
        !(members[0].removable && present(members[0].staging) && members[0].removableSize > 0 &&
          members[0].removableSize < members[0].size)) {
        throw std::runtime_error("the killed copy left no partial staging file");
    }
}

std::vector<std::string> UndoCrashFixture::command() const {
    return {kChild, (project->disk / "Project").string(), undo.description()};
}

std::vector<std::string> UndoCrashFixture::folders() const {
    return {project->disk.path().string()};
}

// Searches the raw argument text, so a path counts whether it is an argument itself or is shown
// for a descriptor.
bool UndoCrashFixture::touchesFixture(const TracedCall& call) const {
    return call.arguments.find(project->disk.path().string()) != std::string::npos;
}

namespace {

// The path an unlink, unlinkat or rmdir names, or empty.
std::string removedPath(const TracedCall& call) {
    if (call.name != "unlink" && call.name != "unlinkat" && call.name != "rmdir") {
        return {};
    }
    const auto arguments = call.argumentList();
    // unlinkat takes a folder descriptor first and the name second, while the other two take the
    // name first. With descriptor 0 on /d/Out, the name "held" becomes /d/Out/held; an absolute
    // name ignores the descriptor.
    const bool relative = call.name == "unlinkat";
    std::string name =
        arguments.size() > (relative ? 1u : 0u) ? arguments[relative ? 1 : 0] : std::string();
    if (name.size() >= 2 && name.front() == '"') {
        name = name.substr(1, name.size() - 2);
    }
    const auto folder = relative ? call.descriptorPath(0) : std::nullopt;
    return folder && !name.starts_with('/') ? *folder + "/" + name : name;
}

} // namespace

std::size_t UndoCrashFixture::heldRemovals(const std::vector<TracedCall>& calls) const {
    std::size_t count = 0;
    for (const auto& call : calls) {
        const std::string path = removedPath(call);
        for (const auto& m : members) {
            // Only calls that returned 0 count, so a failed attempt does not hide a removal that
            // was not made.
            count += !path.empty() && path == m.held.string() && call.returned() == 0 ? 1 : 0;
        }
    }
    return count;
}

std::size_t UndoCrashFixture::expectedHeldRemovals() const {
    return static_cast<std::size_t>(
        std::count_if(members.begin(), members.end(), [](const Member& m) { return m.removable; }));
}

std::vector<std::string>
UndoCrashFixture::auditProblems(const std::vector<TracedCall>& calls) const {
    AuditScope scope;
    scope.trees = {project->source.string(), (project->disk / "Out").string()};
    std::map<std::string, std::uint64_t> sizes;
    std::set<std::string> held;
    for (const auto& m : members) {
        scope.sources.push_back(m.source.string());
        sizes[m.held.string()] = m.removableSize;
        held.insert(m.held.string());
        // Removed empty once the undo is done.
        held.insert(m.holder.string());
    }
    // Gives sizes recorded before the undo, because a held file may already be gone when the trace
    // is judged. Unlisted paths have no size.
    scope.size = [sizes](const std::string& path) -> std::optional<std::uint64_t> {
        const auto found = sizes.find(path);
        return found == sizes.end() ? std::nullopt : std::optional(found->second);
    };
    std::vector<std::string> problems = auditViolations(calls, scope);
    const std::string source = project->source.string();
    for (const auto& call : calls) {
        if (const std::string path = removedPath(call); !path.empty()) {
            const std::string database = (project->disk / "Project").string() + "/";
            // Removals inside the project folder are left out, as the database makes and drops
            // files of its own there. The result of the call is not looked at, so a failed attempt
            // at a wrong path is reported too.
            if (touchesFixture(call) && !path.starts_with(database) && held.count(path) == 0 &&
                !isKeepLink(path)) {
                problems.push_back("removal of something other than this undo's held output: " +
                                   call.text());
            }
        }
        // The undo's own link beside an original, made and taken away
        // around the removal of its copy, changes no file of the user's.
        const bool keepLink = (call.name == "linkat" || call.name == "unlinkat") &&
                              call.arguments.find(".keep\"") != std::string::npos;
        // The slash matches paths inside the source folder and the angle bracket a descriptor open
        // on the folder itself. For a source /d/S, both /d/S/a and /d/S> match, but a neighbour
        // /d/S2/a does not.
        if (isMutatingCall(call) && !keepLink &&
            (call.arguments.find(source + "/") != std::string::npos ||
             call.arguments.find(source + ">") != std::string::npos)) {
            problems.push_back("change under the source folder: " + call.text());
        }
    }
    return problems;
}

std::vector<std::string> UndoCrashFixture::diskProblems(bool completed) const {
    std::vector<std::string> problems;
    for (const auto& m : members) {
        // The inode and birth time catch a source replaced by a file with identical bytes, which
        // the digest alone would pass.
        if (!present(m.source) || fileDigest(m.source) != m.digest ||
            versionInode(m.source) != m.inode || birthOf(m.source) != m.born) {
            problems.push_back(m.relative + ": source changed, replaced or gone");
        }
    }
    // Walks the whole disk rather than the output folder, so that a copy moved to an unexpected
    // place is found.
    for (const auto& entry : fs::recursive_directory_iterator(project->disk.path())) {
        const fs::path& path = entry.path();
        if (!entry.is_regular_file() || entry.is_symlink() ||
            path.string().starts_with((project->disk / "Project").string())) {
            continue;
        }
        if (isKeepLink(path.string())) {
            // A second name of an original, which a kill during a removal
            // leaves and the next run takes away.
            if (completed) {
                problems.push_back("a link of the program's left at " + path.string());
            }
            continue;
        }
        const std::string digest = fileDigest(path);
        for (const auto& m : members) {
            if (path == m.source) {
                continue;
            }
            // Compares with both the full original and the leftover. After an interrupted copy
            // these differ, so a complete copy is a problem even at the output path: the undo must
            // not finish the copy. Members need distinct contents, or one member's source would be
            // reported as a copy of another's.
            if (digest == m.digest || (m.removable && digest == m.removableDigest)) {
                const bool allowed = m.removable && digest == m.removableDigest &&
                                     (path == m.output || path == m.staging || path == m.held);
                if (!allowed) {
                    problems.push_back(m.relative + ": copied bytes at " + path.string());
                }
            }
        }
    }
    if (!completed) {
        return problems;
    }
    for (const auto& m : members) {
        if (present(m.output) || present(m.held) || (m.removable && present(m.staging))) {
            problems.push_back(m.relative + ": output, staging file or held copy left");
        }
        // The holder goes once the undo is done; one a kill left between the
        // completion and its removal stays, empty.
        if (m.removable && present(m.holder) &&
            !(fs::is_directory(m.holder) && fs::is_empty(m.holder))) {
            problems.push_back(m.relative + ": the holder kept something");
        }
        if (!m.removable && present(m.holder)) {
            problems.push_back(m.relative + ": a holder for a member with nothing to remove");
        }
    }
    return problems;
}

std::vector<std::string> UndoCrashFixture::journalProblems() const {
    std::vector<std::string> problems;
    const auto repository = openRepository(project->disk / "Project");
    const auto history = syncWait(repository->operationHistory(undo));
    for (std::size_t i = 0; i < history.size(); ++i) {
        // Each revision must equal its position: 0, 1, 3 is reported at position 2. The loop stops
        // there, since one gap would put the later ones out of step as well.
        if (history[i].revision != static_cast<std::int64_t>(i)) {
            problems.push_back("revision " + std::to_string(history[i].revision) +
                               " stored as number " + std::to_string(i));
            break;
        }
    }
    if (history.empty() || history.back().state != FileOperationState::completed) {
        problems.push_back("the undo did not end completed");
    }
    if (syncWait(repository->operation(forward)).state != FileOperationState::undone) {
        problems.push_back("the copy is not undone");
    }
    if (!syncWait(repository->integrityCheck())) {
        problems.push_back("the database failed its integrity check");
    }
    const auto group = groupWithKey(*repository, "Day1/DSC01234");
    for (const auto& m : members) {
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
        // Inspects the source as it is now, so the row must match the file on disk and not merely
        // its own earlier value.
        const auto version =
            VerifiedFileIO::inspect(pin(m.source.parent_path()), m.source.filename().string());
        if (row->currentPath != m.source.string() || version != row->sourceVersion ||
            row->outputPath != m.outputPathBefore) {
            problems.push_back("member row " + m.relative + " names " + row->currentPath +
                               " with output " + row->outputPath.value_or("(none)"));
        }
    }
    return problems;
}

} // namespace zorvik::test
