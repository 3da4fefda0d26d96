#pragma once

#include "ZorvikApp/Engine/ContentReadLease.h"
#include "ZorvikApp/Engine/NativeFocusRequest.h"
#include "ZorvikApp/Engine/SourceInput.h"
#include "ZorvikApp/Engine/SourceProofCache.h"
#include "ZorvikApp/Engine/ThumbnailBitmap.h"
#include "ZorvikApp/Images/PreparedImageInput.h"
#include "ZorvikApp/Images/PurgeableRGBBitmap.h"
#include "ZorvikApp/Images/SharedImageRequests.h"
#include "ZorvikApp/Images/ThumbnailSlots.h"

#include "ZorvikCore/Caches/AssetReadRequest.h"
#include "ZorvikCore/Caches/MemoryCacheStatistics.h"
#include "ZorvikCore/Caches/MemoryResourceCache.h"
#include "ZorvikCore/Runtime/Actor.h"
#include "ZorvikCore/Runtime/Task.h"

#include <QImage>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zorvik::app {

// The full-resolution display image of one photo, for the detail view once
// it zooms beyond the fit scale. The road of the thumbnail service without a
// disk layer, with a memory cache of one image, and with two gates: a light
// slot for the bookkeeping and the single heavy slot for freezing and
// decoding, so one full image decodes at a time. The focus analyses have a
// heavy slot of their own: a full image asked for at 100 % on a photo just
// stepped to never waits behind the analysis of that photo and of its
// neighbours. The validation before publication waits in the light gate's
// lane of completing work. A prepared frozen file reaches the work only when
// the heavy slot was free at once; otherwise the work freezes again after
// its wait, so no frozen copy of a large file waits in a queue.
//
// JPEG and other photos: at full size (JPEGs through FullJpegDecoder, which
// stops at a cancel, other formats through Qt's reader), turned by their
// EXIF orientation (0, 9 and other values outside 1-8 give nothing), in their
// own RGB colour space (grey, CMYK or unusable profiles become sRGB).
// RAW photos: the native 8-bit RGB development, kept as a
// PurgeableRGBBitmap.
//
// An actor like ThumbnailService; the same lifetime rules.
class FullImageService final : public Actor {
public:
    using Bitmap = std::shared_ptr<const ThumbnailBitmap>;

    // One decoded image: exactly one of `raw` and `bitmap` is set.
    struct CacheEntry {
        std::shared_ptr<PurgeableRGBBitmap> raw;
        Bitmap bitmap;
        std::int64_t cost = 0;

        static std::shared_ptr<const CacheEntry> make(std::shared_ptr<PurgeableRGBBitmap> raw);
        // Null for a null image.
        static std::shared_ptr<const CacheEntry> make(QImage image);
    };
    using Entry = std::shared_ptr<const CacheEntry>;
    using Decoder = std::function<Entry(const SourceInput&, const NativeFocusRequest&)>;

    static constexpr std::int64_t defaultByteLimit = 125'829'120;
    static constexpr const char* keyVersion = "imageio-libraw-full-v2:display-orientation-v1:";

    struct Environment {
        Executor& base;
        // The user-initiated blocking lane of proofs, validations and decodes.
        Executor& lane;
        SourceProofCache& proofs;
        // Light slots (ThumbnailSlots::shared() in the program).
        ThumbnailSlots& light;
        // The heavy slot: one full decode at a time (ThumbnailSlots::fullImage(),
        // which the focus analyses do not take).
        ThumbnailSlots& heavy;
    };

    // Raises Qt's process-wide image allocation limit so full-size photos
    // (an 8256 x 5504 JPEG is 182 MB decoded) can be read at all.
    FullImageService(Environment environment, std::int64_t byteLimit, Decoder decoder = {});

    static FullImageService& shared();

    // Blocking: the decoded image of a frozen photo, or nothing. A JPEG's
    // decode throws CancellationError once `cancellation` (absent: never) is
    // cancelled.
    static Entry decode(const SourceInput& input, const NativeFocusRequest* cancellation = nullptr);

    // The full-resolution image, or nothing on every failure, cancellation
    // or stale result.
    Task<Bitmap> image(AssetReadRequest request);

    // The pixel size the full image will have, upright, read from the
    // file's header without decoding it: what the zoom's scale stands on
    // while the catalogue knows no size (its analysis failed). Nothing for
    // RAW files and for what Qt cannot read. Throws the lease's errors. No
    // slot: a header read is small.
    Task<std::optional<QSize>> uprightSize(AssetReadRequest request);

    Task<void> clearCache();
    Task<void> setMemoryPressure(bool pressured);

    Task<MemoryCacheStatistics> statistics();

private:
    struct DecodedFrame {
        Entry entry;
        Bitmap display;
    };
    using Frame = std::optional<DecodedFrame>;
    using Result = ImageWorkResult<Frame>;

    struct WorkPlan {
        ContentReadLease proof;
        std::shared_ptr<PreparedImageInput> input;
        bool heavyOwned = false;
        std::shared_ptr<NativeFocusRequest> cancellation;
    };

    Task<Result> work(WorkPlan plan);
    Frame decodeNow(const WorkPlan& plan, bool& attempted) const;
    Task<void> leave(std::string key, UUID id, UUID consumer);
    static Bitmap hitImage(const Entry& entry);

    // Set at construction.
    Executor& base_;
    Executor& lane_;
    SourceProofCache& proofs_;
    ThumbnailSlots& light_;
    ThumbnailSlots& heavy_;
    const Decoder decoder_;
    // On the strand only.
    MemoryResourceCache<const CacheEntry> cache_;
    std::uint64_t cacheGeneration_ = 0;
    bool pressured_ = false;
    SharedImageRequests<Frame> sharedWork_;
};

} // namespace zorvik::app
