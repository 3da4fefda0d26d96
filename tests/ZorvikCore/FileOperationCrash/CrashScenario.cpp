/*
 * Builds a fixture on disk for one file operation, gives the command line by which a child process
 * runs it, and judges the disk, the traced system calls and the project database afterwards. The
 * constructor records each member's paths, digest, inode and birth time while the sources are
 * still untouched; the later checks compare against that record. It then releases the repository
 * so that the child can open the database, and journalProblems opens one of its own once a run has
 * ended. The checks return texts instead of asserting, and an empty list means that no problem was
 * found.
 */
#include "tests/ZorvikCore/FileOperationCrash/CrashScenario.h"

#include "tests/ZorvikCore/Persistence/PersistenceTestSupport.h"
#include "tests/ZorvikCore/VerifiedFileIO/VerifiedFileIOTestSupport.h"

#include "ZorvikCore/FileOperations/VerifiedFileIO.h"
#include "ZorvikCore/Platform/FileStatus.h"
#include "ZorvikCore/Runtime/SyncWait.h"

#include <map>
#include <set>

namespace fs = std::filesystem;

namespace zorvik::test {

namespace {

const std::string kChild = ZORVIK_EXECUTE_OPERATION;

// A little over 2 MiB: three chunks of a copy, the last one short.
constexpr std::size_t kRawSize = (2 << 20) + 5;

// Empty when the status carries no birth time. diskProblems compares two such optionals, so
// without birth times empty equals empty and the inode alone tells a replaced file.
std::optional<std::int64_t> birthOf(const fs::path& path) {
    const auto status = fileStatus(path.string(), false);
    return status.born ? status.born->totalNanoseconds() : std::nullopt;
}

// Looks at the name itself without following a link, so a dangling link counts as present. A
// missing path gives false, not an exception.
bool present(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// Indexed like `slots` in diskProblems, so both orders must stay the same; the expected sets there
// are spelled with these texts too.
const char* const kPlaceNames[] = {"source", "output", "staging", "held"};

} // namespace

bool rowNamesFile(const SourceVersion& row, const SourceVersion& onDisk,
                  const std::optional<DeviceRenumbering>& renumbering) {
    if (row == onDisk) {
        return true;
    }
    const auto inode = onDisk.inode();
    // Accepted in one direction only: with before "40", after "41" and inode "7", the file on disk
    // must carry "41:7".
    if (!renumbering || !inode || onDisk.resourceID != renumbering->after + ":" + *inode) {
        return false;
    }
    // Putting the old number into a copy and comparing whole versions keeps the other compared
    // fields strict: in the same example the row must hold "40:7" and otherwise equal the disk.
    SourceVersion before = onDisk;
    before.resourceID = renumbering->before + ":" + *inode;
    return row == before;
}

CrashFixture::CrashFixture(CrashScenario scenario, const std::optional<fs::path>& sourceBase)
    : scenario(scenario), id(OperationID::random()) {
    std::optional<fs::path> output;
    // The second file system is /dev/shm here, so the scenario crosses file systems only if the
    // project's disk lies elsewhere. With a source base the output stays unset and the sources are
    // moved away instead.
    if (scenario == CrashScenario::moveAcrossFileSystems && !sourceBase) {
        otherDisk = std::make_unique<TempDirectory>("/dev/shm");
        output = otherDisk->path() / "Out/Selected";
    }
    // Both move scenarios ask for the same action; here they differ only in where the output
    // folder lies.
    project = std::make_unique<EngineProject>(
        scenario == CrashScenario::copy ? SelectedAction::copy : SelectedAction::move, output,
        kRawSize, std::map<std::string, std::string>{}, RejectedAction::markOnly, sourceBase);
    id = project->decideSelected().id();
    for (const auto& member : project->group().members) {
        Member m;
        m.relative = member.originalRelativePath;
        m.source = project->source / m.relative;
        m.output = project->output / m.relative;
        // These places are computed from the operation and member ids, so `id` must already be the
        // decided operation's: the staging file beside the output, the holder folder beside the
        // source, the held file inside the holder.
        m.staging = m.output.parent_path() / VerifiedFileIO::stagingName(id, member.id);
        m.holder = m.source.parent_path() / VerifiedFileIO::holdingName(id, member.id);
        m.held = m.holder / VerifiedFileIO::heldName;
        // The baseline for diskProblems. It must be read before the first child runs, because
        // afterwards the source may have moved or gone.
        m.digest = fileDigest(m.source);
        m.size = fs::file_size(m.source);
        m.inode = versionInode(m.source);
        m.born = birthOf(m.source);
        members.push_back(std::move(m));
    }
    // The child is the only one with the database open, as after a restart.
    project->repository.reset();
}

std::vector<std::string> CrashFixture::command() const {
    return {kChild, (project->disk / "Project").string(), id.description()};
}

// The order matters: normalisedCall turns the folder at index i into "<i>", so the project's disk
// becomes "<0>" and a second disk "<1>". Two fixtures of one scenario thus give comparable call
// texts.
std::vector<std::string> CrashFixture::folders() const {
    std::vector<std::string> folders{project->disk.path().string()};
    if (project->sourceDisk) {
        folders.push_back(project->sourceDisk->path().string());
    }
    if (otherDisk) {
        folders.push_back(otherDisk->path().string());
    }
    return folders;
}

AuditScope CrashFixture::auditScope() const {
    AuditScope scope;
    scope.trees = {project->source.string(), (project->disk / "Out").string()};
    if (otherDisk) {
        scope.trees.push_back(otherDisk->path().string());
    }
    std::map<std::string, std::uint64_t> sizes;
    for (const auto& m : members) {
        // A source can be found under two names, its own and the held one, so both are listed.
        // Only the held name gets the output registered as its other copy.
        scope.sources.push_back(m.source.string());
        scope.sources.push_back(m.held.string());
        scope.otherCopies[m.held.string()] = m.output.string();
        for (const auto& path : {m.source, m.held, m.output}) {
            sizes[path.string()] = m.size;
        }
    }
    // The map is captured by value because the scope outlives this function. Sizes come from the
    // baseline, so a path has its size even after the file is gone; a staging file's path has
    // none.
    scope.size = [sizes](const std::string& path) -> std::optional<std::uint64_t> {
        const auto found = sizes.find(path);
        return found == sizes.end() ? std::nullopt : std::optional(found->second);
    };
    return scope;
}

bool CrashFixture::touchesFixture(const TracedCall& call) const {
    for (const auto& folder : folders()) {
        // A plain substring search: the folder counts wherever it stands in the argument text, so
        // a call that has only a descriptor counts only if the trace prints its path.
        if (call.arguments.find(folder) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Works in two passes: the walk over all roots notes at which places each member's full original
// bytes were found, then each member's set of places is judged. No child may be working in the
// folders meanwhile, or the walk would see a moving state.
std::vector<std::string> CrashFixture::diskProblems(bool completed) const {
    std::vector<std::string> problems;
    std::vector<std::set<std::string>> places(members.size());
    std::vector<fs::path> roots{project->disk.path()};
    if (project->sourceDisk) {
        roots.push_back(project->sourceDisk->path());
    }
    if (otherDisk) {
        roots.push_back(otherDisk->path());
    }
    for (const auto& root : roots) {
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            if (!entry.is_regular_file() || entry.is_symlink()) {
                continue;
            }
            const fs::path& path = entry.path();
            if (isKeepLink(path.string())) {
                // A second name of an output, which a kill during a source
                // removal leaves and the next run takes away.
                if (completed) {
                    problems.push_back("a link of the program's left at " + path.string());
                }
                continue;
            }
            const std::string digest = fileDigest(path);
            for (std::size_t i = 0; i < members.size(); ++i) {
                const auto& m = members[i];
                const fs::path slots[] = {m.source, m.output, m.staging, m.held};
                const bool atSlot =
                    std::find(std::begin(slots), std::end(slots), path) != std::end(slots);
                // Differing bytes are reported only at the source or held place. A staging file
                // cut short by a kill passes here, and so do unrelated files such as the database;
                // a member left without any full copy is reported in the second pass.
                if (digest != m.digest) {
                    if (path == m.source || path == m.held) {
                        problems.push_back(m.relative + ": source modified at " + path.string());
                    }
                    continue;
                }
                // This relies on the members having different contents: two members with equal
                // digests would each be reported at the other's places.
                if (!atSlot) {
                    problems.push_back(m.relative +
                                       ": bytes at a place no step makes: " + path.string());
                    continue;
                }
                for (std::size_t p = 0; p < 4; ++p) {
                    if (path == slots[p]) {
                        places[i].insert(kPlaceNames[p]);
                    }
                }
                // Equal bytes are not enough here: a source written anew would have the same
                // digest but another inode or birth time. Output and staging are left out, since a
                // copy is a new file by nature.
                if ((path == m.source || path == m.held) &&
                    (versionInode(path) != m.inode || birthOf(path) != m.born)) {
                    problems.push_back(m.relative + ": source replaced at " + path.string());
                }
            }
        }
    }
    for (std::size_t i = 0; i < members.size(); ++i) {
        const auto& m = members[i];
        // Required after a kill as well as after completion: at least one full copy must exist at
        // one of the four places.
        if (places[i].empty()) {
            problems.push_back(m.relative + ": original bytes lost");
        }
        if (!completed) {
            continue;
        }
        const std::set<std::string> expected = scenario == CrashScenario::copy
                                                   ? std::set<std::string>{"source", "output"}
                                                   : std::set<std::string>{"output"};
        // The sets must be equal, so an extra place is as wrong as a lacking one. A copy whose
        // staging file also remained whole would read "after completion at output source staging",
        // in the set's sorted order.
        if (places[i] != expected) {
            std::string found;
            for (const auto& place : places[i]) {
                found += " " + place;
            }
            problems.push_back(m.relative + ": after completion at" + found);
        }
        // Checked by name because the places above count only files with the full original bytes;
        // a cut staging file shows up only here.
        if (present(m.staging) || present(m.held)) {
            problems.push_back(m.relative + ": staging file or held source left");
        }
        // Its holder goes once the move is done; one a kill left between the
        // completion and its removal stays, empty.
        if (present(m.holder) && !(fs::is_directory(m.holder) && fs::is_empty(m.holder))) {
            problems.push_back(m.relative + ": the holder kept something");
        }
        // A rename keeps the inode, so another number at the output means that the bytes were
        // copied. A missing output is already reported by the comparison of places.
        if (scenario == CrashScenario::moveByRename && present(m.output) &&
            versionInode(m.output) != m.inode) {
            problems.push_back(m.relative + ": a move by rename made a new file");
        }
    }
    return problems;
}

std::vector<std::string> CrashFixture::journalProblems() const {
    std::vector<std::string> problems;
    const auto repository = openRepository(project->disk / "Project");
    const auto history = syncWait(repository->operationHistory(id));
    for (std::size_t i = 0; i < history.size(); ++i) {
        // The history is expected in order, each revision equal to its index: 0, 1, 3 gives
        // "revision 3 stored as number 2". The loop stops there, as one gap would shift the later
        // entries too.
        if (history[i].revision != static_cast<std::int64_t>(i)) {
            problems.push_back("revision " + std::to_string(history[i].revision) +
                               " stored as number " + std::to_string(i));
            break;
        }
    }
    // An empty history is caught here, since the loop above says nothing about it.
    if (history.empty() || history.back().state != FileOperationState::completed) {
        problems.push_back("the record did not end completed");
    }
    if (!syncWait(repository->integrityCheck())) {
        problems.push_back("the database failed its integrity check");
    }
    for (const auto& member : groupWithKey(*repository, "Day1/DSC01234").members) {
        const fs::path path = member.currentPath;
        // The file is inspected through its pinned parent folder, and only when present; otherwise
        // the version stays empty and the text ends in ", absent".
        const auto version = present(path) ? VerifiedFileIO::inspect(pin(path.parent_path()),
                                                                     path.filename().string())
                                           : std::nullopt;
        // A row that stores no version is a problem even if its file exists, and is then reported
        // as "at another version".
        if (!version || !member.sourceVersion ||
            !rowNamesFile(*member.sourceVersion, *version, completedBeforeRemount)) {
            problems.push_back("member row " + member.originalRelativePath + " names " +
                               member.currentPath + (version ? " at another version" : ", absent"));
        }
    }
    return problems;
}

std::vector<std::string> auditedRecovery(const CrashFixture& fixture, const std::string& label) {
    std::vector<std::string> problems;
    const auto run = traced(fixture.command(), {auditCallSet(), "", {}});
    if (run.exitStatus != 0) {
        problems.push_back(label + " did not complete (status " + std::to_string(run.exitStatus) +
                           ", signal " + std::to_string(run.signal) + "): " + run.output);
    }
    // The calls are audited even when the run failed, so one run can yield both kinds of problem.
    for (const auto& violation : auditViolations(run.calls, fixture.auditScope())) {
        problems.push_back(label + " audit: " + violation);
    }
    return problems;
}

} // namespace zorvik::test
