#include "ZorvikCore/Sources/AssetDiscovery.h"
#include "ZorvikCore/Sources/TrashPacketName.h"

#include "ZorvikCore/Foundation/SystemCallError.h"
#include "ZorvikCore/Foundation/UUID.h"
#include "ZorvikCore/Foundation/UnicodeText.h"
#include "ZorvikCore/Platform/FileDescriptor.h"
#include "ZorvikCore/Platform/FileSystemCalls.h"
#include "ZorvikCore/Platform/Paths.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"
#include "ZorvikCore/Runtime/CancellationError.h"
#include "ZorvikCore/Sources/AssetGrouping.h"
#include "ZorvikCore/Sources/FolderAccess.h"
#include "ZorvikCore/Sources/SourcePaths.h"

#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace zorvik::AssetDiscovery {

namespace {

std::int64_t nanoseconds(const FileTimestamp& time) {
    const auto total = time.totalNanoseconds();
    if (!total) {
        throw ProjectError::invalid("File timestamp overflow");
    }
    return *total;
}

struct DirectoryStream {
    DIR* stream = nullptr;
    ~DirectoryStream() {
        if (stream != nullptr) {
            ::closedir(stream);
        }
    }
};

class Walk {
public:
    Walk(const std::string& root, std::vector<std::string> exclusions, bool caseSensitive,
         const std::function<bool()>& cancelled)
        : root_(root), rootPrefix_(root.ends_with('/') ? root : root + "/"),
          exclusions_(std::move(exclusions)), caseSensitive_(caseSensitive), cancelled_(cancelled) {
    }

    std::vector<DiscoveredMember> run(FileDescriptor rootDirectory) {
        visit(std::move(rootDirectory), "");
        return std::move(members_);
    }

    std::vector<std::string> takeIssues() { return std::move(issues_); }
    std::vector<std::string> takeUnreadFolders() { return std::move(unreadFolders_); }

private:
    void checkCancelled() const {
        if (cancelled_ && cancelled_()) {
            throw CancellationError();
        }
    }

    bool isExcluded(const std::string& entryPath) const {
        if (exclusions_.empty()) {
            return false;
        }
        const auto form = unicode::comparisonKey(entryPath, caseSensitive_);
        for (const auto& excluded : exclusions_) {
            if (SourcePaths::equalOrWithin(form, excluded)) {
                return true;
            }
        }
        return false;
    }

    // Lists one folder (files first, while its stream is open), then descends
    // into its subfolders one after another; at most one descriptor per level
    // stays open.
    void visit(FileDescriptor directory, const std::string& relativeFolder) {
        std::vector<std::string> subfolders;
        {
            DirectoryStream listing;
            FileDescriptor streamDescriptor(::dup(directory.get()));
            if (!streamDescriptor) {
                throw ProjectError::systemCall("Read source folder " + pathOf(relativeFolder),
                                               errno);
            }
            listing.stream = ::fdopendir(streamDescriptor.get());
            if (listing.stream == nullptr) {
                throw ProjectError::systemCall("Read source folder " + pathOf(relativeFolder),
                                               errno);
            }
            streamDescriptor.release();
            for (;;) {
                errno = 0;
                const dirent* entry = ::readdir(listing.stream);
                if (entry == nullptr) {
                    if (errno != 0) {
                        throw ProjectError::systemCall(
                            "Read source folder " + pathOf(relativeFolder), errno);
                    }
                    break;
                }
                const std::string name = entry->d_name;
                if (name == "." || name == "..") {
                    continue;
                }
                checkCancelled();
                const std::string relative =
                    relativeFolder.empty() ? name : relativeFolder + "/" + name;
                if (examine(directory.get(), name, relative)) {
                    subfolders.push_back(name);
                }
            }
        }
        for (const auto& name : subfolders) {
            const std::string relative =
                relativeFolder.empty() ? name : relativeFolder + "/" + name;
            FileDescriptor child;
            try {
                child = openDirectoryAt(directory.get(), name, DirectoryAccess::read);
            } catch (const SystemCallError& error) {
                const auto context = "Open source folder " + pathOf(relative);
                if (error.code() == ENOENT) {
                    continue; // removed since it was listed
                }
                if (error.code() == EACCES || error.code() == EPERM) {
                    issues_.push_back(systemErrorMessage(context, error.code()));
                    unreadFolders_.push_back(pathOf(relative));
                    continue;
                }
                throw ProjectError::systemCall(context, error.code());
            }
            visit(std::move(child), relative);
        }
    }

