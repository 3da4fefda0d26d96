#pragma once

#include "ZorvikCore/Caches/EncodedCacheDirectory.h"
#include "ZorvikCore/Caches/EncodedCacheReader.h"
#include "ZorvikCore/Caches/EncodedCacheWriter.h"
#include "ZorvikCore/Caches/EncodedDiskCacheError.h"
#include "ZorvikCore/Runtime/Actor.h"
#include "ZorvikCore/Runtime/Task.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace zorvik {

struct EncodedDiskCacheStatistics {
    std::int64_t byteLimit = 0;
    // The directory's size as the latest operation left it (marker, entries
    // and foreign files); 0 when it did not exist.
    std::int64_t fileBytes = 0;
    std::int64_t entries = 0;
    std::uint64_t hits = 0;
    // Reads that returned nothing, for whatever reason.
    std::uint64_t misses = 0;
    // Entries removed to make room or to meet the limits.
    std::uint64_t evictions = 0;
    // Entries removed because they failed verification.
    std::uint64_t corruptions = 0;
    // Reads, stores and clears that ended in an error.
    std::uint64_t failures = 0;
    std::uint64_t directoryScans = 0;

    friend bool operator==(const EncodedDiskCacheStatistics&,
                           const EncodedDiskCacheStatistics&) = default;
};

// Opaque encoded payloads (preview and analysis entries, clarity records)
// under string keys, as files in one directory the cache owns (the layout is
// in EncodedCacheFormat.h). A payload that reaches a decoder is byte for byte
// the one stored under its key: every entry is checked (file identity and the
// SHA-256 of its payload) before the decoder sees it. The total size and the
// number of entries stay within limits by evicting the least recently used
// entries (recency is the file's modification time, so it survives
// restarts). A generation token lets a store be refused when the cache was
// cleared after the caller began the work whose result it stores.
//
// Nothing here throws to its callers: a failed or corrupt read is a miss, a
// refused store is false, and every outcome is counted; the text of the
// latest failure of a read or store is kept.
//
// Within the process the cache is an actor: read, store and clear run one at
// a time, each from start to end without suspending, and their decode and
// encode callbacks run synchronously on its strand (they must not call the
// cache). Because they do blocking file work there, build the cache over an
// executor meant for blocking work (a lane of the blocking pool). Between
// processes, and between several caches on one directory, an exclusive
// non-blocking flock on the owner marker admits one operation at a time; a
// second one fails at once ("busy") rather than wait. A store that finds the
// marker missing or broken rebuilds the directory first, its entries gone,
// under a flock of the directory itself (CacheDirectory::open).
//
// Cancellation: the calling task's stop token is checked at the start of a
// read or store, before each 1 MiB of hashing, in every writer call, and after
// decoding and encoding. A cancelled read or store is a failure, never a
// corruption: the entry stays.
class EncodedDiskCache final : public Actor {
public:
    static constexpr std::string_view markerMagic = "ZVKCOWN1";
    static constexpr std::string_view magic = "ZVKCENC1";
    static constexpr std::int64_t maximumEntryLimit = 8192;
    static constexpr std::int64_t maximumPayloadLimit = 256 << 20;

    // Nanoseconds since 1970; the recency clock's source.
    using WallClock = std::function<std::int64_t()>;

    // Touches no file: the first store creates the directory. REQUIRES (else
    // std::invalid_argument, a programming error): `directory` absolute,
    // byteLimit >= 0, entryLimit in 1 ... 8192, maximumPayload in 1 ... 256 MiB.
    // An empty clock reads the system's wall clock.
    EncodedDiskCache(Executor& base, std::string directory, std::int64_t byteLimit,
                     std::int64_t entryLimit, std::int64_t maximumPayload, WallClock clock = {});

    // The application's shared instance: "<caches>/encoded-images-v1" (the
    // user's cache folder for Zorvik, ZorvikCore/Platform/UserFolders.h),
    // 2 GiB, 4096 entries, 64 MiB per payload. Absent when `enabled` is
    // false: test programs and tools pass false explicitly so that they never
    // read or fill the user's cache.
    static std::unique_ptr<EncodedDiskCache> makeApplicationCache(Executor& base, bool enabled);

    const std::string& path() const { return path_; }

    // Read it before starting the work whose result will be stored, and pass
    // it to store().
    Task<std::uint64_t> token();
    Task<EncodedDiskCacheStatistics> statistics();
    Task<std::optional<std::string>> lastFailure();

    // The value `decode` makes of the payload stored under `key`, or nothing.
    // `decode` takes an EncodedCacheReader& and returns std::optional<V>;
    // returning nothing or throwing marks the entry corrupt (it is removed).
    // g++ 12: name a decoder whose captures own memory before awaiting this.
    template <class Decode>
    Task<std::invoke_result_t<Decode&, EncodedCacheReader&>> read(std::string key, Decode decode) {
        using Value = std::invoke_result_t<Decode&, EncodedCacheReader&>;
        static_assert(std::is_same_v<Value, std::optional<typename Value::value_type>>,
                      "a decoder returns a std::optional");
        co_await onStrand();
        const std::stop_token stop = co_await this_task::stopToken();
        Value value;
        auto adapter = [&value, &decode](EncodedCacheReader& reader) {
            value = decode(reader);
            return value.has_value();
        };
        if (!readNow(key, std::ref(adapter), stop)) {
            value.reset();
        }
        co_return value;
    }

    // Stores what `encode` writes through an EncodedCacheWriter under `key`,
    // replacing the entry of the same key. False, and nothing counted, when
    // `token` is not the current one; false after any failure (the encoder's
    // own errors included), with the failure counted and its text kept.
    template <class Encode>
    Task<bool> store(std::string key, std::uint64_t token, Encode encode) {
        co_await onStrand();
        const std::stop_token stop = co_await this_task::stopToken();
        co_return storeNow(key, token, std::ref(encode), stop);
    }

    // Advances the token and removes every entry (foreign and unproven files
    // stay).
    Task<void> clear();

private:
    using Decoder = std::function<bool(EncodedCacheReader&)>;
    using Encoder = std::function<void(EncodedCacheWriter&)>;

    // On the strand only, all of these.
    bool readNow(const std::string& key, const Decoder& decode, const std::stop_token& stop);
    bool storeNow(const std::string& key, std::uint64_t token, const Encoder& encode,
                  const std::stop_token& stop);
    void clearNow();
    void storeSteps(encodedcache::CacheDirectory& directory, const encodedcache::Digest& digest,
                    const Encoder& encode, const std::stop_token& stop);
    void scan(encodedcache::CacheDirectory& directory);
    void remember(encodedcache::CacheDirectory& directory);
    // Takes the directory's evictions and sizes at the end of an operation.
    void settle(encodedcache::CacheDirectory& directory);
    void recordFailure(const std::exception_ptr& error);
    std::int64_t now() const;

    // Set at construction.
    const std::string path_;
    const std::int64_t byteLimit_;
    const std::int64_t entryLimit_;
    const std::int64_t maximumPayload_;
    const WallClock clock_;

    // On the strand only.
    std::uint64_t generation_ = 0;
    EncodedDiskCacheStatistics statistics_;
    std::optional<std::string> lastFailure_;
    // Entries this instance found valid at its last scan or stored since: a
    // file whose header went bad is removed as corrupt only if it is one of
    // these (same device, inode and birth time).
    std::map<std::string, encodedcache::FileIdentity> known_;
    std::optional<encodedcache::Manifest> manifest_;
};

} // namespace zorvik
