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
#include "ZorvikCore/Sources/FolderPhotoNames.h"
#include "ZorvikCore/Sources/ParallelStatusReader.h"
#include "ZorvikCore/Sources/SourcePaths.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <thread>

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

// The member kind a file name asks for: RAW and JPEG by assetMemberKind, an
// ".xmp" sidecar in any letter case; none for any other file.
std::optional<AssetMemberKind> memberKindOfName(std::string_view name) {
    if (const auto kind = assetMemberKind(name)) {
        return kind;
    }
    if (SourcePaths::hasXMPExtension(name)) {
        return AssetMemberKind::sidecar;
    }
    return std::nullopt;
}

// The exclusions that can still apply to the entries of one folder. A folder
// is entered only when it is not excluded itself, so an entry can be excluded
// only by an exclusion strictly within its folder (every component of a path
// is normalised on its own: a "/" never composes with its neighbours), or,
// for the root, by one the root lies in. Most folders have none, and their
// entries need no comparison form at all.
struct ExclusionScope {
    bool everything = false;
    std::vector<const std::string*> within;
};

// Threads that read statuses beside the walking one: the kernel's name
// lookups scale to a few threads, and the walk should not take every core.
std::size_t statusHelpers() {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores > 1 ? std::min<std::size_t>(cores - 1, 3) : 0;
}

class Walk {
public:
    Walk(const std::string& root, std::vector<std::string> exclusions, bool caseSensitive,
         const std::function<bool()>& cancelled)
        : root_(root), rootPrefix_(root.ends_with('/') ? root : root + "/"),
          exclusions_(std::move(exclusions)), caseSensitive_(caseSensitive), cancelled_(cancelled) {
    }

    // The groups of every photo file below the root, ordered by key.
    std::vector<DiscoveredGroup> run(FileDescriptor rootDirectory) {
        ExclusionScope scope;
        if (!exclusions_.empty()) {
            const auto rootKey = unicode::comparisonKey(root_, caseSensitive_);
            for (const auto& excluded : exclusions_) {
                scope.everything =
                    scope.everything || SourcePaths::equalOrWithin(rootKey, excluded);
                if (SourcePaths::strictlyWithin(excluded, rootKey)) {
                    scope.within.push_back(&excluded);
                }
            }
        }
        visit(std::move(rootDirectory), "", scope, false);
        if (!twinned_.empty()) {
            auto groups = AssetGrouping::group(std::move(twinned_), caseSensitive_);
            groups_.insert(groups_.end(), std::make_move_iterator(groups.begin()),
                           std::make_move_iterator(groups.end()));
        }
        std::sort(groups_.begin(), groups_.end(),
                  [](const DiscoveredGroup& a, const DiscoveredGroup& b) { return a.key < b.key; });
        return std::move(groups_);
    }

    std::vector<std::string> takeIssues() { return std::move(issues_); }
    std::vector<std::string> takeUnreadFolders() { return std::move(unreadFolders_); }

private:
    void checkCancelled() const {
        if (cancelled_ && cancelled_()) {
            throw CancellationError();
        }
    }

    bool isExcluded(const std::string& entryPath, const ExclusionScope& scope) const {
        if (scope.everything) {
            return true;
        }
        if (scope.within.empty()) {
            return false;
        }
        const auto form = unicode::comparisonKey(entryPath, caseSensitive_);
        for (const auto* excluded : scope.within) {
            if (SourcePaths::equalOrWithin(form, *excluded)) {
                return true;
            }
        }
        return false;
    }

    // The scope of a subfolder that was not excluded itself.
    ExclusionScope scopeBelow(const ExclusionScope& scope, const std::string& relative) const {
        ExclusionScope below;
        if (scope.within.empty()) {
            return below;
        }
        const auto form = unicode::comparisonKey(pathOf(relative), caseSensitive_);
        for (const auto* excluded : scope.within) {
            if (SourcePaths::strictlyWithin(*excluded, form)) {
                below.within.push_back(excluded);
            }
        }
        return below;
    }

