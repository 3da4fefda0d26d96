#pragma once

#include "native/core/result.h"
#include "native/index/catalog/catalog_types.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace zorvik {

// Appends one photo of the catalogue JSON (see zorvik_catalog_json in
// ZorvikBridge.h for the keys and their order).
void appendPhotoJson(std::string& out, const PhotoListing& photo);
void appendPhotoJson(std::string& out, const PhotoRecord& record);

// The whole catalogue at `path` as JSON, {"total":N,"photos":[...]} in
// capture-time, then path order, read from one statement. The total and the
// rows are read inside one read transaction, so a commit of another
// connection meanwhile can neither list a photo twice nor skip one, and the
// total matches the rows. Failure: the message of opening, of the statistics
// or of the read. `afterPage`, when set, runs after every kCatalogJsonPage
// rows read and once at the end with the number of rows read so far (tests
// use it to commit from another connection mid-way).
inline constexpr std::uint64_t kCatalogJsonPage = 1000;
Result<std::string> catalogJson(const std::string& path,
                                const std::function<void(std::uint64_t)>& afterPage = {});

// Where writeCatalogJson puts the reply: `expect` once, with the number of
// bytes of the whole reply, before any text; then the text in order, in
// pieces.
class CatalogJsonSink {
public:
    virtual ~CatalogJsonSink() = default;
    virtual void expect(std::size_t bytes) = 0;
    virtual void write(std::string_view text) = 0;
};

// catalogJson's reply, written to `sink` in pieces, so that a large
// catalogue is never held twice. On failure the sink holds a part of the
// reply, to be thrown away.
Status writeCatalogJson(const std::string& path, CatalogJsonSink& sink,
                        const std::function<void(std::uint64_t)>& afterPage = {});

} // namespace zorvik
