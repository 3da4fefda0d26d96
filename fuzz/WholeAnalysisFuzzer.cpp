// Fuzz target of the whole analysis of one photo, the path a scan takes from
// the file's bytes to its stored row: the file read, LibRaw's container and
// preview (bytes not starting with a JPEG start marker are taken for a RAW
// file), the JPEG metadata and EXIF, TurboJPEG and Little CMS, the measures,
// the catalogue write and the row's JSON. TurboJPEG, lcms2 and LibRaw read
// the hostile bytes in the program's own process, so they are driven here
// too (uninstrumented, but under the address sanitizer's allocator).
#include "fuzz/FuzzSink.h"
#include "native/core/engine/engine.h"
#include "native/index/catalog/catalog.h"
#include "native/index/catalog/catalog_json.h"

#include <cstdio>
#include <fstream>
#include <sqlite3.h>
#include <string>
#include <unistd.h>

namespace {

// One file per process, rewritten for every input: the analysis reads paths.
std::string photoPath(bool jpeg) {
    static const std::string base = "/tmp/zorvik-fuzz-" + std::to_string(::getpid());
    return base + (jpeg ? ".jpg" : ".ARW");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const bool jpeg = size >= 2 && data[0] == 0xff && data[1] == 0xd8;
    const std::string path = photoPath(jpeg);
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    auto photo = zorvik::inspectPhotoPath(path);
    if (!photo) {
        zorvik::fuzz::consume(photo.error());
        std::remove(path.c_str());
        return 0;
    }
    const auto analysis = zorvik::analyzePhoto(*photo, zorvik::EngineOptions{});
    // One catalogue in memory for the process, emptied for every input.
    static auto catalog = zorvik::Catalog::open(":memory:");
    if (!catalog) {
        zorvik::fuzz::consume(catalog.error());
        std::remove(path.c_str());
        return 0;
    }
    sqlite3_exec(catalog->connection(), "DELETE FROM photos", nullptr, nullptr, nullptr);
    const auto stored = zorvik::storePhotoAnalysis(*photo, analysis, *catalog);
    zorvik::fuzz::consume(stored ? std::string() : stored.error());
    auto row = catalog->getPhoto(path);
    if (row && row->has_value()) {
        std::string json;
        zorvik::appendPhotoJson(json, **row);
        zorvik::fuzz::consume(json);
        zorvik::fuzz::consume((*row)->analysisError);
        zorvik::fuzz::consume((*row)->rawExposureError);
    }
    std::remove(path.c_str()); // nothing left in /tmp by the corpus runs of `make test`
    return 0;
}
