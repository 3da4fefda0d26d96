#pragma once

#include "ZorvikApp/Engine/FocusAnalysis.h"
#include "ZorvikApp/Engine/PhotoAnalysisMetadata.h"
#include "ZorvikApp/Engine/ThumbnailBitmap.h"

#include "ZorvikCore/Caches/EncodedDiskCache.h"
#include "ZorvikCore/Foundation/JsonFwd.h"
#include "ZorvikCore/Runtime/Executor.h"
#include "ZorvikCore/Runtime/Task.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvik::app {

// Decoded previews and focus analyses kept across launches as "ZVIMGV01"
// payloads of the encoded disk cache (which owns the folder, the entry files,
// their integrity header, recency and eviction). One payload, all integers
// big-endian:
//
//   offset  length  field
//   0       8       magic "ZVIMGV01"
//   8       4       J, the envelope's length: 1 ... 1,048,576
//   12      8       A, the first image's length: > 0
//   20      8       B, the second image's length: 0 in a "preview" entry,
//                   > 0 in an "analysis" entry
//   28      J       envelope: UTF-8 JSON {"schema": 1, "kind": "preview" or
//                   "analysis", "sizes": [{"width", "height"} per image,
//                   each 1 ... 2048], "analysis": the PhotoAnalysisMetadata
//                   record (analysis entries only)}
//   28+J    A       first image, a PNG file
//   28+J+A  B       second image, a PNG file (analysis entries only)
//
// and nothing after it: the payload is exactly 28 + J + A + B bytes. A
// preview entry holds one bitmap; an analysis entry holds the clarity overlay
// and then the face mask. Every read checks every field, and the PNG images
// themselves (signature, IHDR first with the envelope's size and bit depth 8,
// a single image, no EXIF orientation other than 1); an entry failing any
// check is removed by the disk cache as corrupt and never reaches a view.
//
// Immutable and thread-safe: every operation hops onto the disk cache's
// strand for one read or store; encoding and decoding run there. Nothing
// throws to callers: a miss, a damaged entry or a refused store answers
// nothing or false.
class EncodedImageCache {
public:
    static constexpr std::string_view magic = "ZVIMGV01";
    static constexpr std::size_t headerSize = 28;
    static constexpr std::uint32_t maximumEnvelopeBytes = 1 << 20;
    static constexpr int maximumSide = 2048;
    static constexpr std::string_view previewKind = "preview";
    static constexpr std::string_view analysisKind = "analysis";

    struct Size {
        std::int64_t width = 0;
        std::int64_t height = 0;
        friend bool operator==(const Size&, const Size&) = default;
        Json toJson() const;
        static Size fromJson(const Json& json);
    };

    struct Envelope {
        std::int64_t schema = 1;
        std::string kind;
        std::vector<Size> sizes;
        std::optional<PhotoAnalysisMetadata> analysis;
        friend bool operator==(const Envelope&, const Envelope&) = default;
        Json toJson() const;
        static Envelope fromJson(const Json& json);
    };

    using Bitmap = std::shared_ptr<const ThumbnailBitmap>;

    struct Decoded {
        Envelope envelope;
        std::vector<Bitmap> bitmaps;
    };

    explicit EncodedImageCache(std::shared_ptr<EncodedDiskCache> storage);

    // A cache over `directory` (absolute) with the given byte limit, 4096
    // entries and 64 MiB per entry, its disk work on `base` (a lane of the
    // blocking pool). Touches no file.
    static std::shared_ptr<EncodedImageCache> make(Executor& base, std::string directory,
                                                   std::int64_t byteLimit);

    // The program's instance over "<caches>/encoded-images-v1" (2 GiB), or
    // absent when `enabled` is false: tests and tools never read or fill the
    // user's cache.
    static std::shared_ptr<EncodedImageCache> makeApplicationCache(Executor& base, bool enabled);

    // The process-wide instance the services' shared objects use: what
    // main() installed, else absent (no disk layer anywhere in the image
    // services, as in tests). REQUIRES: installShared is called at most once,
    // on the main thread, before any service is made.
    static const std::shared_ptr<EncodedImageCache>& shared();
    static void installShared(std::shared_ptr<EncodedImageCache> cache);

    EncodedDiskCache& storage() const { return *storage_; }

    // The preview bitmap under `key`, or nothing (no entry, a damaged entry,
    // an entry that carries an analysis record). Traced "Preview.DiskRead".
    Task<Bitmap> preview(std::string key) const;
    // Writes a preview entry; true when the disk cache stored it. `token`:
    // the disk cache's token read before the work that made the bitmap.
    // Traced "Preview.DiskWrite".
    Task<bool> storePreview(Bitmap bitmap, std::string key, std::uint64_t token) const;
    // The analysis under `key` (overlay, face mask, validated record, the
    // whole photo as its region), or nothing. Traced "Focus.DiskRead".
    Task<std::shared_ptr<const FocusAnalysis>> analysis(std::string key) const;
    // Writes an analysis entry after validating its record (an invalid
    // record answers false and touches no file). Traced "Focus.DiskWrite".
    Task<bool> storeAnalysis(std::shared_ptr<const FocusAnalysis> analysis, std::string key,
                             std::uint64_t token) const;

    // The entry format, for the cache's store and read and for tests.
    // encode throws EncodedDiskCacheError (invalidPayload: bitmap count or
    // size, a PNG that cannot be written; limit: an envelope above 1 MiB) or
    // whatever the writer throws. decode throws EncodedDiskCacheError
    // (invalidPayload), JsonDecodingError or BridgeError (an invalid record).
    static void encode(const std::vector<Bitmap>& bitmaps,
                       const std::optional<PhotoAnalysisMetadata>& metadata, std::string_view kind,
                       EncodedCacheWriter& writer);
    static Decoded decode(EncodedCacheReader& reader, std::string_view kind);
    // REQUIRES: the lengths fit their fields.
    static std::array<std::uint8_t, headerSize>
    envelopeHeader(std::uint32_t json, std::uint64_t first, std::uint64_t second);

private:
    // Set at construction.
    const std::shared_ptr<EncodedDiskCache> storage_;
};

} // namespace zorvik::app
