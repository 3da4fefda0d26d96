/*
 * Checks how text and numbers are turned into JSON and how strings are handed across the C
 * boundary. Escaping is tested twice: by a table of exact results, and by a sweep of byte strings
 * whose output goes through a separate UTF-8 decoder written here. The error helpers are tested
 * for their wrapping, their null handling and the ownership of what they return. Number formatting
 * is compared as text, also under a locale with a decimal comma, which the test sets for the whole
 * process and puts back at its end.
 */
#include "native/core/c_boundary.h"
#include "native/core/json_escape.h"
#include "native/core/number_text.h"

#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

namespace {

using zorvik::cli::formatGeneral;
using zorvik::cli::jsonEscape;

struct EscapeCase {
    const char* name;
    // A std::string rather than a C string, so that a case can hold a NUL byte with its length
    // given.
    std::string input;
    std::string expected;
};

TEST(JsonEscape, TableOfControlCharactersQuotesAndUtf8) {
    // Each expected text includes the enclosing quotes. A sequence cut short after a valid start
    // gives one U+FFFD (E7 85 at the end), while bytes that cannot follow their lead give one
    // apiece (E0 80 AF gives three).
    const EscapeCase cases[] = {
        {"empty", "", R"("")"},
        {"plain ascii and slash", "/a/b c.jpg", R"("/a/b c.jpg")"},
        {"quote", "a\"b", R"("a\"b")"},
        {"backslash", "a\\b", R"("a\\b")"},
        {"tab line feed return", "\t\n\r", R"("\t\n\r")"},
        {"byte 1", std::string("\x01", 1), R"("\u0001")"},
        {"NUL", std::string("a\0b", 3), R"("a\u0000b")"},
        {"backspace is not \\b", "\b", R"("\u0008")"},
        {"form feed is not \\f", "\f", R"("\u000c")"},
        {"unit separator", "\x1f", R"("\u001f")"},
        {"DEL passes", "\x7f", "\"\x7f\""},
        {"two-byte UTF-8", "caf\xC3\xA9", "\"caf\xC3\xA9\""},
        {"three-byte UTF-8", "\xE7\x85\xA7\xE7\x89\x87", "\"\xE7\x85\xA7\xE7\x89\x87\""},
        {"four-byte UTF-8", "\xF0\x9F\x93\xB7", "\"\xF0\x9F\x93\xB7\""},
        {"largest code point", "\xF4\x8F\xBF\xBF", "\"\xF4\x8F\xBF\xBF\""},
        {"Latin-1 byte", "caf\xE9.jpg", "\"caf\xEF\xBF\xBD.jpg\""},
        {"stray continuation", "\x80x", "\"\xEF\xBF\xBDx\""},
        {"two stray continuations", "\x80\xBF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"overlong slash", "\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"overlong three-byte", "\xE0\x80\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"surrogate", "\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"above U+10FFFF", "\xF4\x90\x80\x80",
         "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"F5 lead", "\xF5", "\"\xEF\xBF\xBD\""},
        {"truncated three-byte at end", "a\xE7\x85", "\"a\xEF\xBF\xBD\""},
        {"truncated four-byte before ascii", "\xF0\x9F\x93Z", "\"\xEF\xBF\xBDZ\""},
        {"truncated sequence before a quote", "\xC3\"", "\"\xEF\xBF\xBD\\\"\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(jsonEscape(c.input), c.expected) << c.name;
    }
}

// Validity by code point value (lead byte, continuation bytes, shortest form,
// no surrogates, nothing above U+10FFFF), written independently of the
// escaper's byte-range table.
bool isValidUtf8(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // Zero marks a byte that cannot lead: a continuation byte, or F8 and above. F5 to F7 still
        // count as four-byte leads here and fail later, on the code point's value.
        int length = lead < 0x80           ? 1
                     : (lead >> 5) == 0x6  ? 2
                     : (lead >> 4) == 0xE  ? 3
                     : (lead >> 3) == 0x1E ? 4
                                           : 0;
        // Checked before the continuation bytes are read, so a sequence cut off by the end is
        // refused without indexing past it.
        if (length == 0 || i + length > text.size()) {
            return false;
        }
        // The shift leaves the lead's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
        // four.
        std::uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
        for (int k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            // Each continuation byte adds six bits: E7 85 A7 goes from 0x7 to 0x1C5 to 0x7167.
            code = (code << 6) | (next & 0x3F);
        }
        // Indexed by length, the smallest code point that needs so many bytes. C0 AF decodes to
        // 0x2F, below 0x80, and is refused as overlong.
        const std::uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < minimum[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

TEST(JsonEscape, EveryShortByteStringGivesValidUtf8) {
    // All strings of up to three bytes over a set covering every lead-byte
    // class, both range edges of continuation bytes and ASCII.
    const unsigned char interesting[] = {0x00, 0x1F, 0x22, 0x41, 0x5C, 0x7F, 0x80, 0x8F, 0x90,
                                         0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1,
                                         0xED, 0xEF, 0xF0, 0xF1, 0xF4, 0xF5, 0xFF};
    std::size_t count = 0;
    for (unsigned char a : interesting) {
        for (unsigned char b : interesting) {
            for (unsigned char c : interesting) {
                const std::string input{static_cast<char>(a), static_cast<char>(b),
                                        static_cast<char>(c)};
                const std::string escaped = jsonEscape(input);
                ASSERT_TRUE(isValidUtf8(escaped)) << int(a) << " " << int(b) << " " << int(c);
                // Valid input with no control character, quote or backslash must come back
                // unchanged between its quotes; DEL is among the bytes that pass.
                if (isValidUtf8(input) && a >= 0x20 && b >= 0x20 && c >= 0x20 && a != '"' &&
                    b != '"' && c != '"' && a != '\\' && b != '\\' && c != '\\') {
                    EXPECT_EQ(escaped, "\"" + input + "\"");
                }
                ++count;
            }
        }
    }
    EXPECT_EQ(count, 25u * 25u * 25u);
}

TEST(JsonEscape, ErrorJsonWrapsTheEscapedMessage) {
    EXPECT_EQ(zorvik::errorJson("database path missing"), R"({"error":"database path missing"})");
    EXPECT_EQ(zorvik::errorJson("open \"x\"\n"), R"({"error":"open \"x\"\n"})");
    // The copy goes by the string's size, not up to its first NUL. Four bytes are compared: the
    // three given and the terminator added after them.
    char* copy = zorvik::copyString(std::string("a\0b", 3));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(std::string(copy, 4), std::string("a\0b\0", 4));
    std::free(copy);
}

TEST(JsonEscape, ErrorOutParameterConvention) {
    zorvik::clearError(nullptr);
    zorvik::storeError(nullptr, "ignored");
    // An address that was never allocated: clearError must overwrite the pointer without reading
    // or freeing what it held.
    char* error = reinterpret_cast<char*>(0x1);
    zorvik::clearError(&error);
    EXPECT_EQ(error, nullptr);
    zorvik::storeError(&error, "snapshot read cancelled");
    ASSERT_NE(error, nullptr);
    EXPECT_STREQ(error, "snapshot read cancelled");
    std::free(error);
}

struct NumberCase {
    double value;
    const char* expected;
};

TEST(NumberText, GeneralNotationWithSixSignificantDigits) {
    // The exponent form starts below 1e-4 and at 1e6, judged after rounding: 999999 stays plain,
    // but 999999.5 rounds to 1e+06. Infinity and NaN have no JSON number, so they become null.
    const NumberCase cases[] = {
        {0.5, "0.5"},
        {0.123456789, "0.123457"},
        {3.0, "3"},
        {0.0, "0"},
        {-0.0, "-0"},
        {1.0, "1"},
        {0.00001, "1e-05"},
        {0.0001, "0.0001"},
        {0.00012345678, "0.000123457"},
        {1500000, "1.5e+06"},
        {999999, "999999"},
        {999999.5, "1e+06"},
        {123456.7, "123457"},
        {1e100, "1e+100"},
        {static_cast<double>(1.0f / 3.0f), "0.333333"},
        {0.9999996, "1"},
        {std::numeric_limits<double>::infinity(), "null"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatGeneral(c.value), c.expected) << c.value;
    }
}

// The program that loads the library sets LC_ALL from the environment; a
// comma-decimal locale must not change the JSON numbers. The locale is
// compiled into a private folder, as the test machine ships only C locales.
TEST(NumberText, IgnoresACommaLocale) {
    zorvik::test::TempDirectory dir;
    const std::string command =
        "localedef -i de_DE -f UTF-8 '" + (dir / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) {
        GTEST_SKIP()
            << "localedef could not build de_DE.UTF-8 (its sources are in the locales package)";
    }
    zorvik::test::ScopedEnvironment environment;
    // glibc looks for compiled locales in LOCPATH, so this has to be set before the setlocale call
    // that names the new one.
    environment.set("LOCPATH", dir.path().string());
    // Copied into a string because a later setlocale call may overwrite the text the returned
    // pointer refers to.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    char printed[32];
    std::snprintf(printed, sizeof printed, "%g", 0.5);
    EXPECT_STREQ(printed, "0,5"); // the trap, to show the locale is active
    EXPECT_EQ(formatGeneral(0.5), "0.5");
    EXPECT_EQ(formatGeneral(1500000), "1.5e+06");
    EXPECT_EQ(zorvik::cli::formatInteger(std::int64_t{-1234567}), "-1234567");
    // The locale belongs to the whole process, so later tests would otherwise inherit the comma.
    // If the ASSERT above ends the test early, nothing needs restoring: a failed setlocale changes
    // nothing.
    std::setlocale(LC_ALL, saved.c_str());
}

TEST(NumberText, IntegersAtTheirLimits) {
    EXPECT_EQ(zorvik::cli::formatInteger(std::numeric_limits<std::uint64_t>::max()),
              "18446744073709551615");
    // The magnitude of the smallest value does not fit in int64_t, so a formatter that negated it
    // first would overflow.
    EXPECT_EQ(zorvik::cli::formatInteger(std::numeric_limits<std::int64_t>::min()),
              "-9223372036854775808");
    EXPECT_EQ(zorvik::cli::formatInteger(std::uint32_t{0}), "0");
}

} // namespace
