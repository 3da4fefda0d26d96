#pragma once

#include "ZorvikApp/Stores/UserPreferences.h"

#include <QColor>
#include <QFont>
#include <QString>

#include <cstdint>
#include <string_view>

class QWidget;

namespace zorvik::app {

// What the window views share when they put text on screen: the language
// pick over the preferences store, numbers written through std::to_chars, and
// the two colours the palette leaves to the platform (warnings, secondary
// information).
namespace ShellText {

// True exactly when the stored "language" preference is "en"; read at every
// call, so a view that relabels after a change sees the new value.
bool english(const UserPreferences& preferences);

// UTF-8 text as a QString, without a copy into std::string first.
QString qText(std::string_view utf8);

// The Chinese or the English text of a pair, by the preference.
QString pick(const UserPreferences& preferences, std::string_view chinese,
             std::string_view english);
QString pick(bool english, std::string_view chinese, std::string_view englishText);

// A plain decimal integer ("0", "12", "-3") whatever the C locale says.
QString decimal(std::int64_t value);

// Orange: warnings and failures drawn beside the warning triangle.
const QColor& warning();
// Red: a refused input shown inline under a form.
const QColor& failure();
// The secondary style: graphite at reduced strength.
const QColor& secondary();

// The interface font at `pixels` device-independent pixels (the sizes the
// views give in points), optionally heavier.
QFont font(int pixels, QFont::Weight weight = QFont::Normal);

// Gives `widget` the text colour `colour` for every state of its palette.
void setTextColour(QWidget& widget, const QColor& colour);

} // namespace ShellText

} // namespace zorvik::app
