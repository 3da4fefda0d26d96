/*
 * Runs the preference store against real files in temporary folders: values are written through
 * one store and read by a second, or read from a hand-written file. The other cases check the
 * default path taken from the environment and a translation that follows the stored language. A
 * store is handed its path, so these cases leave the user's own settings file alone.
 */
#include "ZorvikApp/Shell/SettingsUserPreferences.h"
#include "ZorvikApp/Shell/ApplicationAppearance.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace zorvik::app {
namespace settings_user_preferences_test {

// A file that cannot be opened gives an empty string, so a search in the result fails its
// expectation instead of throwing.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(SettingsUserPreferences, ValuesKeepTheirShapeAcrossStoresAndTextsStayReadable) {
    QTemporaryDir home;
    // The Zorvik folder does not exist yet in the new temporary directory; the values can only
    // come back if the store creates it.
    const std::string path = home.filePath(QStringLiteral("Zorvik/Zorvik.conf")).toStdString();
    const Json selection = {{"dev:42", "0a8f6c1e-7d1b-4a53-9e1f-1b2c3d4e5f60"}};
    {
        // The inner scope ends this store before the next one opens the same path, so what is read
        // back comes from the file, not from memory.
        SettingsUserPreferences preferences(path);
        preferences.setValue(UserPreferences::language, "en");
        preferences.setValue(UserPreferences::folderProgressSelection, selection);
        preferences.setValue(UserPreferences::filmstripThumbnailPixels, 96);
        // This text begins like an encoded value. Taken for one, it would fail to parse and count
        // as absent, as the broken line in the next test does.
        preferences.setValue("note", "@json not a value");
        preferences.setValue("gone", "soon");
        preferences.removeValue("gone");
    }
    SettingsUserPreferences again(path);
    EXPECT_EQ(again.text(UserPreferences::language), "en");
    EXPECT_EQ(again.value(UserPreferences::folderProgressSelection), selection);
    EXPECT_EQ(again.value(UserPreferences::filmstripThumbnailPixels), Json(96));
    EXPECT_EQ(again.text("note"), "@json not a value");
    EXPECT_FALSE(again.value("gone").has_value());
    EXPECT_NE(readFile(path).find("language=en"), std::string::npos) << readFile(path);
}

TEST(SettingsUserPreferences, ChangesAreAnnouncedBeforeTheyLandAndUnreadableLinesCountAsAbsent) {
    QTemporaryDir home;
    const std::string path = home.filePath(QStringLiteral("Zorvik.conf")).toStdString();
    {
        std::ofstream out(path);
        out << "[General]\nfilmstripThumbnailPixels=@json {broken\nlanguage=zh-Hans\n";
    }
    SettingsUserPreferences preferences(path);
    EXPECT_FALSE(preferences.value(UserPreferences::filmstripThumbnailPixels).has_value());
    std::vector<std::string> seen;
    // The callback reads the preference during the announcement and so records the old value:
    // "zh-Hans" when "en" is set, "en" when the language is removed. Removing a key that was never
    // stored adds no entry.
    auto subscription = preferences.changed.subscribe(
        [&] { seen.push_back(preferences.text(UserPreferences::language).value_or("none")); });
    preferences.setValue(UserPreferences::language, "en");
    preferences.removeValue("never.stored");
    preferences.removeValue(UserPreferences::language);
    EXPECT_EQ(seen, (std::vector<std::string>{"zh-Hans", "en"}));
}

TEST(SettingsUserPreferences, TheDefaultFileFollowsXdgConfigHome) {
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    // Copied before setenv, which may invalidate the pointer from getenv. The null check on the
    // pointer later tells an unset variable from an empty one.
    const std::string restore = saved != nullptr ? saved : "";
    setenv("XDG_CONFIG_HOME", "/tmp/zorvik-config", 1);
    EXPECT_EQ(SettingsUserPreferences::defaultPath(), "/tmp/zorvik-config/Zorvik/Zorvik.conf");
    setenv("XDG_CONFIG_HOME", "relative", 1); // not absolute: ignored
    EXPECT_NE(SettingsUserPreferences::defaultPath().find("/.config/Zorvik/Zorvik.conf"),
              std::string::npos);
    if (saved != nullptr) {
        setenv("XDG_CONFIG_HOME", restore.c_str(), 1);
    } else {
        unsetenv("XDG_CONFIG_HOME");
    }
}

TEST(SettingsUserPreferences, QtsOwnCatalogueFollowsTheLanguagePreference) {
    QTemporaryDir home;
    SettingsUserPreferences preferences(home.filePath(QStringLiteral("Zorvik.conf")).toStdString());
    QtTranslation translation;
    translation.follow(preferences);
    // With no language stored the Chinese catalogue is expected, so its absence here is taken to
    // mean that it is not installed.
    const bool available = translation.chineseInstalled();
    if (!available) {
        GTEST_SKIP() << "Qt's Chinese catalogue (qt6-translations-l10n) is not installed";
    }
    preferences.setValue(UserPreferences::language, "en");
    QCoreApplication::processEvents();
    EXPECT_FALSE(translation.chineseInstalled());
    // The match is case-sensitive: "EN" is not "en" and brings the Chinese catalogue back.
    preferences.setValue(UserPreferences::language, "EN");
    QCoreApplication::processEvents();
    EXPECT_TRUE(translation.chineseInstalled());
}

} // namespace settings_user_preferences_test
} // namespace zorvik::app
