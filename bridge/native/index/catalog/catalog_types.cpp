/*
 * Turns the catalogue's enums into their column texts, checks categories and dates, and stores
 * text for views to point at. The enum texts have to match the CHECK constraints of the schema and
 * the names the readers compare with. TextArena hands out views into blocks it owns, so those
 * views live as long as the arena, or the one it was moved into.
 */
#include "native/index/catalog/catalog_types.h"

#include "native/core/large_pages.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

namespace zorvik {

const char* analysisStateText(AnalysisState state) {
    switch (state) {
    case AnalysisState::Complete:
        return "Complete";
    case AnalysisState::Failed:
        return "Failed";
    default:
        return "Unknown";
    }
}

const char* exposureVerdictText(ExposureVerdict verdict) {
    switch (verdict) {
    case ExposureVerdict::Suspect:
        return "Suspect";
    case ExposureVerdict::Bad:
        return "Bad";
    default:
        return "Good";
    }
}

const char* eyeVerdictText(EyeVerdict verdict) {
    return verdict == EyeVerdict::Closed ? "Closed" : "Open";
}

const char* catalogFocusVerdictText(CatalogFocusVerdict verdict) {
    switch (verdict) {
    case CatalogFocusVerdict::Soft:
        return "Soft";
    case CatalogFocusVerdict::Missed:
        return "Missed";
    default:
        return "Sharp";
    }
}

bool isSemanticCategory(std::string_view category) {
    return category == "landscape" || category == "portrait" || category == "group" ||
           category == "street" || category == "other";
}

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Does not check for digits or length; isValidCatalogDate does both before calling it.
int number(std::string_view text, std::size_t from, std::size_t count) {
    int value = 0;
    for (std::size_t i = from; i < from + count; ++i) {
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

} // namespace

bool isValidCatalogDate(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') {
        return false;
    }
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
        if (!isDigit(text[i])) {
            return false;
        }
    }
    const int year = number(text, 0, 4);
    const int month = number(text, 5, 2);
    const int day = number(text, 8, 2);
    if (year == 0 || month < 1 || month > 12 || day < 1) {
        return false;
    }
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int length = kDays[month - 1];
    // The Gregorian rule: 2024 and 2000 get 29 days, 1900 keeps 28.
    if (month == 2 && year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)) {
        length = 29;
    }
    return day <= length;
}

// Accepts dashes or the colons of EXIF times, but not a mix: "2024:05:01 10:20:30" gives
// "2024-05-01". Anything unusable gives an empty string.
std::string captureDay(std::string_view captureTime) {
    if (captureTime.size() < 10) {
        return {};
    }
    const char separator = captureTime[4];
    if ((separator != '-' && separator != ':') || captureTime[7] != separator) {
        return {};
    }
    std::string day(captureTime.substr(0, 10));
    day[4] = '-';
    day[7] = '-';
    return isValidCatalogDate(day) ? day : std::string();
}

std::string_view TextArena::keep(std::string_view text) {
    // Blocks from 64 KiB, each twice the last up to 8 MiB (those of 4 MiB and
    // more in large pages), or one block for a text larger than that.
    constexpr std::size_t kFirstBlockBytes = 64 << 10;
    constexpr std::size_t kLargestBlockBytes = 8 << 20;
    const std::size_t size = text.size();
    // The extra byte is for the closing zero. What is left of the old block stays unused, since
    // earlier views still point into it.
    if (size + 1 > left_) {
        const std::size_t grown = blocks_.empty()
                                      ? kFirstBlockBytes
                                      : std::min(kLargestBlockBytes, blocks_.back().bytes * 2);
        const std::size_t length = std::max(grown, size + 1);
        blocks_.push_back(Block{static_cast<char*>(allocateLargeBlock(length)), length});
        next_ = blocks_.back().data;
        left_ = length;
    }
    char* copy = next_;
    if (size > 0) {
        std::memcpy(copy, text.data(), size);
    }
    copy[size] = '\0';
    next_ += size + 1;
    left_ -= size + 1;
    return {copy, size};
}

// Searches linearly, so it suits a few distinct values. Once the list is full, a new text is still
// kept, but stored afresh on each call.
std::string_view TextArena::keepRepeated(std::string_view text) {
    for (std::string_view known : repeated_) {
        if (known == text) {
            return known;
        }
    }
    const std::string_view kept = keep(text);
    if (repeated_.size() < kMostRepeated) {
        repeated_.push_back(kept);
    }
    return kept;
}

TextArena::~TextArena() {
    for (const Block& block : blocks_) {
        freeLargeBlock(block.data, block.bytes);
    }
}

// The blocks themselves do not move, so existing views stay valid. Emptying `other` stops its
// destructor from freeing them, and its zero left_ makes a later keep start a new block.
TextArena::TextArena(TextArena&& other) noexcept
    : blocks_(std::move(other.blocks_)), left_(std::exchange(other.left_, 0)),
      next_(std::exchange(other.next_, nullptr)), repeated_(std::move(other.repeated_)) {
    other.blocks_.clear();
    other.repeated_.clear();
}

} // namespace zorvik
