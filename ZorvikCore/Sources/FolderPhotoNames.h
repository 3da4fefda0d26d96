#pragma once

#include "ZorvikCore/ProjectModel/PhotoAssetGroup.h"
#include "ZorvikCore/Sources/DiscoveredGroup.h"

#include <cstddef>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zorvik {

// The names of the photo files (RAW, JPEG, XMP sidecar) directly in one
// folder, by the pairing keys they can join (AssetGrouping::group): what a
// look at a few named files (AssetDiscovery::discoverNamed) needs to find the
// files pairing with them without listing a folder of tens of thousands.
//
// Made from a whole walk of the folder and kept up to date by its owner with
// every entry that changed since: a name missing here is a paired file that
// such a look misses, so an owner that cannot say what changed makes a new
// one from a new walk. A name held here whose file is gone costs one
// inspection, which then removes it.
//
// Thread-safe: every member locks.
class FolderPhotoNames {
public:
    explicit FolderPhotoNames(bool caseSensitive) : caseSensitive_(caseSensitive) {}
    FolderPhotoNames(const FolderPhotoNames&) = delete;
    FolderPhotoNames& operator=(const FolderPhotoNames&) = delete;

    // The names of the members directly in the walked folder (their relative
    // path is one component) of `groups`, a whole walk's photos.
    static std::shared_ptr<FolderPhotoNames> ofWalk(const std::vector<DiscoveredGroup>& groups,
                                                    bool caseSensitive);

    // The pairing keys a file named `name` of `kind` may belong to, appended
    // to `keys`: a RAW or JPEG file's stem; a sidecar's stem, and the stem's
    // own stem (a sidecar named after the whole file name, "A.ARW.xmp",
    // joins the group of "A.ARW"). In comparison form (NFC, lower-cased
    // unless `caseSensitive`).
    static void addPairingKeys(std::string_view name, AssetMemberKind kind, bool caseSensitive,
                               std::vector<std::string>& keys);

    bool caseSensitive() const noexcept { return caseSensitive_; }
    // A photo file named `name` of `kind` is in the folder.
    void add(std::string_view name, AssetMemberKind kind);
    // No file named `name` of `kind` is in the folder.
    void remove(std::string_view name, AssetMemberKind kind);
    // The names held under any of `keys`, in byte order, each once.
    std::vector<std::string> pairingWith(const std::vector<std::string>& keys) const;
    // How many names are held.
    std::size_t size() const;

private:
    // Set at construction.
    const bool caseSensitive_;

    mutable std::mutex mutex_;
    // Guarded by mutex_.
    std::unordered_map<std::string, std::set<std::string>> byKey_;
    std::size_t names_ = 0;
};

} // namespace zorvik
