#pragma once

#include <cstdint>
#include <string>

// The previous generation kept a search cache beside each of its catalogues
// in the storage folder: an SQLite database "<catalogue>.siglip2-embeddings
// .sqlite" with its "-wal" and "-shm" files. Nothing reads them any more;
// every start deletes them before the legacy import runs. The catalogues and
// their decisions files are left alone.
namespace zorvik::LegacySearchCache {

inline constexpr const char* cacheSuffix = ".siglip2-embeddings.sqlite";

// Deletes the search cache files of every catalogue of `directory` (a
// regular file named like a catalogue, LegacyCatalogName.h, a NUL in its
// folder path allowed), taking the entries in listing order and, per
// catalogue, the database, "-wal" and "-shm" in that order. Only regular
// files are deleted; a link or folder of such a name is left alone. Answers
// the number of files deleted; 0 when nothing exists at `directory`.
// Synchronous: blocks on the file system.
//
// Throws SystemCallError when the folder cannot be listed, an item's type
// cannot be read for another reason than its absence, or a file cannot be
// deleted; the removal stops there (files deleted before stay deleted).
std::int64_t remove(const std::string& directory);

} // namespace zorvik::LegacySearchCache
