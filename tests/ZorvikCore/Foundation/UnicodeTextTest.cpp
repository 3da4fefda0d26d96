/*
 * Checks the text rules for names and paths that may not be valid UTF-8. Normalisation,
 * lower-casing, trimming and comparison are driven by tables of raw bytes with their expected
 * results. Malformed input is never an error here: normalisation returns such a string untouched,
 * while lower-casing and trimming keep the stray bytes and still handle the text around them.
 * Comparison builds on composed form, so the two spellings of é count as the same text.
 */
#include "ZorvikCore/Foundation/UnicodeText.h"

#include <gtest/gtest.h>

namespace zorvik {
namespace {

// "é" composed (U+00E9) and decomposed (e + U+0301).
const std::string composedE = "\xc3\xa9";
const std::string decomposedE = "e\xcc\x81";

TEST(UnicodeText, NormalisationFormC) {
    struct Case {
        std::string text;
        std::string nfc;
    };
    const Case cases[] = {
        {"Shoot 1", "Shoot 1"},
        {"Caf" + decomposedE, "Caf" + composedE},
        {"Caf" + composedE, "Caf" + composedE},
        {"\xe1\x84\x80\xe1\x85\xa1", "\xea\xb0\x80"}, // Hangul jamo compose to U+AC00
        {"\xe2\x84\xab", "\xc3\x85"},                 // ANGSTROM SIGN becomes Å
        {"\xef\xac\x81", "\xef\xac\x81"},             // the fi ligature is not canonical
        // Not UTF-8: left exactly as it is.
        {"Caf\xe9", "Caf\xe9"},
        {"e\xcc\x81\xff", "e\xcc\x81\xff"},
        {"\xc0\xaf", "\xc0\xaf"},                 // overlong "/"
        {"\xed\xa0\x80", "\xed\xa0\x80"},         // a surrogate
        {"\xf4\x90\x80\x80", "\xf4\x90\x80\x80"}, // past U+10FFFF
        {std::string("a\0b", 3), std::string("a\0b", 3)},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(unicode::nfc(c.text), c.nfc) << c.text;
    }
    EXPECT_TRUE(unicode::isValidUTF8("Caf" + decomposedE));
    // Besides the malformed forms from the table, this includes E2 82, a three-byte sequence cut
    // off after two bytes.
    for (const char* bad :
         {"Caf\xe9", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x82"}) {
        EXPECT_FALSE(unicode::isValidUTF8(bad)) << bad;
    }
}

TEST(UnicodeText, RootLocaleLowerCasing) {
    struct Case {
        std::string text;
        std::string lower;
    };
    // Some literals are split after an escape because a hex escape takes in every hex digit that
    // follows: the C of COLE or the e of Strasse-like words would become part of the byte.
    const Case cases[] = {
        {"IMG_0001.ARW", "img_0001.arw"},
        {"\xc3\x89"
         "COLE",
         "\xc3\xa9"
         "cole"},                  // ÉCOLE
        {"I", "i"},                // no Turkish dotless i
        {"\xc4\xb0", "i\xcc\x87"}, // İ becomes i + combining dot
        {"Stra\xc3\x9f"
         "e",
         "stra\xc3\x9f"
         "e"},                                                    // ß stays
        {"\xd0\x9c\xd0\x98\xd0\xa0", "\xd0\xbc\xd0\xb8\xd1\x80"}, // МИР
        // Bytes that are not UTF-8 stay; the text around them is lowered.
        {"PHOTO\xff.JPG", "photo\xff.jpg"},
        {"\xc3\x89\xff\xc3\x89", "\xc3\xa9\xff\xc3\xa9"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(unicode::lowercased(c.text), c.lower) << c.text;
    }
}

TEST(UnicodeText, WhiteSpaceAndControls) {
    struct Case {
        char32_t c;
        bool space;
        bool control;
    };
    // The two properties are independent: a tab has both, a no-break space is only white space,
    // U+200E is only a control, and a letter is neither.
    const Case cases[] = {
        {U' ', true, false},     {U'\t', true, true},
        {U'\n', true, true},     {U'\r', true, true},
        {0x0085, true, true},    {0x00A0, true, false},
        {0x2028, true, false},   {0x3000, true, false},
        {0x200B, false, true}, // zero width space: Cf
        {0x200E, false, true},   {0xFEFF, false, true},
        {0x0000, false, true},   {0x007F, false, true},
        {U'a', false, false},    {0x00E9, false, false},
        {0x1F600, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(unicode::isWhitespace(c.c), c.space) << std::hex << static_cast<unsigned>(c.c);
        EXPECT_EQ(unicode::isControl(c.c), c.control) << std::hex << static_cast<unsigned>(c.c);
    }
    struct Trim {
        std::string text;
        std::string trimmed;
    };
    // Only the ends are trimmed, so the space inside "a b" stays. Text made up of white space
    // becomes empty, and a byte that is not UTF-8 stops the trimming like any other character.
    const Trim trims[] = {
        {"  Shoot 1\n", "Shoot 1"},
        {"\xe3\x80\x80"
         "Tokyo\xc2\xa0",
         "Tokyo"}, // ideographic space, no-break space
        {"\t\r\n", ""},
        {"a b", "a b"},
        {" \xff ", "\xff"},
        {"\xe2\x80\x8b"
         "x",
         "\xe2\x80\x8b"
         "x"}, // zero width space is no white space
        {"", ""},
    };
    for (const auto& t : trims) {
        EXPECT_EQ(unicode::trimmingWhitespace(t.text), t.trimmed) << t.text;
    }
    EXPECT_TRUE(unicode::containsControl("a\x01"));
    // U+200E is a format character of three bytes, so finding it requires decoding and not a scan
    // for low bytes.
    EXPECT_TRUE(unicode::containsControl("a\xe2\x80\x8e"));
    // The stray E9 byte is not reported as a control.
    EXPECT_FALSE(unicode::containsControl("Caf\xe9 2024"));
}

TEST(UnicodeText, EqualityAndOrderByCodePoint) {
    EXPECT_TRUE(unicode::canonicallyEqual("Caf" + composedE, "Caf" + decomposedE));
    EXPECT_FALSE(unicode::canonicallyEqual("Cafe", "Caf" + composedE));
    // A Latin-1 é is not valid UTF-8 and is not taken for U+00E9.
    EXPECT_FALSE(unicode::canonicallyEqual("Caf\xe9", "Caf" + composedE));
    struct Case {
        std::string a;
        std::string b;
        std::strong_ordering order;
    };
    // In UTF-16, U+1F600 starts with the unit D83D, which is below FF5E; by code point 1F600 is
    // the larger. A string that is a prefix of another sorts first.
    const Case cases[] = {
        {"Z", "a", std::strong_ordering::less},
        {"a", composedE, std::strong_ordering::less},
        {decomposedE, composedE, std::strong_ordering::equal},
        // U+FF5E sorts before U+1F600 by code point, though not by UTF-16 unit.
        {"\xef\xbd\x9e", "\xf0\x9f\x98\x80", std::strong_ordering::less},
        {"a", "ab", std::strong_ordering::less},
        {"\x7f", "\xc2\x80", std::strong_ordering::less},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(unicode::compareCodePoints(c.a, c.b), c.order) << c.a << " vs " << c.b;
    }
    // Both keys are composed; the flag decides whether case is kept (true) or lowered (false).
    EXPECT_EQ(unicode::comparisonKey("Caf" + decomposedE, false), "caf" + composedE);
    EXPECT_EQ(unicode::comparisonKey("Caf" + decomposedE, true), "Caf" + composedE);
}

} // namespace
} // namespace zorvik
