/*
 * Builds one rejected photo group queued for the Trash and later judges what a child process did
 * with it, from its system calls, the disk and the journal. The constructor notes each photo's
 * digest, size, inode and birth time while it still lies in its slot, then closes the database so
 * that the child can open it. The checks compare against those notes, so they hold only for a
 * fixture whose files nobody else has changed. Each check returns one text per problem, and an
 * empty list means it found none. The Trash is shared between fixtures, so packets are picked out
 * by name, with or without a numeric suffix.
 */
#include "tests/ZorvikCore/FileOperationCrash/TrashCrashScenario.h"

#include "tests/ZorvikCore/FileOperationCrash/SyscallAudit.h"
#include "tests/ZorvikCore/Persistence/PersistenceTestSupport.h"
#include "tests/ZorvikCore/VerifiedFileIO/VerifiedFileIOTestSupport.h"

#include "ZorvikCore/FileOperations/FreedesktopTrash.h"
#include "ZorvikCore/FileOperations/VerifiedFileIO.h"
#include "ZorvikCore/Persistence/ProjectRepository.h"
#include "ZorvikCore/Platform/FileStatus.h"
#include "ZorvikCore/Runtime/SyncWait.h"
#include "ZorvikCore/Sources/SourcePaths.h"

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>

namespace fs = std::filesystem;

