/*
 * Stores JSON preferences as strings in an INI file through QSettings. Writes pass through encode
 * and reads through decode, which must stay exact inverses. Changes are announced before the
 * stored value is touched.
 */
#include "ZorvikApp/Shell/SettingsUserPreferences.h"

#include <QString>

#include <cstdlib>

namespace zorvik::app {

namespace {

constexpr std::string_view jsonMarker = "@json ";

QString settingsKey(std::string_view key) {
    return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
}

// Plain text is stored as it is, and other values get the marker: true becomes "@json true". Text
// starting with '@' gets a second one, so the string "@json 1" is stored as "@@json 1" and can't
// be taken for a number.
QString encode(const Json& value) {
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        return QString::fromStdString(text.starts_with('@') ? "@" + text : text);
    }
    return QString::fromStdString(std::string(jsonMarker) + value.dump());
}

std::optional<Json> decode(const std::string& stored) {
    if (stored.starts_with(jsonMarker)) {
        Json parsed =
            Json::parse(stored.substr(jsonMarker.size()), nullptr, /*allow_exceptions=*/false);
        // With exceptions off, a parse error gives a discarded value, which reads as a missing
        // preference.
        if (parsed.is_discarded()) {
            return std::nullopt;
        }
        return parsed;
    }
    if (stored.starts_with("@@")) {
        return Json(stored.substr(1));
    }
    if (stored.starts_with('@')) {
        // Neither of our forms: not something this store wrote.
        return std::nullopt;
    }
    return Json(stored);
}

} // namespace

std::string SettingsUserPreferences::defaultPath() {
    std::string configHome;
    // A relative XDG_CONFIG_HOME is ignored, as the XDG specification asks.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
        configHome = xdg;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
        configHome = std::string(home) + "/.config";
    } else {
        configHome = ".config";
    }
    return configHome + "/Zorvik/Zorvik.conf";
}

SettingsUserPreferences::SettingsUserPreferences(const std::string& path)
    : settings_(QString::fromStdString(path), QSettings::IniFormat) {}

std::optional<Json> SettingsUserPreferences::value(std::string_view key) const {
    const QVariant stored = settings_.value(settingsKey(key));
    if (!stored.isValid()) {
        return std::nullopt;
    }
    return decode(stored.toString().toStdString());
}

void SettingsUserPreferences::setValue(std::string_view key, Json value) {
    // Sent before the write, so a subscriber reading during the signal still gets the old value.
    // It is sent even when the new value equals the stored one.
    changed.send();
    settings_.setValue(settingsKey(key), encode(value));
}

void SettingsUserPreferences::removeValue(std::string_view key) {
    // Removing an absent key sends no change.
    if (!settings_.contains(settingsKey(key))) {
        return;
    }
    changed.send();
    settings_.remove(settingsKey(key));
}

void SettingsUserPreferences::sync() {
    settings_.sync();
}

} // namespace zorvik::app