    // Lists one folder, reads the status of its photo files in one batch,
    // takes its entries in listing order, pairs its photo files, then
    // descends into its subfolders one after another; at most one descriptor
    // per level stays open.
    //
    // The files of one shot lie in one folder, so pairing folder by folder
    // gives the groups pairing all files at once would, as long as no two
    // folders have the same comparison form: keys and sidecar names are
    // paths, and every component is normalised on its own. Folders that
    // share their form with another ("Café" composed and decomposed, or
    // "DAY" and "Day" on a volume blind to case) are `twinned`, as is
    // everything below them, and their files are paired together after the
    // walk. Pairing early keeps only one folder's files at a time, not every
    // file of the source, in memory, which a new process pays for page by
    // page.
    void visit(FileDescriptor directory, const std::string& relativeFolder,
               const ExclusionScope& scope, bool twinned) {
        std::vector<Listed> entries = list(directory.get(), relativeFolder);
        std::vector<std::string> names;
        for (const auto& entry : entries) {
            if (entry.inspected()) {
                names.push_back(entry.name);
            }
        }
        auto outcomes = statuses_.read(directory.get(), names);
        std::vector<std::string> subfolders;
        std::vector<DiscoveredMember> found;
        found.reserve(names.size());
        auto outcome = outcomes.begin();
        for (auto& entry : entries) {
            if (examine(entry, entry.inspected() ? &*outcome++ : nullptr, relativeFolder, scope,
                        found)) {
                subfolders.push_back(std::move(entry.name));
            }
        }
        entries = {};
        outcomes = {};
        if (twinned) {
            twinned_.insert(twinned_.end(), std::make_move_iterator(found.begin()),
                            std::make_move_iterator(found.end()));
        } else if (!found.empty()) {
            auto groups = AssetGrouping::group(std::move(found), caseSensitive_);
            groups_.insert(groups_.end(), std::make_move_iterator(groups.begin()),
                           std::make_move_iterator(groups.end()));
        }
        const auto twins = twinNames(subfolders);
        for (const auto& name : subfolders) {
            const std::string relative = relativePath(relativeFolder, name);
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
            visit(std::move(child), relative, scopeBelow(scope, relative),
                  twinned || twins.contains(name));
        }
    }

    // One entry as the listing gave it.
    struct Listed {
        std::string name;
        unsigned char type;
        std::optional<AssetMemberKind> kind;
        // Whether its status is read: the listing's entry type spares the
        // read of every folder, link and file that is no photo; a photo file
        // is read for its version, and an entry of unknown type for its type.
        bool inspected() const { return kind.has_value() || type == DT_UNKNOWN; }
    };