namespace zorvik::test {

namespace {

const std::string kChild = ZORVIK_EXECUTE_OPERATION;

// A little over 2 MiB, as in the other scenarios.
constexpr std::size_t kRawSize = (2 << 20) + 5;

// Does not follow links, so a dangling link still counts as present. A path whose status cannot be
// read counts as absent instead of throwing.
bool present(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// Empty when the file system reports no birth time. Two empty values compare equal, so there the
// inode alone has to tell an original from a copy.
std::optional<std::int64_t> birthOf(const fs::path& path) {
    const auto status = fileStatus(path.string(), false);
    return status.born ? status.born->totalNanoseconds() : std::nullopt;
}

std::string unquoted(const std::string& text) {
    if (text.size() >= 2 && text.front() == '"') {
        // Cuts at the last quote, so whatever follows the closing quote is dropped too. Escapes
        // inside the text stay as they are.
        return text.substr(1, text.rfind('"') - 1);
    }
    return text;
}

// The path a (directory descriptor, name) pair of a call names.
std::string pathAt(const TracedCall& call, std::size_t directoryIndex, std::size_t nameIndex) {
    const auto arguments = call.argumentList();
    // A call with too few arguments gives an empty path, which auditProblems passes over.
    if (nameIndex >= arguments.size()) {
        return {};
    }
    const std::string name = unquoted(arguments[nameIndex]);
    const auto folder = call.descriptorPath(directoryIndex);
    // An absolute name ignores the descriptor, as the kernel does. For example 5</t/info> with
    // "P.trashinfo" gives /t/info/P.trashinfo.
    return folder && !name.starts_with('/') ? *folder + "/" + name : name;
}

// Gives an empty path for a call that removes nothing. The result is not looked at, so a removal
// that failed is judged like one that succeeded.
std::string removedPath(const TracedCall& call) {
    if (call.name == "unlinkat") {
        return pathAt(call, 0, 1);
    }
    if (call.name == "unlink" || call.name == "rmdir") {
        return unquoted(call.argumentList().empty() ? std::string() : call.argumentList()[0]);
    }
    return {};
}

bool isSuffixedName(const std::string& name, const std::string& base) {
    if (name == base) {
        return true;
    }
    // With base "P", "P.2" passes while "P2", "P." and "P.2a" do not. The length test is needed
    // for "P.": all_of over no characters would be true.
    if (!name.starts_with(base + ".") || name.size() == base.size() + 1) {
        return false;
    }
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(base.size() + 1), name.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

// The random id only fills the member until the queued record supplies the real one below.
TrashCrashFixture::TrashCrashFixture(fs::path trashRoot, const std::optional<fs::path>& sourceBase)
    : trash(std::move(trashRoot)), id(OperationID::random()) {
    project = std::make_unique<EngineProject>(SelectedAction::copy, std::nullopt, kRawSize,
                                              std::map<std::string, std::string>{},
                                              RejectedAction::trash, sourceBase);
    const FileOperationRecord queued = project->decideRejected();
    if (queued.plan.action != FileAction::trash) {
        throw std::runtime_error("the rejected group was not queued for the Trash");
    }
    id = queued.id();
    // These facts must be taken before the child runs: afterwards the slot is empty and there is
    // nothing left to compare the trashed file with.
    for (const auto& planned : queued.plan.members) {
        Member m;
        m.source = planned.sourcePath;
        m.relative = fs::relative(m.source, project->source).string();
        m.name = m.source.filename().string();
        m.inPacket = planned.sourceHoldingPath;
        m.packet = std::string(SourcePaths::parent(planned.sourceHoldingPath));
        m.packetName = VerifiedFileIO::trashPacketName(id, planned.memberID);
        // packetsInTrash and the audit find a packet by this name alone, so a plan that named it
        // differently would make every later check look in the wrong place.
        if (m.packet.filename() != m.packetName) {
            throw std::runtime_error("packet " + m.packet.string() + " is not named " +
                                     m.packetName);
        }
        m.digest = fileDigest(m.source);
        m.size = fs::file_size(m.source);
        m.inode = versionInode(m.source);
        m.born = birthOf(m.source);
        members.push_back(std::move(m));
    }
    // The child is the only one with the database open, as after a restart.
    project->repository.reset();
}

std::vector<std::string> TrashCrashFixture::command() const {
    return {kChild, (project->disk / "Project").string(), id.description()};
}

std::vector<std::string> TrashCrashFixture::folders() const {
    std::vector<std::string> folders{project->disk.path().string(), trash.string()};
    if (project->sourceDisk) {
        folders.push_back(project->sourceDisk->path().string());
    }
    return folders;
}

// Searches the raw argument text, so a folder is found both in a quoted path and in the path shown
// beside a descriptor.
bool TrashCrashFixture::touchesFixture(const TracedCall& call) const {
    for (const auto& folder : folders()) {
        if (call.arguments.find(folder) != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::vector<fs::path> TrashCrashFixture::packetsInTrash(const Member& member) const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(trash / "files")) {
        if (isSuffixedName(entry.path().filename().string(), member.packetName)) {
            found.push_back(entry.path());
        }
    }
    // Directory order is unspecified; sorting makes the result repeatable.
    std::sort(found.begin(), found.end());
    return found;
}

std::vector<std::string>
TrashCrashFixture::auditProblems(const std::vector<TracedCall>& calls) const {
    AuditScope scope;
    const fs::path files = trash / "files";
    scope.trees = {project->source.string(), files.string()};
    std::map<std::string, std::uint64_t> sizes;
    for (const auto& m : members) {
        // The three places a photo passes through: its slot, its packet at the source and its
        // packet in files/. Moving changes no bytes, so one size serves for all three.
        for (const fs::path& path : {m.source, m.inPacket, files / m.packetName / m.name}) {
            scope.sources.push_back(path.string());
            sizes[path.string()] = m.size;
        }
    }
    scope.size = [sizes](const std::string& path) -> std::optional<std::uint64_t> {
        const auto found = sizes.find(path);
        return found == sizes.end() ? std::nullopt : std::optional(found->second);
    };
    std::vector<std::string> problems = auditViolations(calls, scope);

    // The closing slash keeps a sibling whose name merely begins with "info" from matching, and
    // makes the rest of a path start at the file name.
    const std::string info = (trash / "info").string() + "/";
    // An info file of one of this fixture's packets that a later call of the
    // run creates again, exclusively: the adapter taking back the
    // reservation an interrupted run left.
    const auto takenBack = [&](std::size_t removal, const std::string& path) {
        const std::string name = path.substr(info.size());
        const bool own = std::any_of(members.begin(), members.end(), [&](const Member& m) {
            // 10 is the length of ".trashinfo"; testing the ending first keeps the subtraction
            // from wrapping on a shorter name.
            return name.ends_with(".trashinfo") &&
                   isSuffixedName(name.substr(0, name.size() - 10), m.packetName);
        });
        // The search starts after the removal, so the creation of the entry being removed does not
        // count as its being taken back.
        return own && std::any_of(calls.begin() + static_cast<std::ptrdiff_t>(removal) + 1,
                                  calls.end(), [&](const TracedCall& later) {
                                      return later.name == "openat" &&
                                             later.arguments.find("O_EXCL") != std::string::npos &&
                                             pathAt(later, 0, 1) == path;
                                  });
    };
    // Filled as the calls are walked in order, so only a rename that failed before the removal
    // excuses it: after a failed rename to files/P, removing info/P.trashinfo is accepted.
    std::set<std::string> failedInto;
    for (std::size_t index = 0; index < calls.size(); ++index) {
        const TracedCall& call = calls[index];
        if (call.name == "renameat2") {
            const std::string target = pathAt(call, 2, 3);
            if (target.starts_with(files.string() + "/") && call.result.starts_with("-1")) {
                failedInto.insert(fs::path(target).filename().string());
            }
            continue;
        }
        const std::string path = removedPath(call);
        // Removals below files/ are left to auditViolations, which has that folder among its
        // trees; judging them here as well would report each one twice.
        if (path.empty() || !path.starts_with(trash.string() + "/") ||
            path.starts_with(files.string() + "/")) {
            continue;
        }
        // A path in the Trash can be shorter than the info prefix, and substr would throw for a
        // start beyond its end.
        const std::string name = path.substr(std::min(path.size(), info.size()));
        const bool ownInfo =
            path.starts_with(info) && call.name != "rmdir" && name.ends_with(".trashinfo") &&
            name.find('/') == std::string::npos &&
            (failedInto.count(name.substr(0, name.size() - 10)) != 0 || takenBack(index, path));
        if (!ownInfo) {
            problems.push_back("removal in the Trash other than the adapter's own .trashinfo "
                               "after a failed rename into files/ or taken back: " +
                               call.text());
        }
    }
    return problems;
}

std::vector<std::string> TrashCrashFixture::diskProblems(bool completed) const {
    std::vector<std::string> problems;
    std::map<std::string, std::vector<fs::path>> found;
    std::vector<fs::path> roots{project->disk.path()};
    if (project->sourceDisk) {
        roots.push_back(project->sourceDisk->path());
    }
    for (const auto& m : members) {
        // Only this fixture's packets are searched, because files/ also holds those of other
        // fixtures.
        for (auto& packet : packetsInTrash(m)) {
            roots.push_back(std::move(packet));
        }
    }
    const std::string database = (project->disk / "Project").string();
    for (const fs::path& root : roots) {
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            const fs::path& path = entry.path();
            // is_regular_file follows links, so without the second test a link to a photo would
            // count as another copy of its bytes.
            if (entry.is_regular_file() && !entry.is_symlink() &&
                !path.string().starts_with(database)) {
                found[fileDigest(path)].push_back(path);
            }
        }
    }
    // Every info entry of a packet of this fixture has its item in files/
    // (a kill between the reservation and the rename leaves one without;
    // the run that hands the packet over at last takes it back).
    for (const auto& orphan : infoWithoutItem(trash)) {
        const std::string item = orphan.substr(0, orphan.size() - 10);
        if (completed && std::any_of(members.begin(), members.end(), [&](const Member& m) {
                return isSuffixedName(item, m.packetName);
            })) {
            problems.push_back("info entry without its item in files/: " + orphan);
        }
    }
    for (const auto& m : members) {
        // A digest that was not found gets an empty list here, which is the case of a lost photo.
        const auto& places = found[m.digest];
        if (places.empty()) {
            problems.push_back(m.relative + ": the photo's bytes exist nowhere");
        }
        std::vector<fs::path> inTrash;
        for (const auto& place : places) {
            const fs::path packet = place.parent_path();
            // The file must lie exactly at files/<packet>/<name>; one level deeper or under
            // another name it is reported as misplaced.
            const bool trashed = packet.parent_path() == trash / "files" &&
                                 isSuffixedName(packet.filename().string(), m.packetName) &&
                                 place.filename() == m.name;
            if (trashed) {
                inTrash.push_back(place);
            } else if (place != m.source && place != m.inPacket) {
                problems.push_back(m.relative + ": the photo's bytes at " + place.string());
            }
            // A rename keeps both values and a copy does not. The birth time also catches a new
            // file that was given a freed inode number.
            if (versionInode(place) != m.inode || birthOf(place) != m.born) {
                problems.push_back(m.relative + ": not the very original at " + place.string());
            }
        }
        // An interrupted move may rightly have left the photo at any stage, so the checks below
        // apply only to a finished one.
        if (!completed) {
            continue;
        }
        // Both counts matter: a copy back in the slot gives two places but one in the Trash.
        // Leaving here also protects the front() below from an empty list.
        if (places.size() != 1 || inTrash.size() != 1) {
            problems.push_back(m.relative + ": not exactly once, in its packet in the Trash (" +
                               std::to_string(places.size()) + " copies)");
            continue;
        }
        const fs::path packet = inTrash.front().parent_path();
        if (folderEntries(packet) != std::vector<std::string>{m.name}) {
            problems.push_back(m.relative + ": its packet in the Trash holds something else");
        }
        // Built from the packet's actual name, so a packet stored as "P.2" must have
        // "P.2.trashinfo".
        const fs::path entry = trash / "info" / (packet.filename().string() + ".trashinfo");
        // Compared only as a beginning, since the deletion date differs from run to run. The path
        // is that of the packet at the source, not of the photo's slot.
        const std::string expected =
            "[Trash Info]\nPath=" + FreedesktopTrash::percentEncoded(m.packet.string()) +
            "\nDeletionDate=";
        if (!present(entry) || !readFile(entry).starts_with(expected)) {
            problems.push_back(m.relative + ": no info entry naming " + m.packet.string());
        }
        if (present(m.source) || present(m.packet)) {
            problems.push_back(m.relative + ": its slot or packet is left at the source");
        }
    }
    return problems;
}

std::vector<std::string> TrashCrashFixture::journalProblems() const {
    std::vector<std::string> problems;
    const auto repository = openRepository(project->disk / "Project");
    const auto history = syncWait(repository->operationHistory(id));
    for (std::size_t i = 0; i < history.size(); ++i) {
        // Stops at the first gap, since later revisions would be off as well: 0, 1, 3 reports only
        // revision 3 stored as number 2.
        if (history[i].revision != static_cast<std::int64_t>(i)) {
            problems.push_back("revision " + std::to_string(history[i].revision) +
                               " stored as number " + std::to_string(i));
            break;
        }
    }
    if (history.empty() || history.back().state != FileOperationState::completed) {
        problems.push_back("the record did not end completed");
    }
    if (!syncWait(repository->integrityCheck())) {
        problems.push_back("the database failed its integrity check");
    }
    for (const auto& row : groupWithKey(*repository, "Day1/DSC01234").members) {
        const fs::path path = row.currentPath;
        // A missing file is not inspected; its empty version makes the row a problem marked
        // absent.
        const auto version = present(path) ? VerifiedFileIO::inspect(pin(path.parent_path()),
                                                                     path.filename().string())
                                           : std::nullopt;
        const bool inTrash = path.parent_path().parent_path() == trash / "files";
        // The order matters: both versions are known to exist before rowNamesFile dereferences
        // them.
        if (!inTrash || row.availability != AssetAvailability::trashed || !version ||
            !row.sourceVersion ||
            !rowNamesFile(*row.sourceVersion, *version, completedBeforeRemount)) {
            problems.push_back("member row " + row.originalRelativePath + " names " +
                               row.currentPath + (version ? "" : ", absent"));
        }
    }
    return problems;
}

std::vector<std::string> infoWithoutItem(const fs::path& trash) {
    std::vector<std::string> orphans;
    for (const auto& entry : fs::directory_iterator(trash / "info")) {
        const std::string name = entry.path().filename().string();
        // An item is matched by its full name, suffix included, so "P.2.trashinfo" needs files/P.2
        // and is not satisfied by files/P.
        if (name.ends_with(".trashinfo") &&
            !present(trash / "files" / name.substr(0, name.size() - 10))) {
            orphans.push_back(name);
        }
    }
    std::sort(orphans.begin(), orphans.end());
    return orphans;
}

} // namespace zorvik::test
