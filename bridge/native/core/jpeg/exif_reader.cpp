/*
 * Fills an ExifFacts from the directories of a TIFF block. readExif parses the header and hands an
 * ExifVisitor to the walk; beginIfd notes whether the current directory is the first one, and
 * entry uses that flag to decide which tags count there. The EXIF directory is reached only
 * through a pointer that entry queues on the same walk.
 */
#include "native/core/jpeg/exif_reader.h"

#include "native/core/arw/tiff_reader.h"

namespace zorvik {
namespace {

constexpr std::string_view kPrefix = "EXIF TIFF: ";
// Camera texts up to this many bytes are kept whole.
constexpr std::uint32_t kMaxTextBytes = 1024;

// Turns 0 into no value, so a sensitivity written as 0 reads the same as an absent one.
std::optional<std::uint32_t> positive(std::optional<std::uint32_t> value) {
    if (value && *value == 0) {
        return std::nullopt;
    }
    return value;
}

class ExifVisitor final : public tiff::Visitor {
public:
    explicit ExifVisitor(std::uint32_t firstIfd) : firstIfd_(firstIfd) {}

    ExifFacts facts;

    std::string beginIfd(std::uint64_t ifd) override {
        inIfd0_ = ifd == firstIfd_;
        return {};
    }

    // Each entry stands on its own: one that is malformed is skipped and
    // the others are kept, as camera software reads a damaged block.
    std::string entry(const tiff::Reader& reader, const tiff::Entry& e, tiff::Walk& walk) override {
        // Leaves the destination as it was when the tag cannot be read, so a bad entry never
        // erases a text already found.
        auto text = [&](std::string& into) {
            if (auto value = tiff::paddedAscii(reader, e, kMaxTextBytes)) {
                into = std::move(*value);
            }
        };
        switch (e.tag) {
        case 272:
            if (inIfd0_ && facts.model.empty()) {
                text(facts.model);
            }
            break;
        case 306:
            // Taken from whichever directory gives it first; a later one cannot replace a text
            // already held.
            if (facts.dateTime.empty()) {
                text(facts.dateTime);
            }
            break;
        case 36867:
            text(facts.dateTimeOriginal);
            break;
        case 274:
            if (inIfd0_) {
                facts.orientation = tiff::number(reader, e);
            }
            break;
        case 34855:
            facts.isoSpeedRatings = positive(tiff::numberAt(reader, e, 0));
            break;
        case 34867:
            facts.isoSpeed = positive(tiff::number(reader, e));
            break;
        case 34665:
            // Followed from the first directory only, so a pointer inside the EXIF directory leads
            // nowhere.
            if (inIfd0_) {
                (void)walk.pushPointer(e, "invalid EXIF IFD pointer");
            }
            break;
        default:
            break;
        }
        return {};
    }

private:
    std::uint32_t firstIfd_;
    bool inIfd0_ = false;
};

} // namespace

Result<ExifFacts> readExif(FileView view) {
    tiff::Header header;
    if (auto error = tiff::readHeader(view.data, view.size, kPrefix, header); !error.empty()) {
        return Failure{std::move(error)};
    }
    const tiff::Reader reader(view.data, view.size, header.bigEndian);
    ExifVisitor visitor(header.firstIfd);
    tiff::Walk walk(reader, kPrefix, /*followNext=*/false);
    walk.skipMalformed();
    if (auto error = walk.run(header.firstIfd, visitor); !error.empty()) {
        return Failure{std::move(error)};
    }
    // The move is spelled out because a member of a local is not moved implicitly on return.
    return std::move(visitor.facts);
}

} // namespace zorvik
