#pragma once

#include "ZorvikCore/Platform/VolumeIdentity.h"

#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace zorvik {

// A volume identity provider for tests of volumes this machine cannot mount:
// folders at or below a chosen root report a chosen volume identity and case
// rule, and a volume can be taken out of the mounted list to play an
// unplugged disk. Everything else is answered by the fallback provider.
// Thread-safe: tests may change it while the code under test asks it.
class FakeVolumeIdentity final : public VolumeIdentityProvider {
public:
    explicit FakeVolumeIdentity(std::shared_ptr<const VolumeIdentityProvider> fallback =
                                    std::make_shared<SystemVolumeIdentity>());

    // Objects whose path (links resolved) is `root` or below it are on volume
    // `id`; the longest matching root wins. Assigning a root again replaces
    // its volume (a different disk mounted at the same place).
    void assign(const std::string& root, UUID id, bool caseSensitive = true);
    void unassign(const std::string& root);
    // Whether volume `id` is listed by mountedVolumes(). Assigned volumes
    // start mounted. Unmounting also hides a real volume of that identity.
    void setMounted(UUID id, bool mounted);

    UUID volumeID(int descriptor) const override;
    UUID volumeID(const std::string& path) const override;
    bool caseSensitive(int descriptor) const override;
    bool caseSensitive(const std::string& path) const override;
    std::vector<MountedVolume> mountedVolumes() const override;

private:
    struct Volume {
        std::string root;
        UUID id;
        bool caseSensitive = true;
    };
    std::optional<Volume> match(const std::string& resolvedPath) const;
    std::optional<Volume> matchDescriptor(int descriptor) const;

    const std::shared_ptr<const VolumeIdentityProvider> fallback_;
    mutable std::mutex mutex_;
    // Guarded by mutex_.
    std::vector<Volume> volumes_;
    std::set<UUID> unmounted_;
};

} // namespace zorvik
