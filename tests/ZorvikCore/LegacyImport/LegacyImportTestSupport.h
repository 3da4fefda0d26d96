#pragma once

// Shared by the legacy import tests: a private home whose storage folder
// holds the real registry, photo folders of real JPEG and RAW files,
// catalogues written by the native library (a real scan, or the catalogue's
// own schema steps for older versions), and reading databases back.

#include "tests/ZorvikCore/Persistence/PersistenceTestSupport.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDirectory.h"

#include "ZorvikCore/LegacyImport/LegacyImportReport.h"
#include "ZorvikCore/Persistence/ProjectRegistryRepository.h"
#include "ZorvikCore/Persistence/ProjectRepository.h"
#include "ZorvikCore/Persistence/SQLRow.h"
#include "ZorvikCore/ProjectModel/PhotoAssetGroup.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zorvik::test {

namespace fs = std::filesystem;

// The catalogue file name of a photo folder: Base64 of the path, "/" -> "_".
std::string catalogFileName(const std::string& folder);

// A RAW file (an embedded-preview container) and a JPEG of one shot:
// "<folder>/<stem>.ARW" and "<folder>/<stem>.JPG". `seed` varies the pixels.
void writePhotoPair(const fs::path& folder, const std::string& stem, std::uint32_t seed);
// "<folder>/<stem>.xmp".
void writeSidecar(const fs::path& folder, const std::string& stem);

// A version-7 catalogue of `folder` made by the native library's scan.
void scanCatalog(const fs::path& catalogPath, const fs::path& folder);
// A catalogue at user version `version` (0 to 7) made by the catalogue's own
// first `version` schema steps, holding one photo row per path (at version
// 0 nothing but the user version, which stays 0; above 7 the steps stop at 7
// and the user version is then set).
void writeCatalog(const fs::path& catalogPath, int version, const std::vector<std::string>& paths);
// The catalogue's decisions file, "<catalog>.decisions.json".
void writeDecisions(const fs::path& catalogPath, const std::map<std::string, std::string>& words);

// A private home with the registry open in its storage folder
// ($XDG_DATA_HOME/Zorvik), and the import run over that folder.
class LegacyStorage {
public:
    LegacyStorage();

    const fs::path& storage() const { return storage_; }
    fs::path catalogPath(const std::string& folder) const {
        return storage_ / catalogFileName(folder);
    }
    fs::path projectFolder(const std::string& catalogName) const;
    const std::shared_ptr<ProjectRegistryRepository>& registry() const { return registry_; }

    LegacyImportReport migrate() const;
    // Closes and opens the registry again (as a new start does).
    void restart();

    // Registry rows: legacy origin -> project id.
    std::map<std::string, std::string> registeredOrigins() const;
    // The groups stored in the catalogue's project database, read through a
    // repository opened for the test.
    std::vector<PhotoAssetGroup> groups(const std::string& catalogName) const;
    // project_info's lifecycle, or empty without a row.
    std::string lifecycle(const std::string& catalogName) const;
    std::vector<SQLRow> query(const std::string& catalogName, const std::string& sql) const;

private:
    // Declared first: removed after the registry is closed.
    TemporaryHome home_;
    fs::path storage_;
    std::shared_ptr<ProjectRegistryRepository> registry_;
};

// The sqlite3 program's dump of a database.
std::string databaseDump(const fs::path& path);
// SHA-256 of a file's bytes, lower-case hexadecimal.
std::string fileDigest(const fs::path& path);

// Members by their file name (the last path component), for assertions.
const PhotoAssetMember* findMember(const std::vector<PhotoAssetGroup>& groups,
                                   const std::string& fileName);
const PhotoAssetGroup* groupOf(const std::vector<PhotoAssetGroup>& groups,
                               const std::string& fileName);

} // namespace zorvik::test
