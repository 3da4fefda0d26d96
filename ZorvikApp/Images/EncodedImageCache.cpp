/*
 * Keeps previews and focus analyses as entries of an encoded disk cache. An entry is a fixed
 * header, a JSON envelope with the kind, pixel sizes and optional analysis metadata, then one or
 * two encoded pictures back to back. The store methods pass the disk cache an encoder that runs
 * encode; the read methods pass it a decoder that runs decode and then adjust the pixel formats.
 * decode checks the header's lengths against the entry's size before it reads the JSON or a
 * picture. One instance can be installed for the whole program.
 */
#include "ZorvikApp/Images/EncodedImageCache.h"

#include "ZorvikApp/Images/EncodedImagePng.h"

#include "ZorvikCore/Foundation/Json.h"
#include "ZorvikCore/Foundation/Tracing.h"

#include <cstring>
#include <stdexcept>
#include <utility>

namespace zorvik::app {

namespace {

constexpr std::int64_t kEntryLimit = 4096;
// Handed to the disk cache as its payload limit: 64 << 20 is 67,108,864 bytes, or 64 MiB.
constexpr std::int64_t kMaximumPayload = 64 << 20;

[[noreturn]] void invalid() {
    throw EncodedDiskCacheError::invalidPayload();
}

// Most significant byte first: 00 00 01 2C reads as 300. REQUIRES: count at most 8, or the leading
// bytes are shifted out of the result.
std::uint64_t bigEndian(const std::uint8_t* bytes, int count) {
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

// Fills from the last byte backwards, so 300 in four bytes becomes 00 00 01 2C. A value too large
// for count loses its high bytes.
void putBigEndian(std::uint8_t* bytes, std::uint64_t value, int count) {
    for (int i = count - 1; i >= 0; --i) {
        bytes[i] = static_cast<std::uint8_t>(value & 0xFF);
        value >>= 8;
    }
}

bool sideFits(std::int64_t side) {
    return side >= 1 && side <= EncodedImageCache::maximumSide;
}

// The slot behind shared() and installShared(). It starts empty, so shared() gives a null pointer
// until a cache is installed.
std::shared_ptr<EncodedImageCache>& sharedInstance() {
    static std::shared_ptr<EncodedImageCache> instance;
    return instance;
}

// Cached analyses are handed out in the same pixel formats the analysis
// service makes (the overlay in the paint format, the face mask in RGBA), so
// a view never sees a difference between the two roads.
EncodedImageCache::Bitmap asAnalysisBitmap(const EncodedImageCache::Bitmap& bitmap,
                                           QImage::Format format) {
    return ThumbnailBitmap::make(bitmap->image().convertToFormat(format));
}

} // namespace

Json EncodedImageCache::Size::toJson() const {
    json::ObjectWriter writer;
    writer.put("width", width).put("height", height);
    return writer.done();
}

EncodedImageCache::Size EncodedImageCache::Size::fromJson(const Json& json) {
    const json::ObjectReader reader(json);
    return {reader.required<std::int64_t>("width"), reader.required<std::int64_t>("height")};
}

// The field names must match those fromJson reads. decode accepts schema 1 alone, so a change of
// layout has to keep the two sides and that check in step.
Json EncodedImageCache::Envelope::toJson() const {
    json::ObjectWriter writer;
    writer.put("schema", schema).put("kind", kind).put("sizes", sizes).put("analysis", analysis);
    return writer.done();
}

EncodedImageCache::Envelope EncodedImageCache::Envelope::fromJson(const Json& json) {
    const json::ObjectReader reader(json);
    Envelope envelope;
    envelope.schema = reader.required<std::int64_t>("schema");
    envelope.kind = reader.required<std::string>("kind");
    envelope.sizes = reader.required<std::vector<Size>>("sizes");
    envelope.analysis = reader.optional<PhotoAnalysisMetadata>("analysis");
    return envelope;
}

EncodedImageCache::EncodedImageCache(std::shared_ptr<EncodedDiskCache> storage)
    : storage_(std::move(storage)) {
    // Refused here because the read and store methods use storage_ without testing it.
    if (!storage_) {
        throw std::invalid_argument("EncodedImageCache needs a disk cache");
    }
}

std::shared_ptr<EncodedImageCache> EncodedImageCache::make(Executor& base, std::string directory,
                                                           std::int64_t byteLimit) {
    return std::make_shared<EncodedImageCache>(std::make_shared<EncodedDiskCache>(
        base, std::move(directory), byteLimit, kEntryLimit, kMaximumPayload));
}

std::shared_ptr<EncodedImageCache> EncodedImageCache::makeApplicationCache(Executor& base,
                                                                           bool enabled) {
    std::unique_ptr<EncodedDiskCache> storage =
        EncodedDiskCache::makeApplicationCache(base, enabled);
    // No storage means no cache: the caller gets null, where the constructor would throw.
    if (!storage) {
        return nullptr;
    }
    return std::make_shared<EncodedImageCache>(
        std::shared_ptr<EncodedDiskCache>(std::move(storage)));
}

const std::shared_ptr<EncodedImageCache>& EncodedImageCache::shared() {
    return sharedInstance();
}

void EncodedImageCache::installShared(std::shared_ptr<EncodedImageCache> cache) {
    sharedInstance() = std::move(cache);
}

// After the magic come the JSON length in 4 bytes at offset 8 and the two picture lengths in 8
// bytes each at 12 and 20, all big-endian. decode reads the same offsets, so both must change
// together. A preview has a second length of 0.
std::array<std::uint8_t, EncodedImageCache::headerSize>
EncodedImageCache::envelopeHeader(std::uint32_t json, std::uint64_t first, std::uint64_t second) {
    std::array<std::uint8_t, headerSize> header{};
    std::memcpy(header.data(), magic.data(), magic.size());
    putBigEndian(header.data() + 8, json, 4);
    putBigEndian(header.data() + 12, first, 8);
    putBigEndian(header.data() + 20, second, 8);
    return header;
}

void EncodedImageCache::encode(const std::vector<Bitmap>& bitmaps,
                               const std::optional<PhotoAnalysisMetadata>& metadata,
                               std::string_view kind, EncodedCacheWriter& writer) {
    // An analysis carries the overlay and the face mask, any other kind a single picture.
    const std::size_t expected = kind == analysisKind ? 2 : 1;
    if (bitmaps.size() != expected) {
        invalid();
    }
    Envelope envelope;
    envelope.kind = std::string(kind);
    envelope.analysis = metadata;
    for (const Bitmap& bitmap : bitmaps) {
        // Null pictures are caught here, since the store methods pass their pointers on untested.
        // decode applies the same side limits, so a size accepted here is accepted again on
        // reading.
        if (!bitmap || !sideFits(bitmap->image().width()) || !sideFits(bitmap->image().height())) {
            invalid();
        }
        envelope.sizes.push_back({bitmap->image().width(), bitmap->image().height()});
    }
    const std::string text = json::dump(envelope.toJson());
    // Checked before the length is narrowed to 32 bits below; decode enforces the same limit.
    if (text.size() > maximumEnvelopeBytes) {
        throw EncodedDiskCacheError::limit();
    }
    const auto jsonLength = static_cast<std::uint32_t>(text.size());
    // Holds the header's place with zero lengths, since the picture sizes are known only after
    // writing. decode refuses a first length of 0, so an entry still carrying this header does not
    // pass as complete.
    const auto provisional = envelopeHeader(jsonLength, 0, 0);
    writer.write(provisional);
    writer.write(text.data(), text.size());
    std::array<std::uint64_t, 2> lengths{};
    for (std::size_t i = 0; i < bitmaps.size(); ++i) {
        // A picture's length is the growth of the byte count: 1,128 before and 6,128 after gives
        // 5,000. For a preview the second length stays 0.
        const std::int64_t before = writer.byteCount();
        encodedImagePng::write(bitmaps[i]->image(), writer);
        lengths[i] = static_cast<std::uint64_t>(writer.byteCount() - before);
    }
    const auto header = envelopeHeader(jsonLength, lengths[0], lengths[1]);
    // The final header has the same fixed size as the provisional one, so overwriting it at offset
    // 0 leaves the JSON and pictures in place.
    writer.replace(0, header);
}

EncodedImageCache::Decoded EncodedImageCache::decode(EncodedCacheReader& reader,
                                                     std::string_view kind) {
    const auto total = static_cast<std::uint64_t>(reader.byteCount());
    std::array<std::uint8_t, headerSize> header{};
    // The size test comes first: with fewer bytes than a header, the unsigned subtractions below
    // would wrap to huge values.
    if (total < headerSize || reader.read(0, header) != headerSize ||
        std::memcmp(header.data(), magic.data(), magic.size()) != 0) {
        invalid();
    }
    const std::uint64_t json = bigEndian(header.data() + 8, 4);
    const std::uint64_t first = bigEndian(header.data() + 12, 8);
    const std::uint64_t second = bigEndian(header.data() + 20, 8);
    // The pictures must fill exactly what the JSON leaves. With 5,100 bytes after the header and a
    // JSON length of 100, lengths of 5,000 and 0 pass, while 4,999 and 0 fail. Each length is held
    // to the total before the two are added, so the sum cannot wrap.
    if (json < 1 || json > maximumEnvelopeBytes || total - headerSize < json || first == 0 ||
        first > total || second > total || total - headerSize - json == 0 ||
        first + second != total - headerSize - json) {
        invalid();
    }
    const bool analysisEntry = kind == analysisKind;
    // An analysis must have a second picture and any other kind must not, so a header of the wrong
    // shape is refused before its JSON is parsed.
    if (analysisEntry ? second == 0 : second != 0) {
        invalid();
    }
    const std::vector<std::uint8_t> text = reader.data(headerSize, static_cast<std::int64_t>(json));
    Decoded decoded;
    decoded.envelope = json::decodeText<Envelope>(
        std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
    const Envelope& envelope = decoded.envelope;
    // The envelope must agree with the kind asked for. The size count also bounds the loop below,
    // which indexes the two lengths.
    if (envelope.schema != 1 || envelope.kind != kind ||
        envelope.sizes.size() != (analysisEntry ? 2U : 1U)) {
        invalid();
    }
    for (const Size& size : envelope.sizes) {
        if (!sideFits(size.width) || !sideFits(size.height)) {
            invalid();
        }
    }
    if (envelope.analysis) {
        envelope.analysis->validate();
    }
    // Pictures follow the JSON without gaps: with 100 bytes of JSON and a first picture of 5,000,
    // they start at headerSize + 100 and headerSize + 5,100.
    auto offset = static_cast<std::int64_t>(headerSize + json);
    const std::array<std::uint64_t, 2> lengths = {first, second};
    for (std::size_t i = 0; i < envelope.sizes.size(); ++i) {
        const auto count = static_cast<std::int64_t>(lengths[i]);
        QImage image = encodedImagePng::read(reader, offset, count, envelope.sizes[i].width,
                                             envelope.sizes[i].height);
        decoded.bitmaps.push_back(ThumbnailBitmap::make(std::move(image)));
        offset += count;
    }
    return decoded;
}

Task<EncodedImageCache::Bitmap> EncodedImageCache::preview(std::string key) const {
    tracing::Interval interval("Preview.DiskRead");
    auto decoder = [](EncodedCacheReader& reader) -> std::optional<Decoded> {
        return decode(reader, previewKind);
    };
    std::optional<Decoded> decoded = co_await storage_->read(std::move(key), decoder);
    // An entry that decodes but is not a plain preview stays on disk; it is
    // simply not an answer to this question.
    if (!decoded || decoded->envelope.analysis) {
        co_return nullptr;
    }
    Bitmap bitmap = decoded->bitmaps.front();
    // Straight-alpha pictures are converted to the premultiplied form; other formats pass through
    // unchanged.
    if (bitmap->image().format() == QImage::Format_ARGB32) {
        bitmap = ThumbnailBitmap::make(
            bitmap->image().convertToFormat(QImage::Format_ARGB32_Premultiplied));
    }
    co_return bitmap;
}

Task<bool> EncodedImageCache::storePreview(Bitmap bitmap, std::string key,
                                           std::uint64_t token) const {
    tracing::Interval interval("Preview.DiskWrite");
    std::vector<Bitmap> bitmaps{std::move(bitmap)};
    // The encoder owns the picture list, so the pixels stay alive until the encoder itself is
    // gone.
    auto encoder = [bitmaps = std::move(bitmaps)](EncodedCacheWriter& writer) {
        encode(bitmaps, std::nullopt, previewKind, writer);
    };
    co_return co_await storage_->store(std::move(key), token, std::move(encoder));
}

Task<std::shared_ptr<const FocusAnalysis>> EncodedImageCache::analysis(std::string key) const {
    tracing::Interval interval("Focus.DiskRead");
    auto decoder = [](EncodedCacheReader& reader) -> std::optional<Decoded> {
        return decode(reader, analysisKind);
    };
    std::optional<Decoded> decoded = co_await storage_->read(std::move(key), decoder);
    if (!decoded || !decoded->envelope.analysis) {
        co_return nullptr;
    }
    auto analysis = std::make_shared<FocusAnalysis>();
    analysis->bitmap = asAnalysisBitmap(decoded->bitmaps[0], QImage::Format_ARGB32_Premultiplied);
    analysis->faceBitmap =
        asAnalysisBitmap(decoded->bitmaps[1], QImage::Format_RGBA8888_Premultiplied);
    analysis->metadata = std::move(*decoded->envelope.analysis);
    // The envelope records no region, so the full unit rectangle is set here.
    analysis->region = NormalizedRect{0, 0, 1, 1};
    co_return analysis;
}

Task<bool> EncodedImageCache::storeAnalysis(std::shared_ptr<const FocusAnalysis> analysis,
                                            std::string key, std::uint64_t token) const {
    tracing::Interval interval("Focus.DiskWrite");
    if (!analysis) {
        co_return false;
    }
    // decode runs the same validation, so metadata that fails it could never be read back; it is
    // answered with false before the disk cache is asked.
    try {
        analysis->metadata.validate();
    } catch (const std::exception&) {
        co_return false;
    }
    std::vector<Bitmap> bitmaps{analysis->bitmap, analysis->faceBitmap};
    // The encoder takes its own references to both pictures and a copy of the metadata, so it does
    // not depend on the analysis object. A missing picture is refused later, in encode.
    auto encoder = [bitmaps = std::move(bitmaps),
                    metadata = analysis->metadata](EncodedCacheWriter& writer) {
        encode(bitmaps, metadata, analysisKind, writer);
    };
    co_return co_await storage_->store(std::move(key), token, std::move(encoder));
}

} // namespace zorvik::app
