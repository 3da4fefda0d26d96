#pragma once

#include "ZorvikCore/Foundation/Json.h"
#include "ZorvikCore/Runtime/Published.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zorvik::app {

// The user's preferences as the stores see them: a few keyed values that
// outlive the process. The program keeps them in QSettings under
// $XDG_CONFIG_HOME/Zorvik; the stores and their tests only need this
// interface, so they never link Qt.
//
// Values are JSON (a text, a number, a list or a map of texts), so a store
// keeps the shape it wrote. Main thread only, like the stores that read it;
// `changed` fires before every write and every removal that changes
// something.
class UserPreferences {
public:
    // The interface language: "en" is English, anything else (or nothing)
    // Simplified Chinese.
    static constexpr std::string_view language = "language";
    // The folders whose saved progress the user chose to keep or drop.
    static constexpr std::string_view folderProgressSelection = "folderProgressSelection";
    // The filmstrip's thumbnail size in points.
    static constexpr std::string_view filmstripThumbnailPixels = "filmstripThumbnailPixels";
    // The projects (identifier texts) whose file queue the user paused and
    // did not continue: the pause outlives closing and reopening them.
    static constexpr std::string_view pausedFileQueues = "pausedFileQueues";

    virtual ~UserPreferences() = default;

    // The stored value, absent when the key was never written or removed.
    virtual std::optional<Json> value(std::string_view key) const = 0;
    virtual void setValue(std::string_view key, Json value) = 0;
    // Removing a key that is not stored does nothing.
    virtual void removeValue(std::string_view key) = 0;

    // The stored value when it is a text, else absent.
    std::optional<std::string> text(std::string_view key) const;

    ChangeSignal changed;

protected:
    UserPreferences() = default;
    UserPreferences(const UserPreferences&) = delete;
    UserPreferences& operator=(const UserPreferences&) = delete;
};

// Preferences held in memory only: for tests, and for a program run that
// must not touch the user's settings.
class InMemoryUserPreferences final : public UserPreferences {
public:
    InMemoryUserPreferences() = default;

    std::optional<Json> value(std::string_view key) const override;
    void setValue(std::string_view key, Json value) override;
    void removeValue(std::string_view key) override;

private:
    std::map<std::string, Json, std::less<>> values_;
};

} // namespace zorvik::app
