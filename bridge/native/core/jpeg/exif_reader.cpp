#include "native/core/jpeg/exif_reader.h"

#include "native/core/arw/tiff_reader.h"

namespace zorvik {
namespace {

constexpr std::string_view kPrefix = "EXIF TIFF: ";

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

    std::string entry(const tiff::Reader& reader, const tiff::Entry& e, tiff::Walk& walk) override {
        std::string error;
        auto text = [&](std::string& into) -> std::string {
            auto value = tiff::ascii(reader, e, kPrefix, error);
            if (!value) {
                return error;
            }
            into = std::move(*value);
            return {};
        };
        switch (e.tag) {
        case 272:
            return inIfd0_ && facts.model.empty() ? text(facts.model) : std::string();
        case 306:
            return facts.dateTime.empty() ? text(facts.dateTime) : std::string();
        case 36867:
            return text(facts.dateTimeOriginal);
        case 274:
            if (inIfd0_) {
                facts.orientation = tiff::number(reader, e);
            }
            return {};
        case 34855:
            facts.isoSpeedRatings = positive(tiff::numberAt(reader, e, 0));
            return {};
        case 34867:
            facts.isoSpeed = positive(tiff::number(reader, e));
            return {};
        case 34665:
            return inIfd0_ ? walk.pushPointer(e, "invalid EXIF IFD pointer") : std::string();
        default:
            return {};
        }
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
    if (auto error = walk.run(header.firstIfd, visitor); !error.empty()) {
        return Failure{std::move(error)};
    }
    return std::move(visitor.facts);
}

} // namespace zorvik
