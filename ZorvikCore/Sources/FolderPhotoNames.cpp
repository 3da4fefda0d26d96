/*
 * Keeps an index from pairing key to the file names that could join a group under that key. ofWalk
 * fills it from a walk's groups, add and remove keep it current, and pairingWith reads it for keys
 * the caller supplies. add and remove both derive their keys through addPairingKeys, so a removal
 * must give the same name and kind as the addition did.
 */
#include "ZorvikCore/Sources/FolderPhotoNames.h"

#include "ZorvikCore/Foundation/UnicodeText.h"
#include "ZorvikCore/Sources/SourcePaths.h"

#include <algorithm>
#include <memory>

namespace zorvik {

std::shared_ptr<FolderPhotoNames>
FolderPhotoNames::ofWalk(const std::vector<DiscoveredGroup>& groups, bool caseSensitive) {
    auto names = std::make_shared<FolderPhotoNames>(caseSensitive);
    for (const DiscoveredGroup& group : groups) {
        for (const DiscoveredMember& member : group.members) {
            // A slash means the file lies in a subfolder, which this index does not cover.
            if (member.relativePath.find('/') == std::string::npos) {
                names->add(member.relativePath, member.kind);
            }
        }
    }
    return names;
}

void FolderPhotoNames::addPairingKeys(std::string_view name, AssetMemberKind kind,
                                      bool caseSensitive, std::vector<std::string>& keys) {
    std::string stem = unicode::comparisonKey(SourcePaths::deletingExtension(name), caseSensitive);
    if (kind == AssetMemberKind::sidecar) {
        // Equal sizes mean there was no second extension to remove: A.xmp yields one key, while
        // A.ARW.xmp yields two.
        if (const std::string_view inner = SourcePaths::deletingExtension(stem);
            inner.size() != stem.size()) {
            keys.emplace_back(inner);
        }
    }
    keys.push_back(std::move(stem));
}

void FolderPhotoNames::add(std::string_view name, AssetMemberKind kind) {
    std::vector<std::string> keys;
    addPairingKeys(name, kind, caseSensitive_, keys);
    const std::lock_guard lock(mutex_);
    bool added = false;
    for (std::string& key : keys) {
        // emplace stands left of || so that it runs for each key. The flag makes a name stored
        // under two keys count once, and a repeated add count nothing.
        added = byKey_[std::move(key)].emplace(name).second || added;
    }
    names_ += added ? 1 : 0;
}

void FolderPhotoNames::remove(std::string_view name, AssetMemberKind kind) {
    std::vector<std::string> keys;
    addPairingKeys(name, kind, caseSensitive_, keys);
    const std::lock_guard lock(mutex_);
    bool removed = false;
    for (const std::string& key : keys) {
        const auto held = byKey_.find(key);
        if (held == byKey_.end()) {
            continue;
        }
        if (const auto at = held->second.find(std::string(name)); at != held->second.end()) {
            held->second.erase(at);
            removed = true;
        }
        // Dropping empty sets keeps byKey_ from filling up with keys that no file uses.
        if (held->second.empty()) {
            byKey_.erase(held);
        }
    }
    names_ -= removed ? 1 : 0;
}

std::vector<std::string> FolderPhotoNames::pairingWith(const std::vector<std::string>& keys) const {
    std::vector<std::string> names;
    {
        const std::lock_guard lock(mutex_);
        for (const std::string& key : keys) {
            if (const auto held = byKey_.find(key); held != byKey_.end()) {
                names.insert(names.end(), held->second.begin(), held->second.end());
            }
        }
    }
    // A sidecar held under two requested keys was copied twice. unique drops only neighbouring
    // duplicates, so the sort must come first.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

std::size_t FolderPhotoNames::size() const {
    const std::lock_guard lock(mutex_);
    return names_;
}

} // namespace zorvik
