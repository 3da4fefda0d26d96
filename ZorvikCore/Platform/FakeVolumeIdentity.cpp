/*
 * Overlays chosen identities and case rules on parts of the file system, and passes other queries
 * to the fallback provider. A query by path or descriptor is turned into a path, matched against
 * the assigned roots, and answered from the winning entry. The unmounted set filters only the
 * volume listing, so identity and case queries still answer for an unmounted volume. One mutex
 * guards both collections.
 */
#include "ZorvikCore/Platform/FakeVolumeIdentity.h"

#include "ZorvikCore/Platform/FileSystemCalls.h"
#include "ZorvikCore/Platform/Paths.h"

namespace zorvik {

FakeVolumeIdentity::FakeVolumeIdentity(std::shared_ptr<const VolumeIdentityProvider> fallback)
    : fallback_(std::move(fallback)) {}

void FakeVolumeIdentity::assign(const std::string& root, UUID id, bool caseSensitive) {
    const std::string resolved = paths::resolvingSymlinks(root);
    std::lock_guard lock(mutex_);
    // Erasing first keeps one entry per resolved root, so two matching roots in match() never tie
    // on length.
    std::erase_if(volumes_, [&](const Volume& v) { return v.root == resolved; });
    volumes_.push_back(Volume{resolved, id, caseSensitive});
}

void FakeVolumeIdentity::unassign(const std::string& root) {
    const std::string resolved = paths::resolvingSymlinks(root);
    std::lock_guard lock(mutex_);
    std::erase_if(volumes_, [&](const Volume& v) { return v.root == resolved; });
}

void FakeVolumeIdentity::setMounted(UUID id, bool mounted) {
    std::lock_guard lock(mutex_);
    if (mounted) {
        unmounted_.erase(id);
    } else {
        unmounted_.insert(id);
    }
}

std::optional<FakeVolumeIdentity::Volume>
FakeVolumeIdentity::match(const std::string& resolvedPath) const {
    std::lock_guard lock(mutex_);
    const Volume* best = nullptr;
    for (const auto& v : volumes_) {
        // A bare prefix is not enough: with root "/mnt/a", the path "/mnt/ab" has 'b' at index 6,
        // not '/', and stays outside. Root "/" already ends in the separator, so it skips that
        // check.
        const bool inside =
            resolvedPath == v.root ||
            (resolvedPath.size() > v.root.size() && resolvedPath.starts_with(v.root) &&
             (v.root == "/" || resolvedPath[v.root.size()] == '/'));
        if (inside && (best == nullptr || v.root.size() > best->root.size())) {
            best = &v;
        }
    }
    // Returns a copy because `best` points into volumes_, which another thread may change once the
    // lock is released.
    return best ? std::optional<Volume>(*best) : std::nullopt;
}

std::optional<FakeVolumeIdentity::Volume>
FakeVolumeIdentity::matchDescriptor(int descriptor) const {
    const auto path = descriptorPath(descriptor);
    return path ? match(*path) : std::nullopt;
}

UUID FakeVolumeIdentity::volumeID(int descriptor) const {
    if (const auto v = matchDescriptor(descriptor)) {
        return v->id;
    }
    return fallback_->volumeID(descriptor);
}

UUID FakeVolumeIdentity::volumeID(const std::string& path) const {
    if (const auto v = match(paths::resolvingSymlinks(path))) {
        // Like the real provider, a path that does not exist has no volume.
        (void)fallback_->volumeID(path);
        return v->id;
    }
    return fallback_->volumeID(path);
}

bool FakeVolumeIdentity::caseSensitive(int descriptor) const {
    if (const auto v = matchDescriptor(descriptor)) {
        return v->caseSensitive;
    }
    return fallback_->caseSensitive(descriptor);
}

bool FakeVolumeIdentity::caseSensitive(const std::string& path) const {
    if (const auto v = match(paths::resolvingSymlinks(path))) {
        return v->caseSensitive;
    }
    return fallback_->caseSensitive(path);
}

std::vector<MountedVolume> FakeVolumeIdentity::mountedVolumes() const {
    auto volumes = fallback_->mountedVolumes();
    std::lock_guard lock(mutex_);
    for (const auto& v : volumes_) {
        volumes.push_back(MountedVolume{v.id, v.root, "fake"});
    }
    // Runs after the assigned volumes are appended, so one pass hides both real and assigned
    // entries.
    std::erase_if(volumes,
                  [&](const MountedVolume& m) { return unmounted_.count(m.volumeID) != 0; });
    return volumes;
}

} // namespace zorvik
