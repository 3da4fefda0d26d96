/*
 * Derives names, versions and paths from an operation record, and checks directly on disk what an
 * earlier run may have left, so that the operation's steps can be repeated after a crash. The
 * record readers prefer what execution logged in a checkpoint over what the plan assumed. The path
 * comparisons split both sides into components and compare them one by one, never as raw strings.
 * The disk checks work through pinned directory descriptors, and createOrAdopt combines them: it
 * creates a folder when the name is free, adopts an empty leftover, and refuses the rest.
 */
#include "ZorvikCore/FileOperationEngine/FileOperationSteps.h"

#include "ZorvikCore/FileOperations/VerifiedFileIO.h"
#include "ZorvikCore/Foundation/UnicodeText.h"
#include "ZorvikCore/Platform/FileStatus.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"
#include "ZorvikCore/Sources/AssetDiscovery.h"
#include "ZorvikCore/Sources/SourceLocator.h"
#include "ZorvikCore/Sources/SourcePaths.h"

#include <cerrno>
#include <functional>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zorvik::FileOperationSteps {

namespace {

// Splits at slashes and drops empty pieces, so leading, doubled and trailing slashes do not count:
// "/a//b/" gives "a" and "b", the same as "a/b". "." and ".." stay as ordinary pieces; nothing is
// resolved against the disk.
std::vector<std::string> components(std::string_view path) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= path.size()) {
        // Without a further slash, find returns npos and min turns it into the path's size. The
        // last piece then ends there, and start moves past the size, which ends the loop.
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (end > start) {
            pieces.emplace_back(path.substr(start, end - start));
        }
        start = end + 1;
    }
    return pieces;
}

bool sameComponent(std::string_view a, std::string_view b, bool caseSensitive) {
    return unicode::comparisonKey(a, caseSensitive) == unicode::comparisonKey(b, caseSensitive);
}

} // namespace

// Plan members and checkpoints are parallel lists under one index; at() throws on an index outside
// either one instead of reading past it.
SourceVersion sourceVersion(const FileOperationRecord& record, std::size_t index) {
    if (const auto& executed = record.checkpoints.at(index).executionSourceVersion) {
        return *executed;
    }
    if (const auto& planned = record.plan.members.at(index).sourceVersion) {
        return *planned;
    }
    throw ProjectError::missing("Unversioned source member");
}

std::string sourceName(const FileOperationRecord& record, std::size_t index) {
    if (const auto& name = record.checkpoints.at(index).sourceName) {
        return *name;
    }
    return std::string(SourcePaths::lastComponent(record.plan.members.at(index).sourcePath));
}

std::string outputName(const FileOperationRecord& record, std::size_t index) {
    const FileMemberPlan& member = record.plan.members.at(index);
    if (record.plan.action == FileAction::trash) {
        return std::string(SourcePaths::lastComponent(member.sourceHoldingPath));
    }
    // The string is built within this expression, while the temporary from value_or still lives;
    // keeping a view of it past the statement would dangle.
    return std::string(SourcePaths::lastComponent(member.destinationPath.value_or("")));
}

std::optional<std::vector<std::string>>
componentsBelow(std::string_view path, std::string_view folder, bool caseSensitive) {
    const auto pathPieces = components(path);
    const auto folderPieces = components(folder);
    // Equal counts are refused too, since a folder does not lie below itself. The check also keeps
    // pathPieces[i] in range in the loop.
    if (pathPieces.size() <= folderPieces.size()) {
        return std::nullopt;
    }
    // Whole components must match, so "/PhotosOld/a.jpg" is not below "/Photos". With case
    // ignored, "/Photos/2024/a.jpg" below "/photos" yields "2024" and "a.jpg".
    for (std::size_t i = 0; i < folderPieces.size(); ++i) {
        if (!sameComponent(pathPieces[i], folderPieces[i], caseSensitive)) {
            return std::nullopt;
        }
    }
    return std::vector<std::string>(pathPieces.begin() + static_cast<long>(folderPieces.size()),
                                    pathPieces.end());
}

