// Capturing a scope: descend from a pinned folder through the components that
// exist, then climb to "/" by "..", proving at every step that the directory
// reached by name from its parent is the one just identified.

#include "ZorvikCore/Scheduling/FileTreeScope.h"

#include "ZorvikCore/FileOperations/PinnedFileDirectory.h"
#include "ZorvikCore/FileOperations/VerifiedFileIO.h"
#include "ZorvikCore/Foundation/NumberText.h"
#include "ZorvikCore/Foundation/SystemCallError.h"
#include "ZorvikCore/Foundation/UnicodeText.h"
#include "ZorvikCore/Platform/FileDescriptor.h"
#include "ZorvikCore/Platform/FileStatus.h"
#include "ZorvikCore/Platform/VolumeIdentity.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace zorvik {

namespace {

void checkComponents(const std::vector<std::string>& components) {
    if (components.size() > FileTreeScope::maximumDepth) {
        throw ProjectError::invalid("Invalid file tree components");
    }
    for (const std::string& component : components) {
        if (component.empty() || component == "." || component == ".." ||
            component.find('/') != std::string::npos || component.find('\0') != std::string::npos) {
            throw ProjectError::invalid("Invalid file tree components");
        }
    }
}

std::optional<std::int64_t> birthNanoseconds(const FileStatus& status) {
    if (!status.born) {
        return std::nullopt;
    }
    const auto total = status.born->totalNanoseconds();
    if (!total) {
        throw ProjectError::invalid("File timestamp overflow");
    }
    return total;
}

// A name as scopes compare it, against the folder at `parentPath`.
std::string normalised(const std::string& name, const std::string& parentPath) {
    return unicode::comparisonKey(name, currentVolumeIdentity()->caseSensitive(parentPath));
}

// "<path without its last component>" and "<last component>" of an absolute
// path other than "/".
std::pair<std::string, std::string> splitLast(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    std::string parent = slash == 0 ? std::string("/") : path.substr(0, slash);
    return {std::move(parent), path.substr(slash + 1)};
}

// The entry `name` below `current`, as a pinned directory, when it exists.
std::optional<PinnedFileDirectory> descend(const PinnedFileDirectory& current,
                                           const std::string& name) {
    FileStatus looked;
    try {
        looked = fileStatusAt(current.descriptor(), name, false);
    } catch (const SystemCallError& error) {
        if (error.code() == ENOENT) {
            return std::nullopt;
        }
        throw ProjectError::storage("File tree descendant is inaccessible");
    }
    if (!looked.isDirectory()) {
        throw ProjectError::conflict("File tree descendant is a file or link");
    }
    const int duplicate = ::fcntl(current.descriptor(), F_DUPFD_CLOEXEC, 0);
    if (duplicate < 0) {
        throw ProjectError::systemCall("Duplicate pinned directory", errno);
    }
    FileDescriptor base(duplicate);
    int opened = -1;
    do {
        opened =
            ::openat(base.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (opened < 0 && errno == EINTR);
    if (opened < 0) {
        throw ProjectError::systemCall("Open directory component " + name, errno);
    }
    base.reset();
    FileDescriptor descriptor(opened);
    FileStatus status;
    try {
        status = fileStatus(descriptor.get(), "Inspect directory");
    } catch (const SystemCallError& error) {
        throw ProjectError::storage(error);
    }
    const auto lookedBirth = birthNanoseconds(looked);
    const auto openedBirth = birthNanoseconds(status);
    if (status.resourceID() != looked.resourceID() || !openedBirth || openedBirth != lookedBirth) {
        throw ProjectError::conflict("File tree descendant changed while opening");
    }
    return PinnedFileDirectory(std::move(descriptor), status);
}

// A search-only descriptor of `name` below `directory`, and what it is.
std::pair<FileDescriptor, FileStatus> openAncestor(int directory, const std::string& name) {
    int opened = -1;
    do {
        opened = ::openat(directory, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (opened < 0 && errno == EINTR);
    if (opened < 0) {
        throw ProjectError::storage("File tree ancestor is inaccessible");
    }
    FileDescriptor descriptor(opened);
    try {
        FileStatus status = fileStatus(descriptor.get());
        if (!status.isDirectory()) {
            throw ProjectError::storage("File tree ancestor changed while opening");
        }
        return {std::move(descriptor), status};
    } catch (const SystemCallError&) {
        throw ProjectError::storage("File tree ancestor changed while opening");
    }
}

} // namespace

FileTreeScope FileTreeScope::capture(const SourceReference& source,
                                     const std::vector<std::string>& relativeComponents) {
    checkComponents(relativeComponents);
    PinnedFileDirectory current = VerifiedFileIO::pinnedDirectory(source);

    std::size_t existing = 0;
    while (existing < relativeComponents.size()) {
        auto next = descend(current, relativeComponents[existing]);
        if (!next) {
            break;
        }
        current = std::move(*next);
        ++existing;
    }

    std::vector<std::string> components;
    {
        const std::string anchorPath = VerifiedFileIO::path(current);
        for (std::size_t i = existing; i < relativeComponents.size(); ++i) {
            components.push_back(normalised(relativeComponents[i], anchorPath));
        }
    }

    std::vector<Ancestor> ancestors;
    for (;;) {
        const auto birth = current.createdNanoseconds();
        // The anchor must have a birth time: it tells the folder apart from a
        // later one that reuses its inode. Folders above it may lack one (on
        // Linux "/" and folders made with the system image often report
        // none); their weaker identity can only make more scopes overlap.
        if (!birth && ancestors.empty()) {
            throw ProjectError::invalid("File tree directory lacks birth identity");
        }
        ancestors.push_back(Ancestor{VerifiedFileIO::volumeID(current).uppercased() + ":" +
                                         current.inodeText() + ":" +
                                         (birth ? numberText::integer(*birth) : "unknown"),
                                     components});
        const std::string path = VerifiedFileIO::path(current);
        if (path == "/") {
            return FileTreeScope(std::move(ancestors));
        }
        const auto [parentPath, name] = splitLast(path);
        auto [parent, parentStatus] = openAncestor(current.descriptor(), "..");
        const auto [reached, reachedStatus] = openAncestor(parent.get(), name);
        std::optional<std::int64_t> reachedBirth;
        try {
            reachedBirth = birthNanoseconds(reachedStatus);
        } catch (const ProjectError&) {
            // An overflowing birth time is not the one just read.
        }
        if (reachedStatus.resourceID() != current.resourceID() || reachedBirth != birth) {
            throw ProjectError::conflict("File tree moved during ancestry capture");
        }
        components.insert(components.begin(), normalised(name, parentPath));
        current = PinnedFileDirectory(std::move(parent), parentStatus);
        if (ancestors.size() >= maximumDepth) {
            throw ProjectError::invalid("File tree ancestry exceeds its bounded depth");
        }
    }
}

} // namespace zorvik
