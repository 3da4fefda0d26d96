#include "ZorvikCore/Foundation/Json.h"
#include "ZorvikCore/Foundation/NumberText.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace zorvik {
namespace {

struct Sample {
    std::int64_t count = 0;
    std::optional<std::string> label;
    Date when;

    Json toJson() const {
        return json::ObjectWriter().put("count", count).put("label", label).put("when", when).done();
    }
    static Sample fromJson(const Json& j) {
        json::ObjectReader r(j);
        return Sample{r.required<std::int64_t>("count"), r.optional<std::string>("label"), r.required<Date>("when")};
    }
};

TEST(JsonCoding, IntegerFieldsAreStrict) {
    struct Case {
        const char* text;
        bool accepted;
    };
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

TEST(JsonCoding, OptionalsAreOmittedAndNullReadsAsAbsent) {
    const Sample sample{3, std::nullopt, Date{1.5}};
    EXPECT_EQ(json::encodeText(sample), R"({"count":3,"when":1.5})");
    const auto decoded = json::decodeText<Sample>(R"({"count":3,"label":null,"when":1.5,"extra":[1]})");
    EXPECT_FALSE(decoded.label.has_value());
    EXPECT_EQ(decoded.when.secondsSinceReferenceDate, 1.5);
}

TEST(JsonCoding, NestedFailuresNameTheirPath) {
    try {
        (void)json::decodeText<std::vector<Sample>>(R"([{"count":1,"when":0},{"count":1.5,"when":0}])");
        FAIL() << "decoded a fractional integer";
    } catch (const JsonDecodingError& error) {
        EXPECT_EQ(error.kind(), JsonDecodingError::Kind::dataCorrupted);
        EXPECT_EQ(error.path(), "[1].count");
    }
}

TEST(JsonCoding, DatesCountFrom2001) {
    EXPECT_EQ(Date::fromUnixSeconds(978307200.0).secondsSinceReferenceDate, 0.0);
    EXPECT_EQ(Date{10}.unixSeconds(), 978307210.0);
}

TEST(Base64, StrictCodec) {
    EXPECT_EQ(base64::encode(std::vector<std::uint8_t>{'f', 'o', 'o', 'b'}), "Zm9vYg==");
    EXPECT_EQ(base64::decode("Zm9vYg=="), (std::vector<std::uint8_t>{'f', 'o', 'o', 'b'}));
    for (const char* bad : {"Zm9vYg=", "Zm9vYh==", "Zm9v Yg==", "Zm=vYg==", "Zm9vYg==Zm9v", "====", "Zm9vY-=="}) {
        EXPECT_FALSE(base64::decode(bad).has_value()) << bad;
    }
    EXPECT_EQ(base64::decode(""), std::vector<std::uint8_t>{});
}

TEST(UUIDText, ParsesEitherCaseAndNothingElse) {
    const auto id = UUID::parse("0F8FAD5B-D9CB-469F-A165-70867728950E");
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(id->lowercased(), "0f8fad5b-d9cb-469f-a165-70867728950e");
    EXPECT_EQ(UUID::parse("0f8fad5b-d9cb-469f-a165-70867728950e"), id);
    for (const char* bad : {"0f8fad5bd9cb469fa16570867728950e", "{0f8fad5b-d9cb-469f-a165-70867728950e}",
                            "0f8fad5b-d9cb-469f-a165-70867728950g", ""}) {
        EXPECT_FALSE(UUID::parse(bad).has_value()) << bad;
    }
    EXPECT_NE(UUID::random(), UUID::random());
}

TEST(NumberText, DecimalTextIsShortestWithAPoint) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {{100.0, "100.0"}, {307.2, "307.2"}, {160.0 / 3.0, "53.333333333333336"},
                          {0.0, "0.0"},     {-2.5, "-2.5"},   {1e16, "1e+16"}, {0.1, "0.1"}};
    for (const auto& c : cases) {
        EXPECT_EQ(numberText::decimal(c.value), c.text);
    }
    EXPECT_EQ(numberText::integer(std::int64_t{-42}), "-42");
    EXPECT_EQ(numberText::parseInteger<int>("+1"), std::nullopt);
    EXPECT_EQ(numberText::parseDouble("0.5"), 0.5);
}

} // namespace
} // namespace zorvik
