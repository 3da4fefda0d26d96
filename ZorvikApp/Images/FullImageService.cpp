/*
 * Produces full-resolution display bitmaps for photo files, with a memory cache and one shared
 * decode per content key. image() prepares the source under a light slot, looks up the cache, then
 * joins running work or starts it; work() holds the heavy slot while decodeNow() runs on the
 * blocking lane. The request then validates the file again before it caches and returns the
 * result. cacheGeneration_ ties these steps together: clearCache() raises it, and requests that
 * began earlier then answer nothing.
 */
#include "ZorvikApp/Images/FullImageService.h"

#include "ZorvikApp/Engine/CaptureExif.h"
#include "ZorvikApp/Engine/DescriptorImageSource.h"
#include "ZorvikApp/Engine/EngineRuntime.h"
#include "ZorvikApp/Engine/NativePhotoImages.h"
#include "ZorvikApp/Images/FullJpegDecoder.h"
#include "ZorvikApp/Images/ThumbnailDecoder.h"

#include "ZorvikCore/Foundation/ProjectError.h"
#include "ZorvikCore/Foundation/Tracing.h"
#include "ZorvikCore/ProjectModel/AssetMemberKind.h"
#include "ZorvikCore/Runtime/BlockingCall.h"
#include "ZorvikCore/Runtime/SharedTask.h"

#include <QColorSpace>
#include <QImageReader>

#include <limits>

namespace zorvik::app {

namespace {

// Qt refuses to read images above 128 MB by default. Frozen files are at
// most 512 MiB; a photo that large decodes to a few GB at most.
constexpr int imageAllocationLimitMegabytes = 4096;

// Counts whole scan lines, padding included: 4000 x 3000 in a 32-bit format costs 16,000 x 3,000 =
// 48,000,000 bytes. An overflow answers the largest value, so such an image is never charged as
// small.
std::int64_t imageCost(const QImage& image) {
    std::int64_t cost = 0;
    if (__builtin_mul_overflow(static_cast<std::int64_t>(image.bytesPerLine()),
                               static_cast<std::int64_t>(image.height()), &cost)) {
        return std::numeric_limits<std::int64_t>::max();
    }
    return cost;
}

FullImageService::Decoder orDefault(FullImageService::Decoder decoder) {
    if (decoder) {
        return decoder;
    }
    return [](const SourceInput& input, const NativeFocusRequest& cancellation) {
        return FullImageService::decode(input, &cancellation);
    };
}

} // namespace

// An entry holds either a raw raster or a finished bitmap, and readers test raw first. The cost is
// taken before the move, which leaves the pointer empty.
std::shared_ptr<const FullImageService::CacheEntry>
FullImageService::CacheEntry::make(std::shared_ptr<PurgeableRGBBitmap> raw) {
    const std::int64_t cost = raw->byteCount();
    return std::make_shared<const CacheEntry>(CacheEntry{std::move(raw), nullptr, cost});
}

// A null image becomes a null entry, which decodeNow() treats as no picture.
std::shared_ptr<const FullImageService::CacheEntry>
FullImageService::CacheEntry::make(QImage image) {
    if (image.isNull()) {
        return nullptr;
    }
    const std::int64_t cost = imageCost(image);
    return std::make_shared<const CacheEntry>(
        CacheEntry{nullptr, ThumbnailBitmap::make(std::move(image)), cost});
}

FullImageService::FullImageService(Environment environment, std::int64_t byteLimit, Decoder decoder)
    : Actor(environment.base), base_(environment.base), lane_(environment.lane),
      proofs_(environment.proofs), light_(environment.light), heavy_(environment.heavy),
      decoder_(orDefault(std::move(decoder))), cache_(byteLimit, 1, 4096) {
    // The limit is process-wide in Qt, so a value already above this one is left alone.
    if (QImageReader::allocationLimit() < imageAllocationLimitMegabytes) {
        QImageReader::setAllocationLimit(imageAllocationLimitMegabytes);
    }
}

FullImageService& FullImageService::shared() {
    return EngineRuntime::sharedInstance<FullImageService>("FullImageService", [] {
        EngineRuntime& runtime = EngineRuntime::shared();
        return std::make_shared<FullImageService>(
            Environment{runtime.tasks.lane(Lane::userInitiated),
                        runtime.blocking.lane(Lane::userInitiated), SourceProofCache::shared(),
                        ThumbnailSlots::shared(), ThumbnailSlots::fullImage()},
            defaultByteLimit);
    });
}

// Takes one of three roads: native development for raw files, the stoppable JPEG decoder, or Qt's
// reader for the rest. Null means no picture. The cancellation request reaches only the JPEG
// decoder.
FullImageService::Entry FullImageService::decode(const SourceInput& input,
                                                 const NativeFocusRequest* cancellation) {
    const tracing::Interval interval("FullImage.Decode");
    if (assetMemberKind(input.proof().lease->request().path) == AssetMemberKind::raw) {
        // The native development is already in display orientation.
        const auto developed = EngineBridge::rawDisplayBitmap(input);
        if (!developed) {
            return nullptr;
        }
        auto raster =
            PurgeableRGBBitmap::make(developed->data.bytes(), developed->width, developed->height);
        if (!raster) {
            return nullptr;
        }
        return CacheEntry::make(std::move(raster));
    }

    // Our own EXIF reader: Qt folds 0, 9 and other unknown values into "no
    // transform", and those photos are to give nothing.
    const SourceInputData data = input.data();
    const auto exif = captureExif::read(data.bytes);
    const int orientation = exif && exif->orientation ? *exif->orientation : 1;
    // Every JPEG stays on the road that can be stopped: the general road
    // decodes the same files with the same library, and could not be.
    if (std::optional<QImage> jpeg =
            FullJpegDecoder::decode(data.bytes, orientation, cancellation)) {
        return CacheEntry::make(std::move(*jpeg));
    }

    const auto source = DescriptorImageSource::make(input);
    // The orientation read above is applied by hand below; letting Qt apply it too would turn the
    // picture twice.
    source->reader().setAutoTransform(false);
    QImage image = source->reader().read();
    if (image.isNull()) {
        return nullptr;
    }
    if (orientation != 1) {
        return CacheEntry::make(ThumbnailDecoder::orient(image, orientation));
    }
    // An image without a colour space is labelled sRGB. setColorSpace only attaches the label and
    // leaves the pixel values as they are.
    if (!image.colorSpace().isValid()) {
        image = image.convertToFormat(QImage::Format_RGB32);
        image.setColorSpace(QColorSpace::SRgb);
    } else if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32 &&
               image.format() != QImage::Format_ARGB32_Premultiplied) {
        // Reduces other layouts to 8 bits per channel without alpha; a 16-bit RGBA image, for
        // example, ends up as RGB32.
        image = image.convertToFormat(QImage::Format_RGB32);
    }
    return CacheEntry::make(std::move(image));
}