bool samePath(std::string_view a, std::string_view b, bool caseSensitive) {
    const auto aPieces = components(a);
    const auto bPieces = components(b);
    // Besides settling paths of different depth, this keeps bPieces[i] in range below.
    if (aPieces.size() != bPieces.size()) {
        return false;
    }
    for (std::size_t i = 0; i < aPieces.size(); ++i) {
        if (!sameComponent(aPieces[i], bPieces[i], caseSensitive)) {
            return false;
        }
    }
    return true;
}

std::string resolvedPath(const std::optional<SourceReference>& directory, std::string_view name) {
    if (!directory) {
        throw ProjectError::missing("Execution directory is not bound");
    }
    const SourceStatus status = SourceLocator::check(*directory);
    if (!status.available() || !status.resolvedPath) {
        throw ProjectError::missing(status.message);
    }
    std::string joined = *status.resolvedPath;
    // A root folder already ends in a slash: "/" and "a.jpg" give "/a.jpg", not "//a.jpg".
    if (joined.empty() || joined.back() != '/') {
        joined += '/';
    }
    joined += name;
    return joined;
}

bool needsCopy(const PinnedFileDirectory& source, const PinnedFileDirectory& destination) {
    try {
        const FileStatus from = fileStatus(source.descriptor(), "Inspect directory");
        const FileStatus to = fileStatus(destination.descriptor(), "Inspect directory");
        // Two mounts of one file system share the device number, yet a rename
        // between them fails with EXDEV; a started strategy can never change,
        // so such a move would fail at every commit.
        return from.device != to.device || from.mountID != to.mountID;
    } catch (const SystemCallError& error) {
        throw ProjectError::storage(error);
    }
}

bool isFreshStaging(const PinnedFileDirectory& directory, const std::string& name) {
    FileStatus status;
    try {
        // The link itself is inspected, not its target, so a symbolic link fails the regular file
        // test below. A missing name or a failed look answers false, the same as a file that is
        // not fresh.
        status = fileStatusAt(directory.descriptor(), name, false, "Inspect operation path");
    } catch (const SystemCallError&) {
        return false;
    }
    // A second link would mean that bytes written here also appear under another name. The mask
    // 07777 takes in the set-ID and sticky bits, so the mode must be 0600 with none of them set.
    return status.isRegularFile() && status.size == 0 && status.linkCount == 1 &&
           status.userID == ::geteuid() && (status.mode & 07777) == 0600;
}

bool isEmptyHolding(const PinnedSourceHolding& holding) {
    // A listing of its own: the holding's descriptor keeps its position for
    // everyone else.
    const int descriptor =
        ::openat(holding.directory().descriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
        return false;
    }
    // On success the stream owns the descriptor and closedir closes it; only when fdopendir fails
    // must it be closed by hand.
    DIR* stream = ::fdopendir(descriptor);
    if (stream == nullptr) {
        ::close(descriptor);
        return false;
    }
    bool empty = true;
    // readdir returns null both at the end and on an error, and only errno tells them apart, so it
    // has to be cleared before the loop.
    errno = 0;
    while (const dirent* entry = ::readdir(stream)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            empty = false;
            break;
        }
    }
    // A listing that broke off proves nothing, so it counts as not empty and createOrAdopt will
    // not adopt the folder.
    if (empty && errno != 0) {
        empty = false;
    }
    ::closedir(stream);
    return empty;
}

void applySourceMode(const PinnedFileDirectory& source, const std::string& sourceName,
                     const SourceVersion& expectedSource, const PinnedFileDirectory& output,
                     const std::string& outputName, const SourceVersion& outputVersion) {
    FileStatus status;
    try {
        status = fileStatusAt(source.descriptor(), sourceName, false, "Inspect operation path");
    } catch (const SystemCallError& error) {
        if (error.code() == ENOENT) {
            return;
        }
        throw ProjectError::storage(error);
    }
    // Another file at the source name, or the source edited since, says nothing about the
    // permissions the copied photo had, so the output keeps its own.
    if (!status.isRegularFile() || AssetDiscovery::version(status) != expectedSource) {
        return;
    }
    // Opening against outputVersion ties the descriptor to the committed output; the mode is then
    // read and set through it, not through a name that could come to mean another file.
    const PinnedOperationFile file = VerifiedFileIO::readFile(output, outputName, outputVersion);
    // Mostly the copy gave the staging file these bits already; setting them
    // again would move the output's change time for nothing (ProvenContents).
    FileStatus current;
    try {
        current = fileStatus(file.descriptor(), "Apply source permissions");
    } catch (const SystemCallError& error) {
        throw ProjectError::storage(error);
    }
    // Only the nine permission bits are compared: a source of 0644 and an output of 0600 go on to
    // fchmod, while equal bits return here.
    if ((current.mode & 0777) == (status.mode & 0777)) {
        return;
    }
    int result = 0;
    do {
        result = ::fchmod(file.descriptor(), static_cast<mode_t>(status.mode & 0777));
    } while (result != 0 && errno == EINTR);
    if (result != 0 && errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP &&
        errno != EROFS) {
        throw ProjectError::systemCall("Apply source permissions", errno);
    }
}

