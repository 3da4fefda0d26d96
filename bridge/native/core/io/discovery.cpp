#include "native/core/io/discovery.h"

#include <algorithm>
#include <sys/stat.h>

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
    if (!normal.has_filename() && normal != normal.root_path()) {
        normal = normal.parent_path();
    }
    return normal;
}

Result<SourcePhoto> inspectFile(const std::string& path, PhotoFormat format) {
    auto absolute = normalised(path);
    if (!absolute) {
        return absolute.failure();
    }
    const std::string normal = absolute->string();
    struct stat status {};
    if (::stat(normal.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0) {
        return Failure{"could not stat regular photo: " + normal};
    }
    const std::int64_t seconds = status.st_mtim.tv_sec;
    const std::int64_t nanoseconds = status.st_mtim.tv_nsec;
    if (nanoseconds < 0 || nanoseconds >= 1'000'000'000) {
        return Failure{"photo modification nanoseconds out of range: " + normal};
    }
    std::int64_t mtimeNs = 0;
    if (__builtin_mul_overflow(seconds, std::int64_t{1'000'000'000}, &mtimeNs) ||
        __builtin_add_overflow(mtimeNs, nanoseconds, &mtimeNs)) {
        return Failure{"photo modification time out of range: " + normal};
    }
    return SourcePhoto{normal, static_cast<std::uint64_t>(status.st_size), mtimeNs, format};
}

struct FileIdentity {
    dev_t device;
    ino_t inode;
};

// The kept exclusions: each weakly canonical, with its identity on disk when
// it exists.
struct Exclusions {
    std::vector<fs::path> paths;
    std::vector<std::optional<FileIdentity>> identities;

    bool empty() const { return paths.empty(); }

    // The path itself equals an exclusion element by element, or is the same
    // file on disk (an error of that test counts as different).
    bool matches(const fs::path& path) const {
        std::optional<FileIdentity> identity;
        struct stat status {};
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
        if (entry.empty() || !path.has_root_directory()) {
            return Failure{"excluded directory must be absolute"};
        }
        std::error_code error;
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
    return options.cancelled && options.cancelled();
}

Status walk(const fs::path& root, const DiscoveryOptions& options, const Exclusions& exclusions,
            PhotoDiscovery& discovery) {
    std::error_code error;
    fs::recursive_directory_iterator it(root, fs::directory_options::none, error);
    if (error) {
        return Failure{error.message()};
    }
    for (; it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (error) {
            return Failure{error.message()};
        }
        if (isCancelled(options)) {
            discovery.cancelled = true;
            return success();
        }
        const fs::directory_entry& entry = *it;
        // The walk never follows links; a link to a folder is not entered.
        if (entry.is_symlink(error) || error) {
            if (error) {
                return Failure{error.message()};
            }
            continue;
        }
        const bool isDirectory = entry.is_directory(error);
        if (error) {
            return Failure{error.message()};
        }
        const bool isRegular = !isDirectory && entry.is_regular_file(error);
        if (error) {
            return Failure{error.message()};
        }
        const auto format = isRegular ? photoFormat(entry.path()) : std::nullopt;
        // Every ancestor below the root was itself an entry that passed this
        // test (an excluded folder is never entered), and the root and its
        // ancestors were tested before the walk: testing the entry alone
        // equals testing its whole chain. Entries skipped anyway (neither a
        // folder nor a photo) are not tested.
        if ((isDirectory || format) && !exclusions.empty() && exclusions.matches(entry.path())) {
            if (isDirectory) {
                it.disable_recursion_pending();
            }
            continue;
        }
        if (!format) {
            continue;
        }
        auto photo = inspectFile(entry.path().string(), *format);
        if (!photo) {
            return photo.failure();
        }
        discovery.photos.push_back(photo.take());
    }
    if (error) {
        return Failure{error.message()};
    }
    return success();
}

} // namespace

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
    PhotoDiscovery discovery;
    if (isCancelled(options)) {
        discovery.cancelled = true;
        return discovery;
    }
    if (exclusions->excludes(*start)) {
        return discovery;
    }
    struct stat status {};
    const bool exists = ::stat(start->c_str(), &status) == 0;
    if (exists && S_ISREG(status.st_mode)) {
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
    std::sort(discovery.photos.begin(), discovery.photos.end(),
              [](const SourcePhoto& a, const SourcePhoto& b) { return a.path < b.path; });
    return discovery;
}

Result<std::vector<SourcePhoto>> discoverPhotos(const std::string& root) {
    auto discovery = discoverPhotos(root, DiscoveryOptions{});
    if (!discovery) {
        return discovery.failure();
    }
    return std::move(discovery->photos);
}

} // namespace zorvik