    // The entries of one folder but "." and "..", asking `cancelled` after
    // each.
    std::vector<Listed> list(int directory, const std::string& relativeFolder) const {
        DirectoryStream listing;
        FileDescriptor streamDescriptor(::dup(directory));
        if (!streamDescriptor) {
            throw ProjectError::systemCall("Read source folder " + pathOf(relativeFolder), errno);
        }
        listing.stream = ::fdopendir(streamDescriptor.get());
        if (listing.stream == nullptr) {
            throw ProjectError::systemCall("Read source folder " + pathOf(relativeFolder), errno);
        }
        streamDescriptor.release();
        std::vector<Listed> entries;
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(listing.stream);
            if (entry == nullptr) {
                if (errno != 0) {
                    throw ProjectError::systemCall("Read source folder " + pathOf(relativeFolder),
                                                   errno);
                }
                return entries;
            }
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") {
                continue;
            }
            checkCancelled();
            const unsigned char type = entry->d_type;
            std::optional<AssetMemberKind> kind;
            if (type == DT_REG || type == DT_UNKNOWN) {
                kind = memberKindOfName(name);
            }
            entries.push_back(Listed{std::string(name), type, kind});
        }
    }

    // Records a photo file; answers whether the entry is a folder to enter.
    // What the status read finds decides over the listing's type: the entry
    // may have been replaced since.
    bool examine(const Listed& entry, const ParallelStatusReader::Outcome* read,
                 const std::string& relativeFolder, const ExclusionScope& scope,
                 std::vector<DiscoveredMember>& found) {
        const std::string_view name = entry.name;
        unsigned char type = entry.type;
        if (read != nullptr) {
            if (read->error == ENOENT) {
                return false; // removed since it was listed
            }
            if (read->error != 0) {
                throw ProjectError::systemCall("Inspect source entry " +
                                                   pathOf(relativePath(relativeFolder, name)),
                                               read->error);
            }
            type = IFTODT(read->status->mode);
        }
        if (type == DT_DIR) {
            if (zorvik::isTrashPacketName(name)) {
                return false;
            }
            const std::string entryPath = pathOf(relativePath(relativeFolder, name));
            return !isExcluded(entryPath, scope) && acceptedName(name, entryPath);
        }
        // Links are never followed; devices, pipes, sockets and files of other
        // names are no photos. A photo name was read above.
        if (type != DT_REG || !entry.kind || read == nullptr) {
            return false;
        }
        std::string relative = relativePath(relativeFolder, name);
        std::string entryPath = pathOf(relative);
        if (isExcluded(entryPath, scope) || !acceptedName(name, entryPath)) {
            return false;
        }
        if (!entryPath.starts_with(rootPrefix_)) {
            throw ProjectError::invalid("File escaped source root");
        }
        // The status just read is the version: a second look by path could
        // describe another file that replaced this one in between.
        found.push_back(DiscoveredMember{std::move(relative), std::move(entryPath), *entry.kind,
                                         version(*read->status)});
        return false;
    }

    // The names among `subfolders` whose comparison form another one has.
    std::set<std::string> twinNames(const std::vector<std::string>& subfolders) const {
        std::set<std::string> twins;
        const bool distinctBytesAreDistinct =
            caseSensitive_ &&
            std::all_of(subfolders.begin(), subfolders.end(),
                        [](const std::string& name) { return unicode::isASCII(name); });
        if (distinctBytesAreDistinct) {
            return twins;
        }
        std::map<std::string, std::vector<const std::string*>> byForm;
        for (const auto& name : subfolders) {
            byForm[unicode::comparisonKey(name, caseSensitive_)].push_back(&name);
        }
        for (const auto& [form, names] : byForm) {
            if (names.size() > 1) {
                for (const auto* name : names) {
                    twins.insert(*name);
                }
            }
        }
        return twins;
    }

    // Only names that are valid UTF-8 can be stored exactly; any other is
    // reported and left alone. Files the walk would not collect anyway are
    // not reported.
    bool acceptedName(std::string_view name, const std::string& entryPath) {
        if (unicode::isValidUTF8(name)) {
            return true;
        }
        issues_.push_back("Name is not valid UTF-8: " + unicode::escapingInvalidBytes(entryPath));
        return false;
    }

    static std::string relativePath(const std::string& folder, std::string_view name) {
        return folder.empty() ? std::string(name) : SourcePaths::join(folder, name);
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
    // Reads the statuses of one folder at a time for the walking thread.
    ParallelStatusReader statuses_{statusHelpers()};
    // Found so far: the groups of folders paired on their own, and the files
    // of twinned folders, paired after the walk.
    std::vector<DiscoveredGroup> groups_;
    std::vector<DiscoveredMember> twinned_;
    std::vector<std::string> issues_;
    std::vector<std::string> unreadFolders_;
};

} // namespace

namespace {

// The root standardised with its links resolved, checked as discover()
// documents.
std::string readableRoot(const std::string& root) {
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
    return resolvedRoot;
}

std::vector<std::string> comparisonForms(const std::vector<std::string>& excludedDirectories,
                                         bool caseSensitive) {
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
    return exclusions;
}

FileDescriptor openRoot(const std::string& resolvedRoot) {
    FileDescriptor rootDirectory(::open(resolvedRoot.c_str(), openFlags::readDirectory));
    if (!rootDirectory) {
        throw ProjectError::storage("Cannot enumerate source folder: " + resolvedRoot);
    }
    return rootDirectory;
}

} // namespace

DiscoveryResult discover(const std::string& root,
                         const std::vector<std::string>& excludedDirectories, bool caseSensitive,
                         const std::function<bool()>& cancelled) {
    if (cancelled && cancelled()) {
        throw CancellationError();
    }
    const std::string resolvedRoot = readableRoot(root);
    std::vector<std::string> exclusions = comparisonForms(excludedDirectories, caseSensitive);
    FileDescriptor rootDirectory = openRoot(resolvedRoot);
    Walk walk(resolvedRoot, std::move(exclusions), caseSensitive, cancelled);
    DiscoveryResult result;
    result.groups = walk.run(std::move(rootDirectory));
    result.issues = walk.takeIssues();
    result.unreadFolders = walk.takeUnreadFolders();
    return result;
}

