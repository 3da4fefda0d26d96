#include "tests/support/ExifBuilder.h"

#include <algorithm>

namespace zorvik::test {

void ExifBuilder::put16(std::vector<std::uint8_t>& out, std::uint16_t v) const {
    if (bigEndian_) {
        out.push_back(static_cast<std::uint8_t>(v >> 8));
        out.push_back(static_cast<std::uint8_t>(v));
    } else {
        out.push_back(static_cast<std::uint8_t>(v));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
    }
}

void ExifBuilder::put32(std::vector<std::uint8_t>& out, std::uint32_t v) const {
    if (bigEndian_) {
        put16(out, static_cast<std::uint16_t>(v >> 16));
        put16(out, static_cast<std::uint16_t>(v));
    } else {
        put16(out, static_cast<std::uint16_t>(v));
        put16(out, static_cast<std::uint16_t>(v >> 16));
    }
}

ExifBuilder& ExifBuilder::addRaw(Ifd ifd, std::uint16_t tag, std::uint16_t type,
                                 std::uint32_t count, std::vector<std::uint8_t> values) {
    auto& list = entries(ifd);
    list.erase(
        std::remove_if(list.begin(), list.end(), [&](const Entry& e) { return e.tag == tag; }),
        list.end());
    list.push_back(Entry{tag, type, count, std::move(values)});
    return *this;
}

ExifBuilder& ExifBuilder::addShort(Ifd ifd, std::uint16_t tag, std::uint16_t value) {
    std::vector<std::uint8_t> bytes;
    put16(bytes, value);
    return addRaw(ifd, tag, short_, 1, std::move(bytes));
}

ExifBuilder& ExifBuilder::addLong(Ifd ifd, std::uint16_t tag, std::uint32_t value) {
    std::vector<std::uint8_t> bytes;
    put32(bytes, value);
    return addRaw(ifd, tag, long_, 1, std::move(bytes));
}

ExifBuilder& ExifBuilder::addAscii(Ifd ifd, std::uint16_t tag, const std::string& text) {
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    const auto count = static_cast<std::uint32_t>(bytes.size());
    return addRaw(ifd, tag, ascii, count, std::move(bytes));
}

ExifBuilder& ExifBuilder::addRational(Ifd ifd, std::uint16_t tag, std::uint32_t numerator,
                                      std::uint32_t denominator) {
    std::vector<std::uint8_t> bytes;
    put32(bytes, numerator);
    put32(bytes, denominator);
    return addRaw(ifd, tag, rational, 1, std::move(bytes));
}

std::vector<std::uint8_t> ExifBuilder::tiff() const {
    auto ifd0 = ifd0_;
    const bool hasExif = !exif_.empty();
    if (hasExif) {
        std::vector<std::uint8_t> placeholder;
        put32(placeholder, 0);
        ifd0.erase(std::remove_if(ifd0.begin(), ifd0.end(),
                                  [](const Entry& e) { return e.tag == 0x8769; }),
                   ifd0.end());
        ifd0.push_back(Entry{0x8769, long_, 1, placeholder});
    }
    auto exif = exif_;
    auto byTag = [](const Entry& a, const Entry& b) {
        return a.tag < b.tag;
    };
    std::sort(ifd0.begin(), ifd0.end(), byTag);
    std::sort(exif.begin(), exif.end(), byTag);

    auto directorySize = [](const std::vector<Entry>& list) {
        return static_cast<std::uint32_t>(2 + 12 * list.size() + 4);
    };
    const std::uint32_t ifd0Offset = 8;
    const std::uint32_t exifOffset = ifd0Offset + directorySize(ifd0);
    const bool hasThumbnail = !thumbnail_.empty();
    const std::uint32_t ifd1Offset = exifOffset + (hasExif ? directorySize(exif) : 0);
    std::uint32_t dataOffset = ifd1Offset + (hasThumbnail ? 2 + 12 * 3 + 4 : 0);

    std::vector<std::uint8_t> out;
    out.push_back(bigEndian_ ? 'M' : 'I');
    out.push_back(bigEndian_ ? 'M' : 'I');
    put16(out, 42);
    put32(out, ifd0Offset);

    std::vector<std::uint8_t> data;
    auto writeDirectory = [&](std::vector<Entry>& list) {
        put16(out, static_cast<std::uint16_t>(list.size()));
        for (auto& entry : list) {
            if (entry.tag == 0x8769 && hasExif && &list == &ifd0) {
                entry.values.clear();
                put32(entry.values, exifOffset);
            }
            put16(out, entry.tag);
            put16(out, entry.type);
            put32(out, entry.count);
            if (entry.values.size() <= 4) {
                auto inline_ = entry.values;
                inline_.resize(4, 0);
                out.insert(out.end(), inline_.begin(), inline_.end());
            } else {
                put32(out, dataOffset + static_cast<std::uint32_t>(data.size()));
                data.insert(data.end(), entry.values.begin(), entry.values.end());
                if (data.size() % 2 != 0) {
                    data.push_back(0);
                }
            }
        }
        put32(out, &list == &ifd0 && hasThumbnail ? ifd1Offset : 0);
    };
    writeDirectory(ifd0);
    if (hasExif) {
        writeDirectory(exif);
    }
    if (hasThumbnail) {
        // The thumbnail follows the values of the directories before it,
        // whose size is known only now: IFD1 is written last.
        const auto thumbnailOffset = static_cast<std::uint32_t>(dataOffset + data.size());
        put16(out, 3);
        const auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t value) {
            put16(out, tag);
            put16(out, type);
            put32(out, 1);
            if (type == short_) {
                put16(out, static_cast<std::uint16_t>(value));
                put16(out, 0);
            } else {
                put32(out, value);
            }
        };
        entry(0x0103, short_, 6);
        entry(0x0201, long_, thumbnailOffset);
        entry(0x0202, long_, static_cast<std::uint32_t>(thumbnail_.size()));
        put32(out, 0);
    }
    out.insert(out.end(), data.begin(), data.end());
    out.insert(out.end(), thumbnail_.begin(), thumbnail_.end());
    return out;
}

std::vector<std::uint8_t> ExifBuilder::app1Payload() const {
    std::vector<std::uint8_t> out = {'E', 'x', 'i', 'f', 0, 0};
    const auto body = tiff();
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

} // namespace zorvik::test
