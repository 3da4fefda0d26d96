#pragma once

#include "native/core/io/file_view.h"
#include "native/core/jpeg/icc_transform.h"
#include "native/core/result.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace zorvik {

// Converts the pixels of photo after photo from their embedded ICC profiles
// to sRGB, with exactly the values IccTransform::toSrgb(profile).apply gives,
// while doing as little of Little CMS's work as it can:
// - the transforms of the last kProfiles profiles are kept (making one takes
//   milliseconds), matched by the profile's bytes;
// - a colour table remembers the converted value of each colour met since
//   the profile last changed, so a colour is converted once per profile.
//   Only the colours a photo holds are converted (a photo holds far fewer
//   distinct colours than the 2^24 a full table would need), so a change of
//   profile between photos costs the new photo's colours, not a table of
//   every colour.
//
// Memory: 64 MiB of address space for the table, reserved at the first
// conversion and resident only as far as colours were met (given back and
// reserved afresh after 255 changes of profile), 704 KiB of batch buffers,
// and the kept transforms (Little CMS's tables, tens of KiB each).
//
// One thread at a time. Move-only.
class IccColorCache {
public:
    static constexpr std::size_t kProfiles = 4;

    IccColorCache();
    ~IccColorCache();
    IccColorCache(IccColorCache&&) noexcept;
    IccColorCache& operator=(IccColorCache&&) noexcept;
    IccColorCache(const IccColorCache&) = delete;
    IccColorCache& operator=(const IccColorCache&) = delete;

    // Makes `profile` the one convert uses: its kept transform, or a new one
    // (the result is then true) that replaces the least recently selected
    // when kProfiles are kept. Failures: IccTransform::toSrgb's; a failure
    // leaves no profile selected.
    Result<bool> select(std::span<const std::uint8_t> profile);

    // Converts `count` RGB8 pixels in place from the selected profile to
    // sRGB, asking `stop` before every IccTransform::kStopBatchPixels pixels.
    // Returns false when it stopped: the pixels are then partly converted,
    // and what the table learnt holds for later photos.
    // REQUIRES: the last select succeeded.
    [[nodiscard]] bool convert(std::uint8_t* pixels, std::uint64_t count,
                               FileReadCancellation stop);

private:
    struct Kept {
        std::vector<std::uint8_t> profile;
        IccTransform transform;
        std::uint64_t id;       // unique for the cache's lifetime; 0 is none
        std::uint64_t lastUsed; // the selection count when last selected
    };

    struct Free {
        void operator()(std::uint32_t* table) const noexcept;
    };

    void reserveTable();
    void convertBatch(const IccTransform& transform, std::uint8_t* pixels, std::size_t count);

    std::vector<Kept> kept_;
    std::size_t selected_ = 0; // index into kept_; kept_.size() when none
    std::uint64_t selections_ = 0;
    std::uint64_t nextId_ = 1;

    // Entry (b0 << 16 | b1 << 8 | b2) holds the converted bytes in bits 0-7,
    // 8-15, 16-23 and, in bits 24-31, the generation it was written in: an
    // entry of another generation holds nothing. Each change of the table's
    // transform (tableId_) starts a generation; generation 0 is the zeroed
    // table's and never current.
    std::unique_ptr<std::uint32_t[], Free> table_;
    std::uint32_t generation_ = 0;
    std::uint64_t tableId_ = 0;
    // One batch's pixels whose colour was not in the table, the colours among
    // them, and those colours' bytes as Little CMS converts them.
    std::vector<std::uint32_t> unknownPixels_;
    std::vector<std::uint32_t> newColors_;
    std::vector<std::uint8_t> scratch_;
};

} // namespace zorvik
