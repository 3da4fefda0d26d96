/*
 * Picks interface text by the stored language preference and formats integers without the locale.
 */
#include "ZorvikApp/WindowShell/ViewText.h"

#include "ZorvikApp/Shell/Stores/Language.h"

#include <array>
#include <charconv>
#include <string>

namespace zorvik::app {

bool viewsShowEnglish(const UserPreferences& preferences) {
    // The preference is read on each call and nothing is cached, so a view must ask again after a
    // language change.
    const std::string stored = preferences.text(UserPreferences::language)
                                   .value_or(std::string(defaultLanguagePreference));
    return showsEnglish(stored);
}

QString viewText(const UserPreferences& preferences, std::string_view chinese,
                 std::string_view english) {
    const std::string_view chosen = viewsShowEnglish(preferences) ? english : chinese;
    return QString::fromUtf8(chosen.data(), static_cast<qsizetype>(chosen.size()));
}

QString decimalText(std::int64_t value) {
    // The longest value, the minimum int64, takes 20 characters, so to_chars cannot run out of
    // room and its error code is not checked.
    std::array<char, 24> digits{};
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
    return QString::fromLatin1(digits.data(), static_cast<qsizetype>(end - digits.data()));
}

} // namespace zorvik::app
