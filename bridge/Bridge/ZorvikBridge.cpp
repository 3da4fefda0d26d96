// The catalogue and scan exports of ZorvikBridge.h. Every export works on its
// own copies and its own catalogue connection; no failure, not even memory
// exhaustion, crosses the C boundary as an exception.
#include "Bridge/ZorvikBridge.h"

#include "native/core/c_boundary.h"
#include "native/core/scan_request.h"
#include "native/index/catalog/catalog.h"
#include "native/index/catalog/catalog_json.h"

#include <cstdlib>
#include <exception>
#include <new>
#include <string>

namespace {

// The message of an exception that must not cross the C boundary (memory
// exhaustion while a reply grows, as a rule).
std::string exceptionMessage(const std::exception& error) {
    if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) {
        return "out of memory";
    }
    return error.what();
}

} // namespace

extern "C" {

ZORVIK_EXPORT void zorvik_free(void* pointer) {
    std::free(pointer);
}

ZORVIK_EXPORT char* zorvik_catalog_json(const char* catalog_path) {
    if (catalog_path == nullptr) {
        return zorvik::copyErrorJson("database path missing");
    }
    try {
        // Written straight into the buffer handed back: a large catalogue's
        // reply is tens of megabytes, not to be built and then copied.
        struct Reply final : zorvik::CatalogJsonSink {
            zorvik::MallocText text;
            void expect(std::size_t bytes) override { text.reserve(bytes); }
            void write(std::string_view part) override { text.append(part); }
        } reply;
        auto written = zorvik::writeCatalogJson(std::string(catalog_path), reply);
        if (!written) {
            return zorvik::copyErrorJson(written.error());
        }
        return reply.text.release();
    } catch (const std::exception& error) {
        return zorvik::copyErrorJson(exceptionMessage(error));
    }
}

ZORVIK_EXPORT char* zorvik_remove_photo(const char* catalog_path, const char* photo_path) {
    if (catalog_path == nullptr || photo_path == nullptr) {
        return zorvik::copyString("catalog or photo path missing");
    }
    try {
        auto catalog = zorvik::Catalog::open(std::string(catalog_path));
        if (!catalog) {
            return zorvik::copyString(catalog.error());
        }
        auto removed = catalog->removePhoto(std::string(photo_path));
        return zorvik::copyString(removed ? std::string() : removed.error());
    } catch (const std::exception& error) {
        return zorvik::copyString(exceptionMessage(error));
    }
}

ZORVIK_EXPORT ZorvikScanRequest* zorvik_scan_request_create(void) {
    return new (std::nothrow) ZorvikScanRequest();
}

ZORVIK_EXPORT void zorvik_scan_request_cancel(ZorvikScanRequest* request) {
    if (request != nullptr) {
        request->cancelled.store(true, std::memory_order_seq_cst);
    }
}

ZORVIK_EXPORT void zorvik_scan_request_free(ZorvikScanRequest* request) {
    delete request;
}

} // extern "C"
