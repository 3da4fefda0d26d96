/*
 * Converts RGB pixels to sRGB through a table indexed by source colour, calling the ICC transform
 * only for colours the table lacks. select finds or builds the transform and must succeed before
 * convert, which ties the table to that transform's id and works batch by batch. Entries carry a
 * generation tag, so a change of profile outdates the old ones without clearing the table.
 */
#include "native/core/jpeg/icc_color_cache.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <new>

namespace zorvik {
namespace {

constexpr std::size_t kTableEntries = std::size_t{1} << 24;
constexpr std::size_t kBatch = IccTransform::kStopBatchPixels;

// The first byte is the highest: 1, 2, 3 gives 0x010203. Table values use the opposite order,
// first byte lowest, as write unpacks them.
std::uint32_t colorIndex(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
}

constexpr std::uint32_t kTagMask = 0xff00'0000;
// The tag has eight bits: generation 256 shifted by 24 would wrap to 0 and match the zeroed
// entries.
constexpr std::uint32_t kLastGeneration = 255;

void write(std::uint8_t* pixel, std::uint32_t entry) {
    pixel[0] = static_cast<std::uint8_t>(entry);
    pixel[1] = static_cast<std::uint8_t>(entry >> 8);
    pixel[2] = static_cast<std::uint8_t>(entry >> 16);
}

} // namespace

IccColorCache::IccColorCache() = default;
IccColorCache::~IccColorCache() = default;
IccColorCache::IccColorCache(IccColorCache&&) noexcept = default;
IccColorCache& IccColorCache::operator=(IccColorCache&&) noexcept = default;

Result<bool> IccColorCache::select(std::span<const std::uint8_t> profile) {
    // One past the end means none, and stays so if building the transform fails below.
    selected_ = kept_.size();
    ++selections_;
    const auto known = std::find_if(kept_.begin(), kept_.end(), [&](const Kept& kept) {
        // Both ranges are given with their ends, so a profile that is only a prefix of another
        // does not match.
        return std::equal(kept.profile.begin(), kept.profile.end(), profile.begin(), profile.end());
    });
    if (known != kept_.end()) {
        known->lastUsed = selections_;
        selected_ = static_cast<std::size_t>(known - kept_.begin());
        return false;
    }
    Result<IccTransform> transform = IccTransform::toSrgb(profile);
    if (!transform) {
        return transform.failure();
    }
    // A profile that was dropped and comes back gets a new id, so convert never takes its table
    // entries for those of the slot's earlier owner.
    Kept made{std::vector<std::uint8_t>(profile.begin(), profile.end()), transform.take(),
              nextId_++, selections_};
    if (kept_.size() < kProfiles) {
        kept_.push_back(std::move(made));
        selected_ = kept_.size() - 1;
        return true;
    }
    const auto oldest =
        std::min_element(kept_.begin(), kept_.end(),
                         [](const Kept& a, const Kept& b) { return a.lastUsed < b.lastUsed; });
    *oldest = std::move(made);
    selected_ = static_cast<std::size_t>(oldest - kept_.begin());
    return true;
}

// Memory from calloc must go back through free, not the delete[] that unique_ptr uses by default
// for arrays.
void IccColorCache::Free::operator()(std::uint32_t* table) const noexcept {
    std::free(table);
}

void IccColorCache::reserveTable() {
    // calloc of this size maps fresh zeroed pages without writing them: only
    // the pages a photo's colours reach become resident.
    std::unique_ptr<std::uint32_t[], Free> table(
        static_cast<std::uint32_t*>(std::calloc(kTableEntries, sizeof(std::uint32_t))));
    if (table == nullptr) {
        throw std::bad_alloc();
    }
    // The buffers are sized before table_ is set: if a resize throws, table_ stays null and the
    // next convert reserves again.
    unknownPixels_.resize(kBatch);
    newColors_.resize(kBatch);
    scratch_.resize(kBatch * 3);
    table_ = std::move(table);
    generation_ = 0;
}

bool IccColorCache::convert(std::uint8_t* pixels, std::uint64_t count, FileReadCancellation stop) {
    assert(selected_ < kept_.size());
    const Kept& kept = kept_[selected_];
    // A new table is needed at the first use, or when the profile changes with every tag spent.
    // The old one is released first, so the two are never held together.
    if (table_ == nullptr || (tableId_ != kept.id && generation_ == kLastGeneration)) {
        table_.reset();
        reserveTable();
    }
    // Going from profile A to B and back to A uses generations 1, 2 and 3: A's first entries are
    // not reused. Selecting the same profile again keeps its generation. A fresh table, at 0,
    // always moves to 1 here.
    if (tableId_ != kept.id || generation_ == 0) {
        ++generation_;
        tableId_ = kept.id;
    }
    while (count > 0) {
        if (stop.cancelled()) {
            return false;
        }
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(count, kBatch));
        convertBatch(kept.transform, pixels, n);
        pixels += n * 3;
        count -= n;
    }
    return true;
}

// Converts the pixels whose colours the table holds, then the batch's new
// colours through Little CMS into the table, then the remaining pixels.
// Nothing here can throw, so no entry is left marked with a placeholder.
void IccColorCache::convertBatch(const IccTransform& transform, std::uint8_t* pixels,
                                 std::size_t count) {
    const std::uint32_t tag = generation_ << 24;
    std::uint32_t* const table = table_.get();
    std::size_t unknown = 0;
    // Known pixels are overwritten at once; the others keep their source bytes, which the later
    // passes read again as table indexes.
    for (std::size_t i = 0; i < count; ++i) {
        std::uint8_t* pixel = pixels + i * 3;
        const std::uint32_t entry = table[colorIndex(pixel)];
        if ((entry & kTagMask) == tag) {
            write(pixel, entry);
        } else {
            unknownPixels_[unknown++] = static_cast<std::uint32_t>(i);
        }
    }
    if (unknown == 0) {
        return;
    }
    // Each new colour once: its entry takes the tag at once, as a
    // placeholder until its value is written below.
    std::size_t added = 0;
    for (std::size_t i = 0; i < unknown; ++i) {
        const std::uint32_t index = colorIndex(pixels + std::size_t{unknownPixels_[i]} * 3);
        if ((table[index] & kTagMask) != tag) {
            // Tagging the entry now keeps repeats out: three unknown pixels of which two share a
            // colour add two colours, not three.
            table[index] = tag;
            newColors_[added++] = index;
        }
    }
    // Unpacks each index into the byte order colorIndex read it from.
    for (std::size_t i = 0; i < added; ++i) {
        scratch_[i * 3] = static_cast<std::uint8_t>(newColors_[i] >> 16);
        scratch_[i * 3 + 1] = static_cast<std::uint8_t>(newColors_[i] >> 8);
        scratch_[i * 3 + 2] = static_cast<std::uint8_t>(newColors_[i]);
    }
    transform.apply(scratch_.data(), added);
    // With generation 1, converted bytes 10, 20, 30 are stored as 0x011E140A, replacing the
    // placeholder.
    for (std::size_t i = 0; i < added; ++i) {
        table[newColors_[i]] = tag | std::uint32_t{scratch_[i * 3]} |
                               std::uint32_t{scratch_[i * 3 + 1]} << 8 |
                               std::uint32_t{scratch_[i * 3 + 2]} << 16;
    }
    // Each position is listed once, so no pixel is looked up again after its bytes have been
    // converted.
    for (std::size_t i = 0; i < unknown; ++i) {
        std::uint8_t* pixel = pixels + std::size_t{unknownPixels_[i]} * 3;
        write(pixel, table[colorIndex(pixel)]);
    }
}

} // namespace zorvik
