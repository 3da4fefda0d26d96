#pragma once

#include "ZorvikApp/Stores/UserPreferences.h"

#include <QSettings>

#include <string>

namespace zorvik::app {

// The program's preferences: one INI file, by default
// $XDG_CONFIG_HOME/Zorvik/Zorvik.conf (~/.config when the variable is unset
// or not absolute).
//
// A text is stored as it is, so "language=en" stays readable and editable
// by hand; any other value (a number, a list, a map) is stored as its JSON
// after the marker "@json ", and a text that itself begins with "@" gets
// one more "@". A value that cannot be read back (a hand-edited line that is
// not JSON) counts as absent. Qt writes the file shortly after a change and
// when the store is destroyed.
class SettingsUserPreferences final : public UserPreferences {
public:
    static std::string defaultPath();

    explicit SettingsUserPreferences(const std::string& path = defaultPath());

    std::optional<Json> value(std::string_view key) const override;
    void setValue(std::string_view key, Json value) override;
    void removeValue(std::string_view key) override;

    // Writes pending changes now.
    void sync();

private:
    mutable QSettings settings_;
};

} // namespace zorvik::app
