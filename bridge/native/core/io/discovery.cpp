/*
 * Turns a root path into a sorted list of photo records holding path, size, modification time in
 * nanoseconds and format. The root is normalised, tested against the exclusions, and then
 * inspected as a single file or walked as a tree. Some problems confined to one entry are skipped
 * or listed while the walk goes on; the others end the call with a Failure and discard what was
 * gathered. Cancellation counts as success with a flag set. The root's exclusion test has to
 * precede the walk, which tests just the entries it meets.
 */
#include "native/core/io/discovery.h"

#include "native/core/json_escape.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zorvik {
namespace {

namespace fs = std::filesystem;

// Absolute and lexically normal, without a trailing separator.
Result<fs::path> normalised(const std::string& text) {
    std::error_code error;
    fs::path absolute = fs::absolute(fs::path(text), error);
    if (error) {
        return Failure{error.message()};
    }
    fs::path normal = absolute.lexically_normal();
    // A trailing separator survives lexical normalisation as an empty last element: "/a/b/" has no
    // filename, and its parent path is "/a/b". The root "/" has no filename either, but must stay
    // as it is.
    if (!normal.has_filename() && normal != normal.root_path()) {
        normal = normal.parent_path();
    }
    return normal;
}

// English whatever the process locale (the program sets the user's).
std::string systemText(int error) {
    const char* text = strerrordesc_np(error);
    // The description is null for a number the C library does not know; the number itself is then
    // shown.
    return text != nullptr ? text : "error " + std::to_string(error);
}

// Builds the record from a status the caller has already read, so type, size and time come from
// the same look at the file. `normal` is stored unchanged: callers pass a normalised path already
// checked as UTF-8.
Result<SourcePhoto> revision(const std::string& normal, const struct stat& status,
                             PhotoFormat format) {
    if (!S_ISREG(status.st_mode) || status.st_size < 0) {
        return Failure{"could not stat regular photo: " + normal};
    }
    const std::int64_t seconds = status.st_mtim.tv_sec;
    const std::int64_t nanoseconds = status.st_mtim.tv_nsec;
    if (nanoseconds < 0 || nanoseconds >= 1'000'000'000) {
        return Failure{"photo modification nanoseconds out of range: " + normal};
    }
    // Nanoseconds in 64 bits reach about 9.2 billion seconds either side of 1970, hence the
    // checked arithmetic. Times before 1970 have negative seconds and a forward fraction: -1 s
    // with 500,000,000 ns becomes -500,000,000.
    std::int64_t mtimeNs = 0;
    if (__builtin_mul_overflow(seconds, std::int64_t{1'000'000'000}, &mtimeNs) ||
        __builtin_add_overflow(mtimeNs, nanoseconds, &mtimeNs)) {
        return Failure{"photo modification time out of range: " + normal};
    }
    return SourcePhoto{normal, static_cast<std::uint64_t>(status.st_size), mtimeNs, format};
}

Result<SourcePhoto> inspectFile(const std::string& path, PhotoFormat format) {
    auto absolute = normalised(path);
    if (!absolute) {
        return absolute.failure();
    }
    const std::string normal = absolute->string();
    if (!cli::isValidUtf8(normal)) {
        return Failure{"photo path is not valid UTF-8: " + cli::escapedBytes(normal)};
    }
    // stat follows links, so a link to a regular file is accepted here and recorded under the
    // link's own path, whereas the walk passes links over.
    struct stat status {};
    if (::stat(normal.c_str(), &status) != 0) {
        return Failure{"could not stat regular photo: " + normal};
    }
    return revision(normal, status, format);
}

// Device and inode together identify a file whatever path leads to it; inode numbers alone repeat
// across devices.
struct FileIdentity {
    dev_t device;
    ino_t inode;
};

// The kept exclusions: each weakly canonical, with its identity on disk when
// it exists.
struct Exclusions {
    // Index i in both vectors describes the same exclusion, so they must grow together. Without an
    // identity, an exclusion can match by path alone.
    std::vector<fs::path> paths;
    std::vector<std::optional<FileIdentity>> identities;

    bool empty() const { return paths.empty(); }

    // The path itself equals an exclusion element by element, or is the same
    // file on disk (an error of that test counts as different).
    bool matches(const fs::path& path) const {
        std::optional<FileIdentity> identity;
        struct stat status {};
        // Following links here lets a root or ancestor spelled through a link match the excluded
        // folder it leads to, although the two paths differ.
        if (::stat(path.c_str(), &status) == 0) {
            identity = FileIdentity{status.st_dev, status.st_ino};
        }
        for (std::size_t i = 0; i < paths.size(); ++i) {
            if (path == paths[i]) {
                return true;
            }
            if (identity && identities[i] && identity->device == identities[i]->device &&
                identity->inode == identities[i]->inode) {
                return true;
            }
        }
        return false;
    }

    // The candidate or one of its ancestors matches.
    bool excludes(const fs::path& candidate) const {
        if (empty()) {
            return false;
        }
        // Climbs one parent at a time: /a/b/c tests /a/b/c, /a/b, /a and /. The parent of "/" is
        // "/" itself, which ends the loop.
        fs::path current = candidate;
        while (!current.empty()) {
            if (matches(current)) {
                return true;
            }
            const fs::path parent = current.parent_path();
            if (parent == current) {
                break;
            }
            current = parent;
        }
        return false;
    }
};

Result<Exclusions> keptExclusions(const std::vector<std::string>& excluded) {
    Exclusions exclusions;
    for (const auto& entry : excluded) {
        const fs::path path(entry);
        // One unusable entry fails the whole call, so the caller is not left believing that a
        // folder is excluded when it is not.
        if (entry.empty() || !path.has_root_directory()) {
            return Failure{"excluded directory must be absolute"};
        }
        std::error_code error;
        // Links are resolved in the part of the path that exists and the rest is kept lexically,
        // so an exclusion may name a folder that is not there yet.
        fs::path canonical = fs::weakly_canonical(path, error);
        if (error) {
            return Failure{error.message()};
        }
        std::optional<FileIdentity> identity;
        struct stat status {};
        if (::stat(canonical.c_str(), &status) == 0) {
            identity = FileIdentity{status.st_dev, status.st_ino};
        }
        exclusions.paths.push_back(std::move(canonical));
        exclusions.identities.push_back(identity);
    }
    return exclusions;
}

bool isCancelled(const DiscoveryOptions& options) {
    // An unset callback means the call cannot be cancelled.
    return options.cancelled && options.cancelled();
}

// An open directory stream; closes it (and its descriptor) when destroyed.
struct Directory {
    DIR* stream = nullptr;
    ~Directory() {
        if (stream != nullptr) {
            ::closedir(stream);
        }
    }
};

enum class EntryKind { Directory, Regular, Other };

// The type delivered with the listing saves a stat per entry; the entry itself is looked up just
// when the file system reports DT_UNKNOWN. When that lookup fails the result is Other with a
// non-zero `error`, so callers must test `error` before trusting the kind.
EntryKind kindOf(const dirent& entry, int directory, int& error) {
    error = 0;
    switch (entry.d_type) {
    case DT_DIR:
        return EntryKind::Directory;
    case DT_REG:
        return EntryKind::Regular;
    case DT_UNKNOWN:
        break;
    default:
        return EntryKind::Other; // links included: the walk never follows them
    }
    struct stat status {};
    // Looked up relative to the open directory, so renaming the folder meanwhile does not send the
    // lookup elsewhere.
    if (::fstatat(directory, entry.d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        error = errno;
        return EntryKind::Other;
    }
    if (S_ISDIR(status.st_mode)) {
        return EntryKind::Directory;
    }
    return S_ISREG(status.st_mode) ? EntryKind::Regular : EntryKind::Other;
}

// Walks the tree depth first by opening each folder by path without following
// a link. A folder refused for permission is left out and listed; a folder or
// file gone since its parent was listed is skipped; any other error stops the
// walk.
Status walk(const fs::path& root, const DiscoveryOptions& options, const Exclusions& exclusions,
            PhotoDiscovery& discovery) {
    // An explicit stack instead of recursion: deep trees cost heap rather than call stack, and one
    // directory stream is open at a time, because subfolders wait here as paths until their
    // parent's stream has closed.
    std::vector<fs::path> pending{root};
    while (!pending.empty()) {
        const fs::path folder = std::move(pending.back());
        pending.pop_back();
        Directory directory;
        const int descriptor =
            ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (descriptor >= 0) {
            // On success the stream takes over the descriptor and closedir releases both; on
            // failure the descriptor still belongs to this function.
            directory.stream = ::fdopendir(descriptor);
            if (directory.stream == nullptr) {
                ::close(descriptor);
            }
        }
        if (directory.stream == nullptr) {
            const int error = errno;
            // The root is exempt from leniency: the caller named it, so an unreadable root must be
            // a Failure and not look like an empty folder.
            if (folder != root && (error == EACCES || error == EPERM)) {
                discovery.failures.push_back("folder left out, permission denied: " +
                                             folder.string());
                continue;
            }
            if (folder != root && (error == ENOENT || error == ENOTDIR || error == ELOOP)) {
                continue; // removed or replaced since its parent was listed
            }
            return Failure{"could not read folder: " + folder.string() + ": " + systemText(error)};
        }
        while (true) {
            // readdir returns null both at the end and on an error, and leaves errno alone at the
            // end. Clearing it before each call is what tells the two apart, since the work on the
            // previous entry may have set it.
            errno = 0;
            const dirent* entry = ::readdir(directory.stream);
            if (entry == nullptr) {
                if (errno != 0) {
                    return Failure{"could not read folder: " + folder.string() + ": " +
                                   systemText(errno)};
                }
                break;
            }
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") {
                continue;
            }
            // Asked per entry, so a very large folder can be interrupted too. Photos gathered so
            // far stay in the result.
            if (isCancelled(options)) {
                discovery.cancelled = true;
                return success();
            }
            int error = 0;
            const EntryKind kind = kindOf(*entry, ::dirfd(directory.stream), error);
            if (error == ENOENT) {
                continue;
            }
            if (error != 0) {
                const fs::path path = folder / fs::path(std::string(name));
                return Failure{"could not read folder entry: " + path.string() + ": " +
                               systemText(error)};
            }
            const bool isDirectory = kind == EntryKind::Directory;
            const fs::path path = folder / fs::path(std::string(name));
            // The extension test needs no disk access and runs before the exclusion test, which
            // costs a stat; entries that are neither folders nor photos stop here.
            const auto format = kind == EntryKind::Regular ? photoFormat(path) : std::nullopt;
            if (!isDirectory && !format) {
                continue;
            }
            // Every ancestor below the root was itself an entry that passed
            // this test (an excluded folder is never entered), and the root
            // and its ancestors were tested before the walk: testing the
            // entry alone equals testing its whole chain.
            if (!exclusions.empty() && exclusions.matches(path)) {
                continue;
            }
            // Comes after the exclusions so that an excluded entry is not reported. A folder
            // rejected here is not entered, which leaves out everything below it and keeps the
            // paths on the stack valid UTF-8, the root having been checked earlier.
            if (!cli::isValidUtf8(name)) {
                discovery.failures.push_back("name is not valid UTF-8: " +
                                             cli::escapedBytes(path.string()));
                continue;
            }
            if (isDirectory) {
                pending.push_back(path);
                continue;
            }
            // Runs between listing and stat, so a file removed by the callback is skipped like one
            // that vanished on its own.
            if (options.beforeInspection) {
                options.beforeInspection(path.string());
            }
            struct stat status {};
            if (::stat(path.c_str(), &status) != 0) {
                if (errno == ENOENT) {
                    continue; // removed since the folder was listed
                }
                return Failure{"could not stat regular photo: " + path.string()};
            }
            // The kind from the listing may be out of date by now; the fresh status is checked
            // again, and a name that no longer leads to a regular file stops the walk.
            auto photo = revision(path.string(), status, *format);
            if (!photo) {
                return photo.failure();
            }
            discovery.photos.push_back(photo.take());
        }
    }
    return success();
}

} // namespace

// Decides by suffix without opening the file. Folding just A-Z keeps the result independent of the
// locale: "IMG.CR2" gives ".cr2" and so Raw. A file named just ".jpg" has no extension by the path
// rules and yields nothing.
std::optional<PhotoFormat> photoFormat(const fs::path& path) {
    std::string extension = path.extension().string();
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    if (extension == ".arw" || extension == ".nef" || extension == ".cr2" || extension == ".cr3") {
        return PhotoFormat::Raw;
    }
    if (extension == ".jpg" || extension == ".jpeg") {
        return PhotoFormat::Jpeg;
    }
    return std::nullopt;
}

Result<SourcePhoto> inspectPhotoPath(const std::string& path) {
    const auto format = photoFormat(fs::path(path));
    if (!format) {
        return Failure{"unsupported photo extension: " + path};
    }
    return inspectFile(path, *format);
}

Result<PhotoDiscovery> discoverPhotos(const std::string& root, const DiscoveryOptions& options) {
    auto start = normalised(root);
    if (!start) {
        return start.failure();
    }
    auto exclusions = keptExclusions(options.excludedDirectories);
    if (!exclusions) {
        return exclusions.failure();
    }
    if (!cli::isValidUtf8(start->string())) {
        return Failure{"scan root is not valid UTF-8: " + cli::escapedBytes(start->string())};
    }
    PhotoDiscovery discovery;
    // A call cancelled in advance still reports a bad root or exclusion, as those were checked
    // above.
    if (isCancelled(options)) {
        discovery.cancelled = true;
        return discovery;
    }
    // An excluded root, or one below an excluded folder, is an empty result and not an error.
    if (exclusions->excludes(*start)) {
        return discovery;
    }
    struct stat status {};
    const bool exists = ::stat(start->c_str(), &status) == 0;
    if (exists && S_ISREG(status.st_mode)) {
        // A file named directly must have a supported extension or the call fails, while the walk
        // passes such files over silently.
        auto photo = inspectPhotoPath(start->string());
        if (!photo) {
            return photo.failure();
        }
        discovery.photos.push_back(photo.take());
        return discovery;
    }
    if (!exists || !S_ISDIR(status.st_mode)) {
        return Failure{"not a file or directory: " + root};
    }
    auto walked = walk(*start, options, *exclusions, discovery);
    if (!walked) {
        return walked.failure();
    }
    // Listing order is up to the file system and the stack takes the last folder found first;
    // sorting makes results repeatable, for a cancelled walk as well.
    std::sort(discovery.photos.begin(), discovery.photos.end(),
              [](const SourcePhoto& a, const SourcePhoto& b) { return a.path < b.path; });
    std::sort(discovery.failures.begin(), discovery.failures.end());
    return discovery;
}

// Drops the listed failures, so a caller that must know what was left out needs the overload with
// options.
Result<std::vector<SourcePhoto>> discoverPhotos(const std::string& root) {
    auto discovery = discoverPhotos(root, DiscoveryOptions{});
    if (!discovery) {
        return discovery.failure();
    }
    // The vector is a member of a local, not a local itself, so without the explicit move it would
    // be copied.
    return std::move(discovery->photos);
}

} // namespace zorvik
