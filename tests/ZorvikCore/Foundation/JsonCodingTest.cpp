/*
 * Pins down the rules of the JSON layer by passing text and values through parse, decode, encode
 * and dump and checking the exact result or the type of error. Sample, with its toJson and
 * fromJson, plays the part of a user type that the templates call into; Blob does the same for
 * bytes, identifiers and maps. The main themes are strict integers, dates counted from 2001,
 * refusal of text that is not UTF-8, and error paths that lead to the bad value. The last tests
 * cover the Base64, UUID and number text helpers. The tests share no state, though one of them
 * forks the process.
 */
#include "ZorvikCore/Foundation/Json.h"
#include "ZorvikCore/Foundation/NumberText.h"
#include "ZorvikCore/Foundation/ProjectError.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zorvik {
namespace {

// Has one field for each behaviour the tests need: a strict integer, an optional that may be left
// out, and a date that is written as a plain number.
struct Sample {
    std::int64_t count = 0;
    std::optional<std::string> label;
    Date when;

    Json toJson() const {
        return json::ObjectWriter()
            .put("count", count)
            .put("label", label)
            .put("when", when)
            .done();
    }
    // Braces evaluate their parts from left to right, so `count` is read first and its error is
    // the one reported when several fields are bad.
    static Sample fromJson(const Json& j) {
        json::ObjectReader r(j);
        return Sample{r.required<std::int64_t>("count"), r.optional<std::string>("label"),
                      r.required<Date>("when")};
    }
};

TEST(JsonCoding, IntegerFieldsAreStrict) {
    struct Case {
        const char* text;
        bool accepted;
    };
    // The count decides each case, as `when` is valid throughout. 9223372036854775808 is one above
    // the largest signed 64-bit value, and 9.3e18 lies above it too, although both fit a double.
    const Case cases[] = {
        {R"({"count":5,"when":0})", true},
        {R"({"count":5.0,"when":0})", true},
        {R"({"count":5.5,"when":0})", false},
        {R"({"count":-9223372036854775808,"when":0})", true},
        {R"({"count":9223372036854775808,"when":0})", false},
        {R"({"count":9.3e18,"when":0})", false},
        {R"({"count":"5","when":0})", false},
        {R"({"count":true,"when":0})", false},
        {R"({"count":null,"when":0})", false},
        {R"({"when":0})", false},
    };
    // Only JsonDecodingError counts as a refusal; another exception type escapes and fails the
    // test.
    for (const auto& c : cases) {
        bool accepted = true;
        try {
            (void)json::decodeText<Sample>(c.text);
        } catch (const JsonDecodingError&) {
            accepted = false;
        }
        EXPECT_EQ(accepted, c.accepted) << c.text;
    }
}

// Every integer width refuses fractions, values outside its range and
// non-numbers; whole numbers written with a point or an exponent are accepted.
TEST(JsonCoding, IntegerStrictnessByWidth) {
    enum Width { u8, i32, u32, i64, u64 };
    struct Case {
        Width width;
        const char* text;
        bool accepted;
    };
    // Several rows catch a decoder that goes through a double: 1.0000000000000001 would round to 1
    // and 2.9999999999999999 to 3, and both would wrongly pass. Others need the exponent applied
    // to the digits: 1250e-1 is 125 and passes, 1255e-1 is 125.5 and does not. A zero stays zero
    // whatever its exponent, so 0.0e99999 passes.
    const Case cases[] = {
        {u8, "255", true},
        {u8, "256", false},
        {u8, "-1", false},
        {u8, "2.55e2", true},
        {u8, "0.5", false},
        {i32, "-2147483648", true},
        {i32, "2147483648", false},
        {i32, "-2147483649", false},
        {i32, "-0.0", true},
        {i32, "1e-7", false},
        {i32, "1e400", false},
        {u32, "4294967295", true},
        {u32, "4294967296", false},
        {i64, "9223372036854775807", true},
        {i64, "-9223372036854775809", false},
        {i64, "9223372036854775807.5", false},
        {i64, "1e18", true},
        {i64, "1.0000000000000001", false},
        {i64, "2.9999999999999999", false},
        {i64, "12.50e1", true},
        {i64, "1250e-1", true},
        {i64, "1255e-1", false},
        {i64, "1250e-2", false},
        {i64, "0.0e99999", true},
        {i64, "1e99999999999999999999", false},
        {i64, "9007199254740993.0", true},
        {i64, "-9223372036854775808.0", true},
        {u64, "18446744073709551615", true},
        {u64, "18446744073709551616", false},
        {u64, "1.8446744073709552e19", false},
        {u64, "-1", false},
        {u64, "\"1\"", false},
        {u64, "[1]", false},
    };
    for (const auto& c : cases) {
        bool accepted = true;
        try {
            // Parsing sits inside the try as well, so a number may be refused while it is read or
            // while it is converted; the test accepts either.
            const Json value = json::parse(c.text);
            // The target type is a template argument and must be known at compile time, so the
            // width of the row is mapped to a call here.
            switch (c.width) {
            case u8:
                (void)decodeJson<std::uint8_t>(value);
                break;
            case i32:
                (void)decodeJson<std::int32_t>(value);
                break;
            case u32:
                (void)decodeJson<std::uint32_t>(value);
                break;
            case i64:
                (void)decodeJson<std::int64_t>(value);
                break;
            case u64:
                (void)decodeJson<std::uint64_t>(value);
                break;
            }
        } catch (const JsonDecodingError&) {
            accepted = false;
        }
        // Width is an unscoped enum and prints as its number: 0 for `u8` up to 4 for `u64`.
        EXPECT_EQ(accepted, c.accepted) << c.text << " as width " << c.width;
    }
    // The loop above only shows that values are accepted; from here on the decoded value itself is
    // checked, starting with both ends of the 64-bit ranges.
    EXPECT_EQ(decodeJson<std::int64_t>(json::parse("-9223372036854775808")),
              std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(decodeJson<std::uint64_t>(json::parse("18446744073709551615")),
              std::numeric_limits<std::uint64_t>::max());
    // Exact, not rounded through a double.
    EXPECT_EQ(decodeJson<std::int64_t>(json::parse("9007199254740993.0")), 9007199254740993);
    // The sign, the fraction and the exponent work together: -12.50 times 10 is -125, with no
    // fraction left.
    EXPECT_EQ(decodeJson<std::int64_t>(json::parse("-12.50e1")), -125);
    // Doubles read integers and floats alike.
    EXPECT_EQ(decodeJson<double>(json::parse("5.0")), 5.0);
    EXPECT_EQ(decodeJson<double>(json::parse("0.1")), 0.1);
}

TEST(JsonCoding, NonFiniteNumbersHaveNoJsonForm) {
    for (const double bad :
         {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
          -std::numeric_limits<double>::infinity()}) {
        // The refusal already comes when the value is built, before any text is written. The line
        // below shows that it also reaches a number hidden inside a Date within a struct.
        EXPECT_THROW((void)encodeJson(bad), JsonEncodingError);
        EXPECT_THROW((void)json::encodeText(Sample{1, std::nullopt, Date{bad}}), JsonEncodingError);
    }
}

TEST(JsonCoding, DatesAreSecondsSince2001WithTheirFraction) {
    // 2001-01-01 00:00:00 UTC is 978307200 Unix seconds.
    const auto epoch = json::decodeText<Sample>(R"({"count":0,"when":0})");
    EXPECT_EQ(epoch.when.unixSeconds(), 978307200.0);
    // A date before 2001 is negative: -978307200 plus the offset 978307200 gives Unix second 0.
    const auto before = json::decodeText<Sample>(R"({"count":0,"when":-978307200})");
    EXPECT_EQ(before.when.unixSeconds(), 0.0);
    // A quarter second has an exact binary form, so the difference is exactly 0.25 and the text
    // can be compared literally.
    EXPECT_EQ(json::encodeText(Sample{0, std::nullopt, Date::fromUnixSeconds(978307200.25)}),
              R"({"count":0,"when":0.25})");
    // The current time usually has a long fraction, which makes it a good probe: the dates are
    // compared for equality, so the written digits must lead back to the very same double.
    const Date now = Date::now();
    EXPECT_EQ(json::decodeText<Sample>(json::encodeText(Sample{0, std::nullopt, now})).when, now)
        << "a date survives a round trip exactly";
    EXPECT_THROW((void)json::decodeText<Sample>(R"({"count":0,"when":"2001-01-01"})"),
                 JsonDecodingError);
}

TEST(JsonCoding, BytesUUIDsAndCollections) {
    struct Blob {
        std::vector<std::uint8_t> bytes;
        UUID binding;
        std::map<std::string, std::int32_t> counts;
        Json toJson() const {
            return json::ObjectWriter()
                .put("bytes", bytes)
                .put("binding", binding)
                .put("counts", counts)
                .done();
        }
        static Blob fromJson(const Json& j) {
            json::ObjectReader r(j);
            return Blob{r.required<std::vector<std::uint8_t>>("bytes"), r.required<UUID>("binding"),
                        r.required<std::map<std::string, std::int32_t>>("counts")};
        }
    };
    // The bytes 0, 255, 16 are 24 bits, which split into the four values 0, 15, 60, 16 and so into
    // the letters A, P, 8, Q without padding.
    const Blob blob{{0, 255, 16}, *UUID::parse("0f8fad5b-d9cb-469f-a165-70867728950e"), {{"a", 1}}};
    const std::string text = json::encodeText(blob);
    // The writer was given `bytes` first, but the text has `binding` first: keys come out sorted.
    // The identifier was parsed from lower case and is written in upper case.
    EXPECT_EQ(
        text,
        R"({"binding":"0F8FAD5B-D9CB-469F-A165-70867728950E","bytes":"AP8Q","counts":{"a":1}})");
    const auto back = json::decodeText<Blob>(text);
    EXPECT_EQ(back.bytes, blob.bytes);
    EXPECT_EQ(back.binding, blob.binding);
    try {
        (void)json::decodeText<Blob>(
            R"({"bytes":"AP8Q","binding":"0f8fad5b-d9cb-469f-a165-70867728950e","counts":{"x: y":1.5}})");
        FAIL() << "decoded a fractional count";
    } catch (const JsonDecodingError& error) {
        // The map key contains the same colon and space that the message uses as its separator, so
        // code that needs the path should take it from `path()` and not cut it out of the message.
        EXPECT_EQ(error.path(), "counts.x: y");
        EXPECT_STREQ(error.what(),
                     "Data corrupted at counts.x: y: number 1.5 is not an integer in range");
    }
    // Three Base64 characters without padding do not make a full group of four, so the bytes are
    // refused although the other fields are valid.
    EXPECT_THROW(
        (void)json::decodeText<Blob>(
            R"({"bytes":"AP8","binding":"0f8fad5b-d9cb-469f-a165-70867728950e","counts":{}})"),
        JsonDecodingError);
}

// A stored name is used to find its file again: a replacement character
// would store a path that names nothing, so such text is refused wherever it
// sits in the value, with the bytes shown exactly.
TEST(JsonCoding, TextThatIsNotUTF8IsRefusedNotReplaced) {
    struct Case {
        const char* name;
        Json value;
        std::string message;
    };
    // Building the values succeeds even with bad bytes; the check comes when they are dumped. The
    // expected messages escape just the bytes that break the encoding: in the nested case \xc3 is
    // shown as an escape because no continuation byte follows it, while the control character \x01
    // is valid UTF-8 and stays as it is.
    const std::vector<Case> cases = {
        {"string", encodeJson(std::string("caf\xe9.jpg")), "Text is not valid UTF-8: caf\\xe9.jpg"},
        {"key", encodeJson(std::map<std::string, int>{{"ok", 1}, {"k\xff\xfe", 2}}),
         "Text is not valid UTF-8: k\\xff\\xfe"},
        {"nested after valid text",
         json::ObjectWriter()
             .put("name", std::string("caf\xc3\xa9"))
             .put("paths", std::vector<std::string>{"a/b.ARW", "a/\xc3(\x01.ARW"})
             .done(),
         "Text is not valid UTF-8: a/\\xc3(\x01.ARW"},
        {"truncated sequence at the end", encodeJson(std::string("\xe2\x82")),
         "Text is not valid UTF-8: \\xe2\\x82"},
        {"encoded surrogate", encodeJson(std::string("\xed\xa0\x80")),
         "Text is not valid UTF-8: \\xed\\xa0\\x80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            (void)json::dump(c.value);
            ADD_FAILURE() << "written";
        } catch (const ProjectError& error) {
            // The error is a ProjectError of the invalid kind, not a JsonEncodingError as for
            // non-finite numbers, so a caller has to handle both types.
            EXPECT_EQ(error.kind(), ProjectError::Kind::invalid);
            EXPECT_EQ(error.message(), c.message);
        }
    }
    EXPECT_THROW((void)json::encodeText(std::string("caf\xe9")), ProjectError);
    // Valid text of every length class passes unchanged.
    const std::string valid = "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xb7";
    // The sample mixes characters of one, two, three and four bytes.
    EXPECT_EQ(json::decodeText<std::string>(json::encodeText(valid)), valid);
    // Text meant only for a person keeps the replacement character.
    EXPECT_EQ(json::dumpForDisplay(encodeJson(std::string("caf\xe9.jpg"))),
              "\"caf\xef\xbf\xbd.jpg\"");
    // The rule holds for reading too, but there the failure is a JsonDecodingError.
    EXPECT_THROW((void)json::parse("\"caf\xe9\""), JsonDecodingError);
}

TEST(JsonCoding, OptionalsAreOmittedAndNullReadsAsAbsent) {
    const Sample sample{3, std::nullopt, Date{1.5}};
    EXPECT_EQ(json::encodeText(sample), R"({"count":3,"when":1.5})");
    // The label is present but null and reads like a missing one, and the unknown key `extra` is
    // ignored rather than refused.
    const auto decoded =
        json::decodeText<Sample>(R"({"count":3,"label":null,"when":1.5,"extra":[1]})");
    EXPECT_FALSE(decoded.label.has_value());
    EXPECT_EQ(decoded.when.secondsSinceReferenceDate, 1.5);
}

TEST(JsonCoding, NestedFailuresNameTheirPath) {
    try {
        (void)json::decodeText<std::vector<Sample>>(
            R"([{"count":1,"when":0},{"count":1.5,"when":0}])");
        FAIL() << "decoded a fractional integer";
    } catch (const JsonDecodingError& error) {
        EXPECT_EQ(error.kind(), JsonDecodingError::Kind::dataCorrupted);
        // Indexes count from zero, so the second element is [1]; the field name is joined to it
        // with a point.
        EXPECT_EQ(error.path(), "[1].count");
    }
}

TEST(JsonCoding, DatesCountFrom2001) {
    EXPECT_EQ(Date::fromUnixSeconds(978307200.0).secondsSinceReferenceDate, 0.0);
    EXPECT_EQ(Date{10}.unixSeconds(), 978307210.0);
}

TEST(Base64, StrictCodec) {
    // Four bytes make one full group and one byte left over, which takes two characters and two
    // padding signs.
    EXPECT_EQ(base64::encode(std::vector<std::uint8_t>{'f', 'o', 'o', 'b'}), "Zm9vYg==");
    EXPECT_EQ(base64::decode("Zm9vYg=="), (std::vector<std::uint8_t>{'f', 'o', 'o', 'b'}));
    // Each text breaks one rule, such as a missing padding sign, a space, or data after the
    // padding. The least obvious is `Zm9vYh==`: `h` has the value 33 where `g` has 32, so one of
    // the four unused bits is set, and accepting it would give two texts for the same bytes.
    for (const char* bad :
         {"Zm9vYg=", "Zm9vYh==", "Zm9v Yg==", "Zm=vYg==", "Zm9vYg==Zm9v", "====", "Zm9vY-=="}) {
        EXPECT_FALSE(base64::decode(bad).has_value()) << bad;
    }
    EXPECT_EQ(base64::decode(""), std::vector<std::uint8_t>{});
}

TEST(UUIDText, ParsesEitherCaseAndNothingElse) {
    const auto id = UUID::parse("0F8FAD5B-D9CB-469F-A165-70867728950E");
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(id->lowercased(), "0f8fad5b-d9cb-469f-a165-70867728950e");
    // Both spellings must give an equal identifier, not merely parse.
    EXPECT_EQ(UUID::parse("0f8fad5b-d9cb-469f-a165-70867728950e"), id);
    for (const char* bad :
         {"0f8fad5bd9cb469fa16570867728950e", "{0f8fad5b-d9cb-469f-a165-70867728950e}",
          "0f8fad5b-d9cb-469f-a165-70867728950g", ""}) {
        EXPECT_FALSE(UUID::parse(bad).has_value()) << bad;
    }
    EXPECT_NE(UUID::random(), UUID::random());
}

// Random identifiers are version 4 of variant 10xx, never repeat, and a
// forked child does not repeat its parent's next one (a generator whose
// state the child inherits would).
TEST(UUIDText, RandomIdentifiersAreVersionFourAndNeverRepeat) {
    std::set<std::string> seen;
    for (int i = 0; i < 10'000; ++i) {
        const UUID id = UUID::random();
        // The upper four bits of byte 6 hold the version, and the top two bits of byte 8 the
        // variant: binary 10 is 2.
        ASSERT_EQ(id.bytes[6] >> 4, 4);
        ASSERT_EQ(id.bytes[8] >> 6, 2);
        ASSERT_TRUE(seen.insert(id.lowercased()).second);
    }
    // The child has its own copy of the memory after the fork, so its identifier can only come
    // back through a pipe. The local name hides the system call, hence the `::` in the next line.
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through `_exit`, so it neither returns into the test runner nor flushes
    // output buffers it inherited. 36 bytes fit into the pipe, so its write does not wait for the
    // parent.
    if (child == 0) {
        const std::string text = UUID::random().lowercased();
        const bool written =
            ::write(pipe[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::_exit(written ? 0 : 1);
    }
    ::close(pipe[1]);
    // The parent has closed its writing end by now. If the child ended without writing, the read
    // below would then return 0 instead of waiting forever.
    const std::string parent = UUID::random().lowercased();
    char buffer[36];
    const ssize_t read = ::read(pipe[0], buffer, sizeof buffer);
    ::close(pipe[0]);
    // The child is collected before the checks, because a failing ASSERT returns from the test at
    // once and would leave it behind.
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_EQ(read, 36);
    EXPECT_NE(std::string(buffer, 36), parent);
    // The parent's identifier is also compared with the 10,000 made before the fork.
    EXPECT_FALSE(seen.contains(parent));
}

TEST(NumberText, DecimalTextIsShortestWithAPoint) {
    struct Case {
        double value;
        const char* text;
    };
    // A whole number gets `.0` added, while 160/3 needs 17 digits to lead back to the same double.
    // From the exponent form `1e+16` on, no point is added.
    const Case cases[] = {{100.0, "100.0"}, {307.2, "307.2"}, {160.0 / 3.0, "53.333333333333336"},
                          {0.0, "0.0"},     {-2.5, "-2.5"},   {1e16, "1e+16"},
                          {0.1, "0.1"}};
    for (const auto& c : cases) {
        EXPECT_EQ(numberText::decimal(c.value), c.text);
    }
    EXPECT_EQ(numberText::integer(std::int64_t{-42}), "-42");
    // A leading plus sign is refused, not skipped, and the failure is an empty optional rather
    // than an exception.
    EXPECT_EQ(numberText::parseInteger<int>("+1"), std::nullopt);
    EXPECT_EQ(numberText::parseDouble("0.5"), 0.5);
}

} // namespace
} // namespace zorvik
