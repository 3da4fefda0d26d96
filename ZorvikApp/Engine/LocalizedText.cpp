#include "ZorvikApp/Engine/LocalizedText.h"

#include <unicode/coll.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <vector>

namespace zorvik::app::localizedText {

namespace {

// Collators are not safe to share between threads while they are used, and
// are costly to make: one per thread, made on first use.
icu::Collator& collator() {
    thread_local const std::unique_ptr<icu::Collator> instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        // ICU maps the C and POSIX locales to "en_US_POSIX", whose collation
        // is ASCII order (every capital before every small letter); a file
        // browser ignores case there too, so that locale uses the root order.
        icu::Locale locale = icu::Locale::getDefault();
        if (std::string_view(locale.getName()) == "en_US_POSIX") {
            locale = icu::Locale::getRoot();
        }
        std::unique_ptr<icu::Collator> made(icu::Collator::createInstance(locale, status));
        if (U_FAILURE(status) || !made) {
            status = U_ZERO_ERROR;
            made.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
        }
        if (U_FAILURE(status) || !made) {
            throw std::runtime_error("No collator for the file-name order");
        }
        made->setStrength(icu::Collator::SECONDARY);
        made->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
        return made;
    }();
    return *instance;
}

icu::UnicodeString unicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

} // namespace

std::string sortKey(std::string_view text) {
    const icu::UnicodeString value = unicode(text);
    std::vector<uint8_t> key(text.size() * 2 + 16);
    int32_t length = collator().getSortKey(value, key.data(), static_cast<int32_t>(key.size()));
    if (length > static_cast<int32_t>(key.size())) {
        key.resize(static_cast<std::size_t>(length));
        length = collator().getSortKey(value, key.data(), length);
    }
    // The key ends with a NUL that takes no part in the order.
    if (length > 0) {
        --length;
    }
    return std::string(reinterpret_cast<const char*>(key.data()), static_cast<std::size_t>(length));
}

int compare(std::string_view a, std::string_view b) {
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult result =
        collator().compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                               icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
    return result == UCOL_LESS ? -1 : result == UCOL_GREATER ? 1 : 0;
}

std::string folded(std::string_view text) {
    // Full case folding of ASCII is lower-casing, and ASCII is already NFC:
    // most file names take this path, which costs no conversion.
    if (std::all_of(text.begin(), text.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string out(text);
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
        return out;
    }
    icu::UnicodeString value = unicode(text);
    value.foldCase(U_FOLD_CASE_DEFAULT);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_SUCCESS(status)) {
        icu::UnicodeString normalized = nfc->normalize(value, status);
        if (U_SUCCESS(status)) {
            value = std::move(normalized);
        }
    }
    std::string out;
    value.toUTF8String(out);
    return out;
}

bool containsIgnoringCase(std::string_view text, std::string_view needle) {
    if (needle.empty()) {
        return true;
    }
    return folded(text).find(folded(needle)) != std::string::npos;
}

} // namespace zorvik::app::localizedText
