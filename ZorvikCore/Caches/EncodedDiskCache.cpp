/*
 * Keeps encoded payloads as verified files in one directory, with an in-memory index that is
 * rebuilt by a scan unless the manifest of an earlier read still matches. A read looks up the
 * key's digest, checks the file's identity and hash, decodes, then refreshes the entry's time. A
 * store fills a staging file, completes its header and renames it into place before older entries
 * of the key go. Once the directory is open, settle() carries sizes and evictions into the
 * statistics. A read then calls remember() to keep its index for the next one, whereas a store or
 * clear drops the manifest.
 */
#include "ZorvikCore/Caches/EncodedDiskCache.h"

#include "ZorvikCore/FileOperations/PinnedOperationFile.h"
#include "ZorvikCore/FileOperations/VerifiedFileIO.h"
#include "ZorvikCore/Foundation/SHA256.h"
#include "ZorvikCore/Foundation/SystemCallError.h"
#include "ZorvikCore/Platform/FileSystemCalls.h"
#include "ZorvikCore/Platform/UserFolders.h"
#include "ZorvikCore/Runtime/CancellationError.h"

#include <ctime>
#include <limits>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zorvik {

using namespace encodedcache;

namespace {

// The marker, one header and a one-byte payload.
constexpr std::int64_t smallestByteLimit = static_cast<std::int64_t>(markerSize + headerSize + 1);

std::int64_t systemWallClock() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

Digest keyDigest(const std::string& key) {
    if (key.empty() || key.size() > maximumKeyBytes) {
        throw EncodedDiskCacheError::limit();
    }
    return SHA256::digest(std::string_view(key)).bytes;
}

// SHA-256 of the `count` payload bytes after the header, 1 MiB at a time,
// checking for cancellation before every chunk.
Digest payloadHash(int descriptor, std::int64_t count, const std::stop_token& stop) {
    SHA256 hash;
    std::vector<std::uint8_t> chunk(
        static_cast<std::size_t>(std::min<std::int64_t>(count, hashChunk)));
    std::int64_t done = 0;
    while (done < count) {
        throwIfCancelled(stop);
        // The last chunk is cut to what remains: 2.5 MiB is read as 1, 1 and 0.5 MiB. A count of 0
        // skips the loop and gives the hash of no bytes.
        const auto size = static_cast<std::size_t>(std::min<std::int64_t>(count - done, hashChunk));
        const std::span<std::uint8_t> part(chunk.data(), size);
        readExactly(descriptor, headerSize + static_cast<std::uint64_t>(done), part);
        hash.update(part);
        done += static_cast<std::int64_t>(size);
    }
    return hash.finish().bytes;
}

int openEntry(int directory, const std::string& name) {
    for (;;) {
        // O_NOFOLLOW makes the open fail on a symbolic link, and O_NONBLOCK keeps it from hanging
        // if the name has become a FIFO. An open interrupted by a signal is retried; other errors
        // are thrown with their number.
        const int descriptor =
            ::openat(directory, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (descriptor >= 0) {
            return descriptor;
        }
        if (errno != EINTR) {
            throw EncodedDiskCacheError::io(errno);
        }
    }
}

} // namespace

EncodedDiskCache::EncodedDiskCache(Executor& base, std::string directory, std::int64_t byteLimit,
                                   std::int64_t entryLimit, std::int64_t maximumPayload,
                                   WallClock clock)
    : Actor(base), path_(std::move(directory)), byteLimit_(byteLimit), entryLimit_(entryLimit),
      maximumPayload_(maximumPayload), clock_(clock ? std::move(clock) : systemWallClock) {
    if (path_.empty() || path_.front() != '/' || byteLimit < 0 || entryLimit < 1 ||
        entryLimit > maximumEntryLimit || maximumPayload < 1 ||
        maximumPayload > maximumPayloadLimit) {
        throw std::invalid_argument("Invalid encoded disk cache configuration");
    }
    statistics_.byteLimit = byteLimit;
}

std::unique_ptr<EncodedDiskCache> EncodedDiskCache::makeApplicationCache(Executor& base,
                                                                         bool enabled) {
    if (!enabled) {
        return nullptr;
    }
    // The 64-bit operand is needed: 2 << 30 is 2,147,483,648, one more than a 32-bit int can hold.
    return std::make_unique<EncodedDiskCache>(base, userFolders::caches() + "/encoded-images-v1",
                                              std::int64_t{2} << 30, 4096, 64 << 20);
}

Task<std::uint64_t> EncodedDiskCache::token() {
    return perform([this] { return generation_; });
}

Task<EncodedDiskCacheStatistics> EncodedDiskCache::statistics() {
    return perform([this] { return statistics_; });
}

Task<std::optional<std::string>> EncodedDiskCache::lastFailure() {
    return perform([this] { return lastFailure_; });
}

Task<void> EncodedDiskCache::clear() {
    return perform([this] { clearNow(); });
}

std::int64_t EncodedDiskCache::now() const {
    return clock_();
}

void EncodedDiskCache::recordFailure(const std::exception_ptr& error) {
    lastFailure_ = encodedCacheFailureText(error);
    ++statistics_.failures;
}

// The directory's eviction count is moved, not copied: it is zeroed here, so settling the same
// directory again on an error path adds nothing twice. Sizes are overwritten with the index's
// current values.
void EncodedDiskCache::settle(CacheDirectory& directory) {
    statistics_.evictions += directory.evictions;
    directory.evictions = 0;
    statistics_.fileBytes = directory.contents().bytes;
    statistics_.entries = static_cast<std::int64_t>(directory.contents().items.size());
}

// Rebuilds the index from the names on disk and brings the directory back within its limits. A
// name that is gone by the time it is looked at is skipped. Payloads are not hashed here; that
// waits until a read asks for the entry, so an indexed item has a plausible header and size but
// may still hold bad bytes.
void EncodedDiskCache::scan(CacheDirectory& directory) {
    ++statistics_.directoryScans;
    Contents& index = directory.contents();
    index = Contents();
    const int folder = directory.directory().descriptor();
    for (const std::string& name : directory.names()) {
        if (name == markerName) {
            continue;
        }
        const auto identity = identityAt(folder, name);
        if (!identity) {
            continue;
        }
        if (identity->size < 0 ||
            identity->size > std::numeric_limits<std::int64_t>::max() - index.bytes) {
            throw EncodedDiskCacheError::limit();
        }
        // Every name but the marker counts, whatever it is.
        index.bytes += identity->size;
        const auto parsed = parseEntryName(name);
        if (!parsed || !identity->isPrivateFile()) {
            continue;
        }
        const FileDescriptor file(openEntry(folder, name));
        std::optional<EntryHeader> header;
        try {
            std::array<std::uint8_t, headerSize> bytes{};
            readExactly(file.get(), 0, bytes);
            header = EntryHeader::decode(bytes);
        } catch (const EncodedDiskCacheError&) {
            // Too short, or unreadable: not a valid header.
        }
        if (identityOf(file.get()) != *identity) {
            // The name was replaced between the two looks.
            throw EncodedDiskCacheError::unsafeDirectory();
        }
        // The header must name this directory's owner and repeat the id in the file name, so an
        // entry copied from another cache or renamed to a different id does not pass.
        const bool valid =
            header && header->owner == directory.owner() && header->entry == uuidBytes(parsed->id);
        const auto removeCorrupt = [&] {
            directory.removeName(name, *identity, true);
            index.bytes -= identity->size;
            ++statistics_.corruptions;
        };
        if (valid && parsed->staging) {
            // Left by an interrupted store.
            directory.removeName(name, *identity, true);
            index.bytes -= identity->size;
        } else if (valid) {
            const auto length = header->length;
            // The bound on the length comes first, so headerSize + length cannot wrap. A length of
            // 100 demands a file of exactly headerSize + 100 bytes; a shorter or longer one is
            // removed as corrupt.
            if (length >= 1 && length <= static_cast<std::uint64_t>(maximumPayload_) &&
                identity->size == static_cast<std::int64_t>(headerSize + length)) {
                const Item item{name, *identity, header->key, static_cast<std::int64_t>(length),
                                header->payloadDigest};
                index.items.insert_or_assign(name, item);
                const std::int64_t modified = identity->modifiedNanoseconds();
                index.latest = std::max(index.latest, modified);
                // Two files can carry the same key when a store stopped between its rename and the
                // removal of older entries. The newest modification time answers: with times 5 and
                // 9 the file at 9 wins in either listing order, and on a tie the one listed later
                // does. The other stays in items, so it still counts and can be evicted.
                const auto answering = index.byKey.find(item.key);
                if (answering == index.byKey.end() ||
                    index.items.at(answering->second).identity.modifiedNanoseconds() <= modified) {
                    index.byKey.insert_or_assign(item.key, name);
                }
            } else {
                removeCorrupt();
            }
        } else {
            const auto knownEntry = known_.find(name);
            if (knownEntry != known_.end() && knownEntry->second.sameObject(*identity)) {
                // One of this cache's own entries that went bad.
                removeCorrupt();
            }
            // Otherwise it is left alone: it counts, and is never evicted.
        }
    }
    // Foreign files count towards the bytes but are not in the index, so eviction may run out of
    // victims while the total is still over the limit. The break ends the loop in that case.
    while (index.bytes > byteLimit_ ||
           static_cast<std::int64_t>(index.items.size()) > entryLimit_) {
        const auto victim = directory.earliest();
        if (!victim) {
            break;
        }
        directory.remove(*victim, true);
        ++directory.evictions;
    }
    known_.clear();
    for (const auto& [name, item] : index.items) {
        known_.emplace(name, item.identity);
    }
    statistics_.fileBytes = index.bytes;
    statistics_.entries = static_cast<std::int64_t>(index.items.size());
}

// Keeps the index for the next read if the directory and marker are still as this operation saw
// them. The old manifest is dropped first, so each early return leaves the next read to scan.
void EncodedDiskCache::remember(CacheDirectory& directory) {
    manifest_.reset();
    if (!directory.rootBeforeRead) {
        return;
    }
    try {
        const int folder = directory.directory().descriptor();
        if (identityOf(folder) != *directory.rootBeforeRead ||
            identityOf(directory.markerDescriptor()) != directory.markerIdentity()) {
            return;
        }
        if (directory.touched) {
            // A newer marker time tells other processes (and other caches on
            // this directory) that the recency order changed: their manifests
            // stop matching and they scan again.
            const timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
            if (::futimens(directory.markerDescriptor(), times) != 0) {
                return;
            }
        }
        // The marker's identity is read again here because futimens has just changed its time; the
        // identity from before would not match at the next open.
        manifest_ = Manifest{*directory.rootBeforeRead, identityOf(directory.markerDescriptor()),
                             directory.owner(), directory.sharedContents()};
    } catch (const EncodedDiskCacheError&) {
        manifest_.reset();
    }
}

bool EncodedDiskCache::readNow(const std::string& key, const Decoder& decode,
                               const std::stop_token& stop) {
    std::unique_ptr<CacheDirectory> directory;
    try {
        throwIfCancelled(stop);
        const Digest digest = keyDigest(key);
        directory = CacheDirectory::open(path_, false, manifest_);
        if (!directory) {
            statistics_.fileBytes = 0;
            statistics_.entries = 0;
            known_.clear();
            manifest_.reset();
            ++statistics_.misses;
            return false;
        }
        if (!directory->indexReused()) {
            scan(*directory);
        }
        // Taken after the scan, whose removals may change the directory. remember() compares
        // against this value, so a change made by others from here on prevents the index from
        // being kept.
        directory->rootBeforeRead = identityOf(directory->directory().descriptor());
        Contents& index = directory->contents();
        const auto answering = index.byKey.find(digest);
        const auto found = answering == index.byKey.end() ? index.items.end()
                                                          : index.items.find(answering->second);
        if (found == index.items.end()) {
            ++statistics_.misses;
            settle(*directory);
            remember(*directory);
            return false;
        }
        const Item item = found->second;
        EncodedCacheReader reader(
            FileDescriptor(openEntry(directory->directory().descriptor(), item.name)),
            item.payloadBytes);
        try {
            // The order matters: || stops at the first failure, so the decoder runs only after the
            // identity and the payload hash have both matched.
            if (identityOf(reader.descriptor()) != item.identity ||
                payloadHash(reader.descriptor(), item.payloadBytes, stop) != item.payloadDigest ||
                !decode(reader)) {
                throw EncodedDiskCacheError::invalidPayload();
            }
            throwIfCancelled(stop);
            if (identityOf(reader.descriptor()) != item.identity) {
                // Changed while it was decoded.
                throw EncodedDiskCacheError::invalidPayload();
            }
            directory->touch(&item.name, reader.descriptor(), now());
        } catch (const CancellationError&) {
            // Cancellation says nothing about the entry, so it is passed to the outer handler,
            // which counts a failure and a miss, and skips the removal below. This includes a
            // CancellationError thrown by the decoder.
            throw CancellationError();
        } catch (...) {
            // The entry is corrupt: whatever failed, it goes, and the index
            // is not remembered.
            directory->rootBeforeRead.reset();
            // The miss is counted after remove(). If remove() throws, the outer handler counts it
            // instead, so one read adds one miss either way.
            ++statistics_.corruptions;
            directory->remove(item, false);
            ++statistics_.misses;
            settle(*directory);
            remember(*directory);
            return false;
        }
        ++statistics_.hits;
        settle(*directory);
        remember(*directory);
        return true;
    } catch (...) {
        recordFailure(std::current_exception());
        ++statistics_.misses;
        if (directory) {
            settle(*directory);
            remember(*directory);
        }
        return false;
    }
}

bool EncodedDiskCache::storeNow(const std::string& key, std::uint64_t token, const Encoder& encode,
                                const std::stop_token& stop) {
    // If a caller took token 3 and a clear has since made the generation 4, its result may be
    // stale and is refused before the directory is opened.
    if (token != generation_) {
        return false;
    }
    std::unique_ptr<CacheDirectory> directory;
    try {
        throwIfCancelled(stop);
        if (byteLimit_ < smallestByteLimit) {
            throw EncodedDiskCacheError::limit();
        }
        const Digest digest = keyDigest(key);
        directory = CacheDirectory::open(path_, true, std::nullopt);
        // A store changes the directory, so the manifest of an earlier read no longer describes
        // it. The next read scans afresh.
        manifest_.reset();
        storeSteps(*directory, digest, encode, stop);
        settle(*directory);
        return true;
    } catch (...) {
        recordFailure(std::current_exception());
        manifest_.reset();
        if (directory) {
            settle(*directory);
        }
        return false;
    }
}

// Runs a store in an order that leaves the previous entry of the key in place until the new one is
// complete, synced and renamed. An error before the rename throws out with that entry still there,
// unless making room evicted it.
void EncodedDiskCache::storeSteps(CacheDirectory& directory, const Digest& digest,
                                  const Encoder& encode, const std::stop_token& stop) {
    scan(directory);
    const UUID entryID = UUID::random();
    const std::string stagingName = stagingFileName(entryID);
    const std::string entryName = entryFileName(entryID);
    directory.reserve(0, byteLimit_, entryLimit_);

    const PinnedOperationFile staging =
        VerifiedFileIO::createStaging(directory.directory(), stagingName);
    const FileIdentity stagingIdentity = identityOf(staging.descriptor());
    EncodedCacheWriter writer(
        staging.descriptor(), maximumPayload_,
        [this, &directory](std::int64_t payload) {
            directory.reserve(payload, byteLimit_, entryLimit_);
        },
        stop);
    // Whatever happens from here, the writer is closed and the staging name
    // removed (after a successful rename nothing is left under it).
    struct Cleanup {
        CacheDirectory& directory;
        EncodedCacheWriter& writer;
        const std::string& name;
        const FileIdentity& identity;
        // cleanup is declared last, so it is destroyed first, while the writer, the names and the
        // open staging file still exist. Closing the writer a second time is harmless. Exceptions
        // are swallowed because one leaving a destructor would end the process.
        ~Cleanup() {
            writer.close();
            try {
                directory.removeName(name, identity, false);
            } catch (...) {
                // The next scan removes a staging file it can prove.
            }
        }
    } cleanup{directory, writer, stagingName, stagingIdentity};

    // The length and digest are still unknown, but owner and entry id are already right. That is
    // enough for a later scan to recognise the staging file as the cache's own and remove it if
    // this store is interrupted after the header is written.
    EntryHeader header{directory.owner(), digest, uuidBytes(entryID), 0, {}};
    writeAll(staging.descriptor(), 0, header.encode());
    encode(writer);
    // Closing before hashing waits for a write in progress and refuses later ones, so a thread the
    // encoder left running cannot change the payload through the writer. The kept failure is
    // rethrown even if the encoder swallowed it.
    const EncodedCacheWriter::Closed closed = writer.close();
    if (closed.failure) {
        std::rethrow_exception(closed.failure);
    }
    throwIfCancelled(stop);
    if (closed.length < 1) {
        throw EncodedDiskCacheError::invalidPayload();
    }
    // The digest describes the bytes on disk, not what the encoder meant.
    header.length = static_cast<std::uint64_t>(closed.length);
    header.payloadDigest = payloadHash(staging.descriptor(), closed.length, stop);
    writeAll(staging.descriptor(), 0, header.encode());
    directory.touch(nullptr, staging.descriptor(), now());
    // The finished header, payload and time are synced before the rename, so the final name is not
    // given to a file whose contents have yet to be flushed.
    syncFile(staging.descriptor());
    try {
        renameNoReplace(directory.directory().descriptor(), stagingName,
                        directory.directory().descriptor(), entryName);
    } catch (const SystemCallError& error) {
        throw EncodedDiskCacheError::io(error.code());
    }

    Contents& index = directory.contents();
    // Matches are copied out first, so that remove() does not alter the index while the loop walks
    // it. There may be several, since duplicates of a key can survive an interrupted store.
    std::vector<Item> older;
    for (const auto& [name, item] : index.items) {
        if (item.key == digest) {
            older.push_back(item);
        }
    }
    for (const Item& item : older) {
        directory.remove(item, true);
    }
    // Read after the header, time and name are final: later reads compare the file with this
    // identity, and one taken earlier could make a good entry look changed.
    const FileIdentity identity = identityOf(staging.descriptor());
    index.items.insert_or_assign(
        entryName, Item{entryName, identity, digest, closed.length, header.payloadDigest});
    index.byKey.insert_or_assign(digest, entryName);
    index.bytes += identity.size;
    known_.insert_or_assign(entryName, identity);
    // Syncing the directory makes the new name and the removals durable; syncing the file alone
    // covers its contents.
    syncFile(directory.directory().descriptor());
}

// The generation advances before any file work, so tokens handed out earlier are void even if the
// clear then fails. The scan finds what may be deleted: indexed entries go, while foreign files
// stay and still count in fileBytes. The items are copied because remove() changes the index. A
// failure is counted, but its text is not recorded.
void EncodedDiskCache::clearNow() {
    ++generation_;
    manifest_.reset();
    std::unique_ptr<CacheDirectory> directory;
    try {
        directory = CacheDirectory::open(path_, false, std::nullopt);
        if (!directory) {
            statistics_.fileBytes = 0;
            statistics_.entries = 0;
            known_.clear();
            return;
        }
        scan(*directory);
        std::vector<Item> items;
        for (const auto& [name, item] : directory->contents().items) {
            items.push_back(item);
        }
        for (const Item& item : items) {
            directory->remove(item, true);
        }
        syncFile(directory->directory().descriptor());
        known_.clear();
        settle(*directory);
    } catch (...) {
        ++statistics_.failures;
        if (directory) {
            settle(*directory);
        }
    }
}

} // namespace zorvik
