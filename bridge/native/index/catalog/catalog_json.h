#pragma once

#include "native/core/result.h"
#include "native/index/catalog/catalog_types.h"

#include <cstdint>
#include <functional>
#include <string>

namespace zorvik {

// Appends one photo of the catalogue JSON (see zorvik_catalog_json in
// ZorvikBridge.h for the keys and their order).
void appendPhotoJson(std::string& out, const PhotoRecord& record);

// The whole catalogue at `path` as JSON, {"total":N,"photos":[...]}, stepped
// from one ordered statement. The total and the rows are read inside one read
// transaction, so a commit of another connection meanwhile can neither list a
// photo twice nor skip one, and the total matches the rows. Failure: the
// message of opening, of the statistics or of the read. `afterPage`, when
// set, runs after every kCatalogJsonPage rows and once at the end with the
// number of rows written so far (tests use it to commit from another
// connection mid-way).
inline constexpr std::uint64_t kCatalogJsonPage = 1000;
Result<std::string> catalogJson(const std::string& path,
                                const std::function<void(std::uint64_t)>& afterPage = {});

} // namespace zorvik
