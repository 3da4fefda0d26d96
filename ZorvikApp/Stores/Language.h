#pragma once

#include "ZorvikCore/ProjectModel/RawEnum.h"
#include "ZorvikCore/Sources/SourceStatus.h"

#include <array>
#include <optional>
#include <string_view>

namespace zorvik::app {

// The two interface languages, in the order the settings menu lists them.
// Stored under the preference "language" as the raw value; "zh-Hans" when
// nothing is stored.
enum class Language { chinese, english };

} // namespace zorvik::app

namespace zorvik {
template <>
struct RawEnumTexts<app::Language> {
    static constexpr std::array cases{
        RawCase<app::Language>{app::Language::chinese, "zh-Hans"},
        RawCase<app::Language>{app::Language::english, "en"},
    };
};
} // namespace zorvik

namespace zorvik::app {

inline constexpr std::string_view languagePreferenceKey = "language";
inline constexpr std::string_view defaultLanguagePreference = "zh-Hans";

// Whether a stored "language" preference shows English: only the exact text
// "en" does; capitals, a region suffix, an empty or unknown text all show
// Simplified Chinese.
constexpr bool showsEnglish(std::string_view preference) noexcept {
    return fromRawValue<Language>(preference) == Language::english;
}

// The bilingual pick every view makes: the English text exactly when the
// preference is "en".
constexpr std::string_view localized(std::string_view preference, std::string_view chinese,
                                     std::string_view english) noexcept {
    return showsEnglish(preference) ? english : chinese;
}

// The label of a source folder's state, in English when `english` is true
// and in Simplified Chinese otherwise.
std::string_view sourceLabel(SourceState state, bool english) noexcept;

} // namespace zorvik::app
