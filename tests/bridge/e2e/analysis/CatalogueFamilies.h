#pragma once

#include <filesystem>
#include <span>
#include <string>

// The catalogue exports in families, for the tests that call them from
// several threads and processes at once on one catalogue, and for the host
// program (hosts/catalogue_caller.cpp) that calls them from a process of its
// own.
namespace zorvik::test::e2e {

// One family of catalogue exports: a call on `catalog` (made by the call
// when missing), "" when it did what it promises. The photos are those of
// `jpegCard`, a folder holding the portrait alone as P0001.jpg.
struct CatalogueFamily {
    const char* name;
    std::string (*call)(const std::filesystem::path& jpegCard,
                        const std::filesystem::path& catalog);
};

// Reading, scanning, analysing, clustering and removing, in that order.
std::span<const CatalogueFamily> catalogueFamilies();

// What a process that joins others on `catalog` does: reads it, calls
// `family`, removes the photo and reads the catalogue again. "" when each
// step worked, else the first step that did not, with what it got.
std::string callBesideOthers(const CatalogueFamily& family, const std::filesystem::path& jpegCard,
                             const std::filesystem::path& catalog);

} // namespace zorvik::test::e2e
