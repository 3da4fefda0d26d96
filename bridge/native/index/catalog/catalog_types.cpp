#include "native/index/catalog/catalog_types.h"

#include <algorithm>
#include <cstring>
#include <string_view>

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
    if (month == 2 && year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)) {
        length = 29;
    }
    return day <= length;
}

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

std::string_view ClusterSources::keep(const char* bytes, std::size_t size) {
    // Blocks of 1 MiB, or one block for a text larger than that.
    constexpr std::size_t kBlockBytes = 1 << 20;
    if (size + 1 > left_) {
        const std::size_t length = std::max(kBlockBytes, size + 1);
        blocks_.push_back(std::make_unique_for_overwrite<char[]>(length));
        next_ = blocks_.back().get();
        left_ = length;
    }
    char* copy = next_;
    if (size > 0) {
        std::memcpy(copy, bytes, size);
    }
    copy[size] = '\0';
    next_ += size + 1;
    left_ -= size + 1;
    return {copy, size};
}

} // namespace zorvik