    // Records a photo file; answers whether the entry is a folder to enter.
    bool examine(int directory, const std::string& name, const std::string& relative) {
        const std::string entryPath = pathOf(relative);
        FileStatus status;
        try {
            status = fileStatusAt(directory, name, false);
        } catch (const SystemCallError& error) {
            if (error.code() == ENOENT) {
                return false; // removed since it was listed
            }
            throw ProjectError::systemCall("Inspect source entry " + entryPath, error.code());
        }
        if (status.isSymbolicLink()) {
            return false;
        }
        if (status.isDirectory() && zorvik::isTrashPacketName(name)) {
            return false;
        }
        if (isExcluded(entryPath)) {
            return false;
        }
        if (status.isDirectory()) {
            return acceptedName(name, entryPath);
        }
        if (!status.isRegularFile()) {
            return false;
        }
        auto kind = assetMemberKind(entryPath);
        if (!kind) {
            const auto ext = SourcePaths::extension(entryPath);
            if (!ext || SourcePaths::asciiLowercased(*ext) != "xmp") {
                return false;
            }
            kind = AssetMemberKind::sidecar;
        }
        if (!acceptedName(name, entryPath)) {
            return false;
        }
        if (!entryPath.starts_with(rootPrefix_)) {
            throw ProjectError::invalid("File escaped source root");
        }
        // The status just read is the version: a second look by path could
        // describe another file that replaced this one in between.
        members_.push_back(DiscoveredMember{entryPath.substr(rootPrefix_.size()), entryPath, *kind,
                                            version(status)});
        return false;
    }

    // Only names that are valid UTF-8 can be stored exactly; any other is
    // reported and left alone. Files the walk would not collect anyway are
    // not reported.
    bool acceptedName(const std::string& name, const std::string& entryPath) {
        if (unicode::isValidUTF8(name)) {
            return true;
        }
        issues_.push_back("Name is not valid UTF-8: " + unicode::escapingInvalidBytes(entryPath));
        return false;
    }

    std::string pathOf(const std::string& relative) const {
        return relative.empty() ? root_ : rootPrefix_ + relative;
    }

    // Set at construction.
    const std::string root_;
    const std::string rootPrefix_;
    const std::vector<std::string> exclusions_;
    const bool caseSensitive_;
    const std::function<bool()>& cancelled_;
    // Found so far.
    std::vector<DiscoveredMember> members_;
    std::vector<std::string> issues_;
    std::vector<std::string> unreadFolders_;
};

} // namespace

DiscoveryResult discover(const std::string& root,
                         const std::vector<std::string>& excludedDirectories, bool caseSensitive,
                         const std::function<bool()>& cancelled) {
    if (cancelled && cancelled()) {
        throw CancellationError();
    }
    const std::string resolvedRoot = paths::resolvingSymlinks(root);
    if (!unicode::isValidUTF8(resolvedRoot)) {
        // Every file's path begins with the root's: none could be stored.
        throw ProjectError::invalid("Source folder path is not valid UTF-8: " +
                                    unicode::escapingInvalidBytes(resolvedRoot));
    }
    FileStatus rootStatus;
    try {
        rootStatus = fileStatus(resolvedRoot, true);
    } catch (const SystemCallError& error) {
        throw ProjectError::systemCall("Inspect source folder " + resolvedRoot, error.code());
    }
    if (!rootStatus.isDirectory() || !FolderAccess::isReadable(resolvedRoot)) {
        throw ProjectError::missing("Source folder is not readable: " + resolvedRoot);
    }

    std::vector<std::string> exclusions;
    exclusions.reserve(excludedDirectories.size());
    for (const auto& excluded : excludedDirectories) {
        // Only an absolute path names a folder; a relative or empty one (an
        // unset destination) would otherwise resolve against the working
        // folder and could exclude the whole source.
        if (excluded.starts_with('/')) {
            exclusions.push_back(paths::comparisonForm(excluded, caseSensitive));
        }
    }

    FileDescriptor rootDirectory(::open(resolvedRoot.c_str(), openFlags::readDirectory));
    if (!rootDirectory) {
        throw ProjectError::storage("Cannot enumerate source folder: " + resolvedRoot);
    }
    Walk walk(resolvedRoot, std::move(exclusions), caseSensitive, cancelled);
    DiscoveryResult result;
    result.groups = AssetGrouping::group(walk.run(std::move(rootDirectory)), caseSensitive);
    result.issues = walk.takeIssues();
    result.unreadFolders = walk.takeUnreadFolders();
    return result;
}

SourceVersion fileVersion(const std::string& path) {
    FileStatus status;
    try {
        status = fileStatus(path, false);
    } catch (const SystemCallError&) {
        throw ProjectError::storage("Cannot inspect regular file: " + path);
    }
    if (!status.isRegularFile() ||
        status.size > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        throw ProjectError::storage("Cannot inspect regular file: " + path);
    }
    return version(status);
}

SourceVersion version(const FileStatus& status) {
    if (!status.isRegularFile() ||
        status.size > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        throw ProjectError::storage("File operation requires a regular file");
    }
    SourceVersion result;
    result.byteCount = static_cast<std::int64_t>(status.size);
    result.modifiedNanoseconds = nanoseconds(status.modified);
    result.resourceID = status.resourceID();
    if (status.born) {
        result.createdNanoseconds = nanoseconds(*status.born);
    }
    return result;
}

} // namespace zorvik::AssetDiscovery
