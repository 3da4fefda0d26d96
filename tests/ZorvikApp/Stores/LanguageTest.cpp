/*
 * Pins down which stored strings count as English, how the enum maps to its raw text, and that
 * source labels exist in both languages.
 */
#include "ZorvikApp/Stores/Language.h"

#include <gtest/gtest.h>

namespace zorvik::app {
namespace language_test {

TEST(Language, OnlyTheExactTextEnShowsEnglish) {
    struct Case {
        std::string_view stored;
        bool english;
    };
    // The near misses fix an exact comparison: neither case, a region suffix nor a trailing space
    // is forgiven, and an empty setting reads as Chinese.
    for (const auto& c :
         {Case{"en", true}, Case{"EN", false}, Case{"en-GB", false}, Case{"en ", false},
          Case{"", false}, Case{"zh-Hans", false}, Case{"fr", false}}) {
        EXPECT_EQ(showsEnglish(c.stored), c.english) << "\"" << c.stored << "\"";
        EXPECT_EQ(localized(c.stored, "中文", "English"), c.english ? "English" : "中文");
    }
}

TEST(Language, RawValuesRoundTripAndOthersGiveNone) {
    EXPECT_EQ((allCases<Language>()), (std::array{Language::chinese, Language::english}));
    EXPECT_EQ(rawValue(Language::chinese), "zh-Hans");
    EXPECT_EQ(fromRawValue<Language>("en"), Language::english);
    EXPECT_EQ(fromRawValue<Language>("zh-Hans"), Language::chinese);
    // A prefix or a different case gives no value rather than the nearest language.
    EXPECT_FALSE(fromRawValue<Language>("zh").has_value());
    EXPECT_FALSE(fromRawValue<Language>("zh-hans").has_value());
}

TEST(Language, SourceLabelsInBothLanguages) {
    EXPECT_EQ(sourceLabel(SourceState::volumeOffline, true), "Source volume offline");
    EXPECT_EQ(sourceLabel(SourceState::volumeOffline, false), "源卷离线");
    EXPECT_EQ(sourceLabel(SourceState::identityMismatch, true), "Source identity changed");
    EXPECT_EQ(sourceLabel(SourceState::permissionDenied, false), "源访问权限不足");
    // Covers the states not spelled out above; equal texts would mean a label left untranslated.
    for (auto state : allCases<SourceState>()) {
        EXPECT_FALSE(sourceLabel(state, true).empty());
        EXPECT_NE(sourceLabel(state, true), sourceLabel(state, false));
    }
}

} // namespace language_test
} // namespace zorvik::app
