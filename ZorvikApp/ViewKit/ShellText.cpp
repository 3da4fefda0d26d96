/*
 * Turns preference-dependent text, numbers, colours and fonts into the Qt values a view needs.
 * Both pick overloads end in the boolean one, which converts just the chosen text.
 */
#include "ZorvikApp/ViewKit/ShellText.h"

#include "ZorvikApp/Stores/Language.h"
#include "ZorvikApp/ViewKit/PhotoUIStyle.h"

#include <QApplication>
#include <QPalette>
#include <QWidget>

#include <array>
#include <charconv>

namespace zorvik::app::ShellText {

bool english(const UserPreferences& preferences) {
    const auto stored = preferences.text(UserPreferences::language);
    // With no stored language this is false, so pick gives the Chinese text.
    return stored.has_value() && showsEnglish(*stored);
}

QString qText(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

QString pick(bool english, std::string_view chinese, std::string_view englishText) {
    return qText(english ? englishText : chinese);
}

QString pick(const UserPreferences& preferences, std::string_view chinese,
             std::string_view englishText) {
    return pick(english(preferences), chinese, englishText);
}

QString decimal(std::int64_t value) {
    // The longest value, a minus sign and 19 digits, takes 20 characters, so the buffer cannot run
    // out. to_chars writes no terminator, hence the length taken from its end pointer.
    std::array<char, 24> buffer{};
    const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value).ptr;
    return QString::fromLatin1(buffer.data(), static_cast<qsizetype>(end - buffer.data()));
}

const QColor& warning() {
    static const QColor colour = QColor::fromRgbF(1.0F, 0.584F, 0.0F);
    return colour;
}

const QColor& failure() {
    static const QColor colour = QColor::fromRgbF(1.0F, 0.231F, 0.188F);
    return colour;
}

const QColor& secondary() {
    // Computed at the first call and kept for later ones.
    static const QColor colour = [] {
        QColor ink = PhotoUIStyle::graphite();
        ink.setAlphaF(0.6F);
        return ink;
    }();
    return colour;
}

QFont font(int pixels, QFont::Weight weight) {
    QFont result = QApplication::font();
    result.setPixelSize(pixels);
    result.setWeight(weight);
    return result;
}

void setTextColour(QWidget& widget, const QColor& colour) {
    QPalette palette = widget.palette();
    for (const auto role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text}) {
        // Without a colour group, setColor covers active, inactive and disabled alike.
        palette.setColor(role, colour);
    }
    widget.setPalette(palette);
}

} // namespace zorvik::app::ShellText