namespace {

// A crash between the exclusive creation of a holding folder or packet and
// the checkpoint recording it leaves exactly what creation made: adopted only
// when it is that (private to this user, no link, empty).
PinnedSourceHolding createOrAdopt(const PinnedFileDirectory& source, const std::string& name,
                                  const std::function<PinnedSourceHolding()>& create,
                                  const char* context) {
    // Only ENOENT proves the name free. Any other failure is reported, since creating on an
    // unclear answer could hide the real error.
    bool exists = true;
    try {
        (void)fileStatusAt(source.descriptor(), name, false, "Inspect operation path");
    } catch (const SystemCallError& error) {
        if (error.code() != ENOENT) {
            throw ProjectError::storage(error);
        }
        exists = false;
    }
    if (!exists) {
        return create();
    }
    // A ProjectError while opening the leftover is dropped on purpose: it ends in the same EEXIST
    // refusal as a folder with entries, and nothing under the name is altered.
    try {
        PinnedSourceHolding found = VerifiedFileIO::holding(source, name, std::nullopt);
        if (isEmptyHolding(found)) {
            return found;
        }
    } catch (const ProjectError&) {
    }
    throw ProjectError::systemCall(context, EEXIST);
}

} // namespace

PinnedSourceHolding createOrAdoptHolding(const PinnedFileDirectory& source,
                                         const OperationID& operation, const MemberID& member) {
    // The name inspected and the folder the lambda creates must belong to the same operation and
    // member. Capturing by reference is sound because createOrAdopt calls the lambda before it
    // returns.
    return createOrAdopt(
        source, VerifiedFileIO::holdingName(operation, member),
        [&] { return VerifiedFileIO::createHolding(source, operation, member); },
        "Create exclusive source holding directory");
}

PinnedSourceHolding createOrAdoptTrashPacket(const PinnedFileDirectory& source,
                                             const OperationID& operation, const MemberID& member) {
    return createOrAdopt(
        source, VerifiedFileIO::trashPacketName(operation, member),
        [&] { return VerifiedFileIO::createTrashHolding(source, operation, member); },
        "Create exclusive trash packet");
}

FileOperationStop putBackStop() {
    return FileOperationStop(
        FileOperationStopKind::filePutBack,
        ProjectError::conflict("Another program removed a photo's file while its other copy was "
                               "removed; its bytes were put back under its name"));
}

PinnedOperationFile readOutput(const PinnedFileDirectory& directory, const std::string& name,
                               const SourceVersion& expected) {
    try {
        return VerifiedFileIO::readFile(directory, name, expected);
    } catch (const FileOperationStop& stop) {
        // Only a version mismatch is ambiguous between an edited output and a foreign file; stops
        // of other kinds pass through as they are.
        if (stop.stopKind() != FileOperationStopKind::sourceChanged) {
            throw;
        }
        std::optional<SourceVersion> found;
        try {
            found = VerifiedFileIO::inspect(directory, name);
        } catch (const ProjectError&) {
            // Not a regular file: the version stop says enough.
        }
        // An output edited in place is still the same object and keeps the sourceChanged stop, as
        // does a name where nothing is found.
        if (found && !found->sameObjectAcrossRemount(expected)) {
            throw FileOperationStop(FileOperationStopKind::outputOccupied,
                                    ProjectError::conflict("Output name is occupied: " + name));
        }
        // The inner handler has ended by now, so this rethrows the stop from readFile, not an
        // error from inspect.
        throw;
    }
}

} // namespace zorvik::FileOperationSteps