// A raw entry needs a new QImage for each hit. If makeImage() gives a null image, the answer is
// null, and image() goes on as for a miss and decodes again.
FullImageService::Bitmap FullImageService::hitImage(const Entry& entry) {
    if (!entry) {
        return nullptr;
    }
    if (entry->raw) {
        QImage image = entry->raw->makeImage();
        return image.isNull() ? nullptr : ThumbnailBitmap::make(std::move(image));
    }
    return entry->bitmap;
}

// Every failure answers null. Other tasks can run at each co_await, so stale() is asked again
// after waits before a result is used or work is started.
Task<FullImageService::Bitmap> FullImageService::image(AssetReadRequest request) {
    const tracing::Interval interval("FullImage.Request");
    co_await onStrand();
    // Taken before the first wait for a slot, so a clearCache() at any later point is noticed.
    const std::uint64_t generation = cacheGeneration_;
    // A refused request holds no slot and must not release one. Once admitted, each path releases
    // the light slot exactly once.
    const bool admitted = co_await light_.acquire(false, false);
    if (!admitted) {
        co_return nullptr;
    }
    std::optional<PreparedSource> prepared;
    try {
        prepared = co_await proofs_.prepare(request, lane_);
    } catch (...) {
        prepared.reset();
    }
    const std::stop_token stop = co_await this_task::stopToken();
    const auto stale = [&stop, this, generation] {
        return stop.stop_requested() || cacheGeneration_ != generation;
    };
    if (!prepared || stale()) {
        light_.release();
        co_return nullptr;
    }

    // The key comes from the prepared proof, not from the path alone, so changed content with
    // another resourceKey does not find the old entry.
    const std::string key = keyVersion + prepared->proof.resourceKey;
    if (Bitmap hit = hitImage(cache_.value(key))) {
        // Frees the prepared bytes before waiting for validation, since a hit needs only the
        // proof. The local pointer keeps the bitmap alive if the cache evicts it meanwhile.
        prepared->input.reset();
        const bool valid = co_await SourceInput::validate(prepared->proof, lane_);
        light_.release();
        co_return valid && !stale() ? hit : nullptr;
    }

    // Identifies this request among those sharing one decode, so that it can leave without ending
    // the work for the others.
    const UUID consumer = UUID::random();
    std::optional<SharedImageWork<Frame>> shared = sharedWork_.join(key, consumer);
    if (!shared) {
        const bool heavyOwned = co_await heavy_.acquireIfAvailable();
        if (stale()) {
            if (heavyOwned) {
                heavy_.release();
            }
            light_.release();
            co_return nullptr;
        }
        // Another request may have started the work meanwhile.
        shared = sharedWork_.join(key, consumer);
        if (shared) {
            // The joined work manages its own heavy slot, so the one just taken goes back.
            if (heavyOwned) {
                heavy_.release();
            }
        } else {
            // Without the heavy slot the prepared bytes are dropped here: the
            // work freezes the file again once its turn comes.
            WorkPlan plan{prepared->proof,
                          std::make_shared<PreparedImageInput>(
                              heavyOwned ? std::move(prepared->input) : nullptr),
                          heavyOwned, NativeFocusRequest::make()};
            // Copied before the plan is moved into work(), so that the registered work and the
            // running decode share one cancellation request. With heavyOwned set, the duty to
            // release the heavy slot moves to work() as well.
            const std::shared_ptr<NativeFocusRequest> cancellation = plan.cancellation;
            SharedTask<Result> task = spawn(base_, work(std::move(plan)));
            SharedImageWork<Frame> fresh{UUID::random(), std::move(task), cancellation, {consumer}};
            // Nothing is awaited between the second join and this registration, so no other
            // request can register the same key in between.
            sharedWork_.registerWork(key, fresh);
            shared = std::move(fresh);
        }
    }
    // Bytes and light slot are given up before the long wait, so requests waiting for a decode do
    // not block others from being admitted.
    prepared->input.reset();
    light_.release();

    Result result;
    {
        // A stop callback runs on whichever thread requests the stop, or at once if the stop came
        // earlier. It therefore only starts leave(), which touches sharedWork_ from the strand.
        const auto onCancel = [this, key, id = shared->id, consumer] {
            spawnDetached(base_, leave(key, id, consumer));
        };
        const std::stop_callback handler(stop, onCancel);
        result = co_await shared->task;
    }
    // The shared task may finish elsewhere; the state below belongs to the strand.
    co_await onStrand();
    if (stale()) {
        (void)sharedWork_.finish(key, shared->id, consumer);
        co_return nullptr;
    }
    // Finishing work already done: ahead of new thumbnail requests.
    const bool again = co_await light_.acquire(true, false);
    if (!again) {
        (void)sharedWork_.finish(key, shared->id, consumer);
        co_return nullptr;
    }
    // The decode may have taken long, so the file is checked against its proof once more before
    // the result counts.
    const bool valid = co_await SourceInput::validate(prepared->proof, lane_);
    light_.release();
    // Called before the result is judged, so that this consumer is signed off even when the answer
    // is null.
    const bool finished = sharedWork_.finish(key, shared->id, consumer);
    if (!valid || !finished || stale() || !result.value) {
        co_return nullptr;
    }
    // Under memory pressure the caller still gets its picture, but nothing is kept.
    if (!pressured_) {
        (void)cache_.insert(result.value->entry, key, result.value->entry->cost);
    }
    co_return result.value->display;
}