std::optional<NamedDiscovery> discoverNamed(const std::string& root,
                                            const std::vector<std::string>& names,
                                            const std::vector<std::string>& rechecked,
                                            const std::vector<std::string>& excludedDirectories,
                                            FolderPhotoNames& known,
                                            const std::function<bool()>& cancelled) {
    if (cancelled && cancelled()) {
        throw CancellationError();
    }
    const bool caseSensitive = known.caseSensitive();
    const std::string resolvedRoot = readableRoot(root);
    const std::string rootKey = unicode::comparisonKey(resolvedRoot, caseSensitive);
    for (const auto& excluded : comparisonForms(excludedDirectories, caseSensitive)) {
        if (SourcePaths::equalOrWithin(rootKey, excluded)) {
            return std::nullopt;
        }
    }
    const FileDescriptor rootDirectory = openRoot(resolvedRoot);
    const std::string prefix = resolvedRoot.ends_with('/') ? resolvedRoot : resolvedRoot + "/";
    // The entry's status; absent when it is gone.
    const auto inspect = [&](const std::string& name) -> std::optional<FileStatus> {
        try {
            return fileStatusAt(rootDirectory.get(), name, false);
        } catch (const SystemCallError& error) {
            if (error.code() != ENOENT) {
                throw ProjectError::systemCall("Inspect source entry " + prefix + name,
                                               error.code());
            }
        }
        return std::nullopt;
    };
    // What the names held know of an entry that may have come or gone.
    const auto learn = [&known](const std::string& name, AssetMemberKind kind,
                                const std::optional<FileStatus>& status) {
        if (status && status->isRegularFile()) {
            known.add(name, kind);
        } else {
            known.remove(name, kind);
        }
    };

    // The program's own moves were not named: the names held learn them.
    for (const auto& name : rechecked) {
        if (!SourcePaths::isComponent(name)) {
            continue;
        }
        if (const std::optional<AssetMemberKind> kind = memberKindOfName(name)) {
            learn(name, *kind, inspect(name));
        }
    }

    // The keys the named entries pair under; a folder among them, or a
    // vanished entry that may have been one, is beyond what names can say.
    std::vector<std::string> keys;
    for (const auto& name : names) {
        if (!SourcePaths::isComponent(name)) {
            continue;
        }
        const std::optional<FileStatus> status = inspect(name);
        const std::optional<AssetMemberKind> kind = memberKindOfName(name);
        if (status && status->isDirectory()) {
            if (zorvik::isTrashPacketName(name)) {
                continue;
            }
            return std::nullopt;
        }
        if (!status && !kind && !zorvik::isTrashPacketName(name)) {
            return std::nullopt;
        }
        if (kind) {
            learn(name, *kind, status);
            FolderPhotoNames::addPairingKeys(name, *kind, caseSensitive, keys);
        }
    }
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    if (cancelled && cancelled()) {
        throw CancellationError();
    }

    // Every file pairing under those keys, the named ones among them: looked
    // up, not listed, so a large folder costs no more than a small one.
    NamedDiscovery found;
    std::vector<DiscoveredMember> members;
    for (const auto& name : names) {
        if (SourcePaths::isComponent(name) && memberKindOfName(name)) {
            found.lookedAt.push_back(prefix + name);
        }
    }
    for (const auto& name : known.pairingWith(keys)) {
        std::string path = prefix + name;
        found.lookedAt.push_back(path);
        const AssetMemberKind kind = *memberKindOfName(name);
        const std::optional<FileStatus> status = inspect(name);
        if (!status || !status->isRegularFile()) {
            // Gone since it was last seen.
            known.remove(name, kind);
            continue;
        }
        if (!unicode::isValidUTF8(name)) {
            found.result.issues.push_back("Name is not valid UTF-8: " +
                                          unicode::escapingInvalidBytes(path));
            continue;
        }
        members.push_back(DiscoveredMember{name, std::move(path), kind, version(*status)});
    }
    std::sort(found.lookedAt.begin(), found.lookedAt.end());
    found.lookedAt.erase(std::unique(found.lookedAt.begin(), found.lookedAt.end()),
                         found.lookedAt.end());
    found.result.groups = AssetGrouping::group(std::move(members), caseSensitive);
    return found;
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
