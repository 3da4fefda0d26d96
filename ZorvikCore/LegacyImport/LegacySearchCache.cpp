/*
 * Walks one listing of the storage folder, taken before the first deletion, and builds each cache
 * path from the path of a catalogue entry in it. A cache whose catalogue is gone is therefore
 * never looked for and stays.
 */
#include "ZorvikCore/LegacyImport/LegacySearchCache.h"

#include "ZorvikCore/LegacyImport/LegacyCatalogName.h"
#include "ZorvikCore/LegacyImport/LegacyFiles.h"

#include <array>
#include <string_view>

namespace zorvik::LegacySearchCache {

namespace {

bool isRegularFile(const std::string& path) {
    return legacyFiles::itemType(path) == legacyFiles::ItemType::regularFile;
}

} // namespace

std::int64_t remove(const std::string& directory) {
    const auto entries = legacyFiles::list(directory, false);
    if (!entries) {
        return 0;
    }
    constexpr std::array<std::string_view, 3> companions = {"", "-wal", "-shm"};
    std::int64_t removed = 0;
    for (const auto& entry : *entries) {
        if (!legacyCatalogName::folderPath(entry.name, true) || !isRegularFile(entry.path)) {
            continue;
        }
        for (const auto companion : companions) {
            const std::string path = entry.path + cacheSuffix + std::string(companion);
            // The three names are tested independently, so a leftover "-wal" goes even when its
            // database is already missing, and absent names are not counted.
            if (isRegularFile(path)) {
                legacyFiles::removeFile(path);
                ++removed;
            }
        }
    }
    return removed;
}

} // namespace zorvik::LegacySearchCache