// Answers the size as displayed, without taking a slot or touching the cache. Raw files and
// unreadable sizes give nothing.
Task<std::optional<QSize>> FullImageService::uprightSize(AssetReadRequest request) {
    auto read = [request = std::move(request)]() -> std::optional<QSize> {
        if (assetMemberKind(request.path) == AssetMemberKind::raw) {
            return std::nullopt;
        }
        const auto source = DescriptorImageSource::make(
            std::shared_ptr<const AssetReadLease>(AssetReadLease::open(request)));
        if (!source) {
            return std::nullopt;
        }
        QImageReader& reader = source->reader();
        reader.setAutoTransform(true);
        QSize size = reader.size();
        if (!size.isValid() || size.isEmpty()) {
            return std::nullopt;
        }
        // QImageReader::size() reports the stored size even with auto-transform on. The Rotate90
        // bit is also part of Rotate270 and the two mirrored quarter turns, so 4000 x 3000 with
        // EXIF orientation 6 becomes 3000 x 4000.
        if (reader.transformation() & QImageIOHandler::TransformationRotate90) {
            size.transpose();
        }
        return size;
    };
    co_return co_await runBlocking(lane_, std::move(read));
}

// Takes its arguments by value because it runs detached and may outlive the request that started
// it.
Task<void> FullImageService::leave(std::string key, UUID id, UUID consumer) {
    co_await onStrand();
    sharedWork_.cancel(key, id, consumer);
}

FullImageService::Frame FullImageService::decodeNow(const WorkPlan& plan, bool& attempted) const {
    std::shared_ptr<const SourceInput> input = plan.input->take();
    if (!input) {
        // Without prepared bytes the file is frozen again. A different resourceKey must fail here,
        // or the new content would be cached under the old key.
        input = SourceInput::freeze(plan.proof.lease, *plan.cancellation, true);
        if (input->proof().resourceKey != plan.proof.resourceKey) {
            throw ProjectError::conflict("Image content changed while decode was queued");
        }
    }
    Entry entry = decoder_(*input, *plan.cancellation);
    // Set only once the decoder has returned, so a failed freeze or a throwing decoder leaves it
    // false.
    attempted = true;
    // The frozen bytes go as soon as the decode is over.
    input.reset();
    if (!entry) {
        return std::nullopt;
    }
    if (entry->raw) {
        QImage image = entry->raw->makeImage();
        if (image.isNull()) {
            return std::nullopt;
        }
        // The display image of a raw entry is made here on the blocking lane; other entries show
        // the very bitmap they cache.
        return DecodedFrame{entry, ThumbnailBitmap::make(std::move(image))};
    }
    if (!entry->bitmap) {
        return std::nullopt;
    }
    return DecodedFrame{entry, entry->bitmap};
}

// Owns the heavy slot from the plan or from its own wait, and releases it once at the end. Decode
// errors are caught so that this release is always reached.
Task<FullImageService::Result> FullImageService::work(WorkPlan plan) {
    const std::stop_token stop = co_await this_task::stopToken();
    const auto cancelled = [&stop, &plan] {
        return stop.stop_requested() || plan.cancellation->canceled();
    };
    Result result;
    if (!plan.heavyOwned) {
        std::optional<tracing::Interval> admission(std::in_place, "FullImage.Admission");
        const bool admitted = co_await heavy_.acquire(false, false);
        // Ends the traced interval with the wait itself, so the decode time is not counted as
        // admission.
        admission.reset();
        if (!admitted) {
            // Refused (cancelled while waiting): this work never held the
            // heavy slot, so it ends here and releases nothing. Releasing
            // here would let two full-resolution decodes run at once.
            plan.input->clear();
            co_return result;
        }
    }
    Frame frame;
    bool attempted = false;
    if (!cancelled()) {
        // Capturing by reference works because plan and attempted live in this coroutine's frame
        // until the awaited call is over.
        auto step = [this, &plan, &attempted] {
            return decodeNow(plan, attempted);
        };
        try {
            frame = co_await runBlocking(lane_, std::move(step));
        } catch (...) {
            frame.reset();
        }
    }
    // Clears leftover input before the slot is released, so the next decode does not start while
    // these bytes are still held.
    plan.input->clear();
    heavy_.release();
    result.decodeAttempted = attempted;
    // A cancellation during the decode discards the picture, yet decodeAttempted still reports
    // that the decoder ran.
    if (!cancelled()) {
        result.value = std::move(frame);
    }
    co_return result;
}

Task<void> FullImageService::clearCache() {
    co_await onStrand();
    // Without this step, a request already waiting for its decode could put an old result back
    // after the cache was emptied.
    ++cacheGeneration_;
    cache_.removeAll();
    sharedWork_.cancelAll();
}

// Does not raise the generation: running requests still deliver their pictures and merely skip the
// cache while the flag is set.
Task<void> FullImageService::setMemoryPressure(bool pressured) {
    co_await onStrand();
    pressured_ = pressured;
    if (pressured) {
        cache_.removeAll();
    }
}

Task<MemoryCacheStatistics> FullImageService::statistics() {
    return perform([this] { return cache_.statistics(); });
}

} // namespace zorvik::app
