/*
 * Pins down how project identifiers, errors, file versions and folder references compare, convert
 * and travel through JSON. Static assertions fix what the compiler must refuse, and the tests then
 * run tables of cases, each naming itself in the failure output. Valid values go out and back
 * through roundTrip, while malformed text goes through decodeFailure, which hands back the
 * decoding error or nothing. The version and folder helpers fill in the fields a case does not
 * care about, so that two values in a row differ only in what the row is about.
 */
#include "ZorvikCore/Foundation/ErrorDescription.h"
#include "ZorvikCore/Foundation/Json.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"
#include "ZorvikCore/ProjectModel/SourceReference.h"
#include "ZorvikCore/ProjectModel/SourceVersion.h"
#include "ZorvikCore/ProjectModel/StableID.h"

#include "JsonTestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <concepts>
#include <type_traits>
#include <unordered_set>

namespace zorvik {
namespace {

using testing::decodeFailure;
using testing::edited;
using testing::roundTrip;

// Identifiers of different kinds must not mix, neither by comparison nor by
// conversion, and identifiers have no ordering.
static_assert(!std::equality_comparable_with<GroupID, MemberID>);
// Implicit conversion, explicit construction and assignment are separate routes in C++, so each is
// ruled out on its own.
static_assert(!std::is_convertible_v<GroupID, MemberID>);
static_assert(!std::is_constructible_v<MemberID, GroupID>);
static_assert(!std::is_assignable_v<MemberID&, GroupID>);
// Only the implicit route from a raw UUID is closed here; the trait says nothing about explicit
// construction.
static_assert(!std::is_convertible_v<UUID, GroupID>);
// Without a default constructor, an identifier cannot exist before it has been given a value.
static_assert(!std::is_default_constructible_v<GroupID>);
static_assert(std::equality_comparable<GroupID>);
static_assert(!std::totally_ordered<GroupID>);

TEST(StableID, ReadsEitherCaseAndWritesLowerCase) {
    const auto upper = json::decodeText<GroupID>(R"("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D")");
    const auto lower = json::decodeText<GroupID>(R"("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d")");
    EXPECT_EQ(upper, lower);
    EXPECT_EQ(json::encodeText(upper), R"("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d")");
    EXPECT_EQ(upper.description(), "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
    // Equal identifiers must hash alike, or a hashed container would miss an entry that was read
    // from text in the other case.
    EXPECT_EQ(std::hash<GroupID>{}(upper), std::hash<GroupID>{}(lower));

    const auto fresh = ProjectID::random();
    EXPECT_EQ(roundTrip(fresh), fresh);
    EXPECT_NE(ProjectID::random(), fresh);
    // The same identifier is inserted twice and must collapse to one entry, which needs the hash
    // and the equality to agree.
    std::unordered_set<ProjectID> set{fresh, fresh};
    EXPECT_EQ(set.size(), 1u);
}

TEST(StableID, RefusesMalformedText) {
    struct Case {
        const char* text;
        JsonDecodingError::Kind kind;
    };
    // The kind tells wrong content from wrong type. Braces, absent hyphens, a missing digit, the
    // non-hex letter g and empty text are all JSON strings, so they count as corrupted data. A
    // number or an object is not a string at all, so it is a type mismatch.
    const Case cases[] = {
        {R"("{0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d}")", JsonDecodingError::Kind::dataCorrupted},
        {R"("0a1b2c3d4e5f4a6b8c7d9e0f1a2b3c4d")", JsonDecodingError::Kind::dataCorrupted},
        {R"("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4")", JsonDecodingError::Kind::dataCorrupted},
        {R"("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4g")", JsonDecodingError::Kind::dataCorrupted},
        {R"("")", JsonDecodingError::Kind::dataCorrupted},
        {"12", JsonDecodingError::Kind::typeMismatch},
        {R"({"value":"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"})",
         JsonDecodingError::Kind::typeMismatch},
    };
    for (const auto& c : cases) {
        const auto failure = decodeFailure<TabID>(c.text);
        ASSERT_TRUE(failure) << c.text;
        EXPECT_EQ(failure->kind(), c.kind) << c.text;
        // The wording is checked only for corrupted text, and as a substring, so the message may
        // carry more around it.
        if (c.kind == JsonDecodingError::Kind::dataCorrupted) {
            EXPECT_NE(std::string(failure->what()).find("Invalid stable UUID"), std::string::npos);
        }
    }
}

TEST(ProjectError, EqualityIsKindAndMessage) {
    EXPECT_EQ(ProjectError::invalid("Bad"), ProjectError::invalid("Bad"));
    EXPECT_NE(ProjectError::invalid("Bad"), ProjectError::conflict("Bad"));
    // Messages compare in full: one that merely begins with the other is a different error.
    EXPECT_NE(ProjectError::missing("File missing"), ProjectError::missing("File missing: /a"));

    const auto error = ProjectError::incompatibleSchema("Unsupported schema");
    EXPECT_EQ(error.kind(), ProjectError::Kind::incompatibleSchema);
    EXPECT_EQ(error.message(), "Unsupported schema");
    EXPECT_EQ(error.errorDescription(), "Unsupported schema");
    EXPECT_STREQ(error.what(), "Unsupported schema");
    // Fixes the number behind the enumerator, so adding or moving a kind ahead of storage fails
    // here.
    EXPECT_EQ(static_cast<int>(ProjectError::Kind::storage), 4);

    // A failed system call becomes a storage error whose message joins the caller's words, the
    // system's text for the errno value and the number in brackets. ENOENT gives "No such file or
    // directory" and [2].
    const auto system = ProjectError::systemCall("Could not open file", ENOENT);
    EXPECT_EQ(system.kind(), ProjectError::Kind::storage);
    EXPECT_EQ(system.message(), "Could not open file: No such file or directory [2]");
}

// Every failure the user is shown goes through one description: the message
// alone (no kind), any exception's text, and the caller's words for a throw
// that is no exception at all.
TEST(ProjectError, DescriptionOfAnyFailure) {
    // Turns a value of any copyable type into an exception_ptr by really throwing it. The pointer
    // keeps the exception alive after the handler ends, so it can be described later.
    const auto thrown = [](auto value) {
        try {
            throw value;
        } catch (...) {
            return std::current_exception();
        }
    };
    EXPECT_EQ(errorDescription(thrown(ProjectError::conflict("Project is open"))),
              "Project is open");
    EXPECT_EQ(errorDescription(thrown(std::runtime_error("disk full"))), "disk full");
    // An int carries no text of its own, so the fallback wording is used: the default here, the
    // caller's own in the next check.
    EXPECT_EQ(errorDescription(thrown(7)), "Unknown error");
    EXPECT_EQ(errorDescription(thrown(7), "Unknown file operation failure"),
              "Unknown file operation failure");
}

// Size and modification time have defaults, so rows that leave them out agree on both. The
// parameter order differs from the field order of SourceVersion, where the size comes first.
SourceVersion version(std::string resourceID, std::optional<std::int64_t> created,
                      std::int64_t bytes = 100, std::int64_t modified = 5) {
    return SourceVersion{bytes, modified, std::move(resourceID), created};
}

TEST(SourceVersion, InodeNeedsExactlyTwoNonEmptyParts) {
    // The inode is the part after the single colon: "16777220:12345" gives "12345", and a negative
    // device as in "-5:9" is accepted. One part, three parts or an empty side gives no inode.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"16777220:12345", "12345"}, {"-5:9", "9"},
        {"12345", std::nullopt},     {"1:2:3", std::nullopt},
        {":12345", std::nullopt},    {"16777220:", std::nullopt},
        {"", std::nullopt},          {":", std::nullopt},
    };
    for (const auto& [resourceID, inode] : cases) {
        EXPECT_EQ(version(resourceID, 1).inode(), inode) << resourceID;
    }
}

// Three strengths of sameness are compared. The same object needs an equal inode and an equal
// birth time, both present on each side; the same version also needs equal size and modification
// time; plain equality compares the fields as stored, device included.
TEST(SourceVersion, RemountComparisons) {
    struct Case {
        const char* name;
        SourceVersion a;
        SourceVersion b;
        bool sameObject;
        bool sameVersion;
        bool equal;
    };
    // "1:7" against "2:7", both born at 10, is the same object and version, since only the device
    // changed, yet the values are unequal. Two identical values without a birth time go the other
    // way: they are equal, but an absent birth time is no proof of the same object.
    const Case cases[] = {
        {"identical", version("1:7", 10), version("1:7", 10), true, true, true},
        {"other device", version("1:7", 10), version("2:7", 10), true, true, false},
        {"birth absent on one side", version("1:7", 10), version("2:7", std::nullopt), false, false,
         false},
        {"birth absent on both", version("1:7", std::nullopt), version("2:7", std::nullopt), false,
         false, false},
        {"birth absent, same device", version("1:7", std::nullopt), version("1:7", std::nullopt),
         false, false, true},
        {"other size", version("1:7", 10, 100), version("2:7", 10, 101), true, false, false},
        {"other mtime", version("1:7", 10, 100, 5), version("1:7", 10, 100, 6), true, false, false},
        {"other inode", version("1:7", 10), version("1:8", 10), false, false, false},
        {"other birth", version("1:7", 10), version("1:7", 11), false, false, false},
        {"no inode, itself", version("17", 10), version("17", 10), false, false, true},
        {"no inode on the other side", version("1:7", 10), version("7", 10), false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.a.sameObjectAcrossRemount(c.b), c.sameObject) << c.name;
        // Asked in both directions, because a value missing on just one side must give the same
        // answer whichever side asks.
        EXPECT_EQ(c.b.sameObjectAcrossRemount(c.a), c.sameObject) << c.name;
        EXPECT_EQ(c.a.sameVersionAcrossRemount(c.b), c.sameVersion) << c.name;
        EXPECT_EQ(c.a == c.b, c.equal) << c.name;
    }
}

// The bookmark is the same two bytes in each reference built here, so it never accounts for a
// difference between two rows.
SourceReference folder(std::string path, std::optional<std::string> volume,
                       std::optional<std::string> directory, std::optional<std::int64_t> created,
                       bool caseSensitive = true) {
    return SourceReference{std::move(path),   std::vector<std::uint8_t>{1, 2},
                           std::move(volume), std::move(directory),
                           caseSensitive,     created};
}

TEST(SourceReference, SameDirectoryAcrossRemount) {
    struct Case {
        const char* name;
        SourceReference a;
        SourceReference b;
        bool same;
    };
    // The path plays no part: "/p" and "/q" match when volume, directory, birth time and case rule
    // agree. A fact that is absent counts against a match even when it is absent on both sides, as
    // in the first row, where the two references are identical.
    const Case cases[] = {
        {"same path, no volume", folder("/p", std::nullopt, "4", 9),
         folder("/p", std::nullopt, "4", 9), false},
        {"other path, same facts", folder("/p", "V", "4", 9), folder("/q", "V", "4", 9), true},
        {"other case rule", folder("/p", "V", "4", 9, true), folder("/p", "V", "4", 9, false),
         false},
        {"other volume", folder("/p", "V", "4", 9), folder("/p", "W", "4", 9), false},
        {"directory absent", folder("/p", "V", std::nullopt, 9), folder("/p", "V", std::nullopt, 9),
         false},
        {"birth absent", folder("/p", "V", "4", std::nullopt), folder("/p", "V", "4", 9), false},
        {"other birth", folder("/p", "V", "4", 9), folder("/p", "V", "4", 8), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.a.sameDirectoryAcrossRemount(c.b), c.same) << c.name;
    }
}

TEST(IdentityJson, RoundTripsAndOmitsAbsentOptionals) {
    // The birth time is far above 2^53, so passing it through a double would lose its last digits
    // and fail the round trip.
    const auto full = SourceReference{"/Volumes/Card/DCIM",
                                      std::vector<std::uint8_t>{0, 255, 7},
                                      "0F1E2D3C-AAAA-BBBB-CCCC-111122223333",
                                      "4711",
                                      false,
                                      1'700'000'000'123'456'789};
    EXPECT_EQ(roundTrip(full), full);
    // Bookmark bytes are written as Base64: 0, 255, 7 is 00 FF 07 in hex, which gives "AP8H".
    EXPECT_EQ(encodeJson(full)["bookmark"], "AP8H");

    // Absent optionals leave no key behind, not even a null. The comparison is on exact text, so
    // the key order matters too.
    const SourceReference bare{"/a", std::nullopt, std::nullopt, std::nullopt, true, std::nullopt};
    EXPECT_EQ(json::encodeText(bare), R"({"caseSensitive":true,"lastKnownPath":"/a"})");
    EXPECT_EQ(roundTrip(bare), bare);

    // Reading is more lenient than writing: null counts as absent, an unknown key is ignored and
    // the keys may come in another order.
    const auto withNull = json::decodeText<SourceReference>(
        R"({"lastKnownPath":"/a","caseSensitive":true,"volumeID":null,"extra":1})");
    EXPECT_EQ(withNull, bare);

    // The inode part is the largest unsigned 64-bit value. It survives because resourceID is kept
    // as text and is not parsed into a number.
    const SourceVersion fileVersion{1 << 20, -5, "-1:18446744073709551615", std::nullopt};
    EXPECT_EQ(
        json::encodeText(fileVersion),
        R"({"byteCount":1048576,"modifiedNanoseconds":-5,"resourceID":"-1:18446744073709551615"})");
    EXPECT_EQ(roundTrip(fileVersion), fileVersion);
    // Nine quintillion lies just below the signed 64-bit limit of about 9.22 quintillion.
    const SourceVersion born{3, 4, "1:2", 9'000'000'000'000'000'000};
    EXPECT_EQ(roundTrip(born), born);
}

TEST(IdentityJson, RefusesEachMalformedForm) {
    // Both base documents must decode as they stand, or a row would fail for some reason other
    // than its own edit.
    const Json reference = Json::parse(
        R"({"lastKnownPath":"/a","caseSensitive":true,"bookmark":"AQI=","createdNanoseconds":5})");
    const Json fileVersion = Json::parse(
        R"({"byteCount":1,"modifiedNanoseconds":2,"resourceID":"1:2","createdNanoseconds":3})");
    struct Case {
        const char* name;
        Json json;
        bool isReference;
    };
    // Passing no value to edited removes the key, while passing Json() puts a null there; a
    // required field must refuse both. "AQI" lacks the padding of "AQI=", and 9223372036854775808
    // is 2^63, one more than a signed 64-bit integer holds.
    const Case cases[] = {
        {"no caseSensitive", edited(reference, "caseSensitive"), true},
        {"no lastKnownPath", edited(reference, "lastKnownPath"), true},
        {"null caseSensitive", edited(reference, "caseSensitive", Json()), true},
        {"caseSensitive as number", edited(reference, "caseSensitive", 1), true},
        {"bookmark not Base64", edited(reference, "bookmark", "AQI"), true},
        {"fractional birth", edited(reference, "createdNanoseconds", 1.5), true},
        {"directoryID as number", edited(reference, "directoryID", 12), true},
        {"not an object", Json::array(), true},
        {"no byteCount", edited(fileVersion, "byteCount"), false},
        {"no modifiedNanoseconds", edited(fileVersion, "modifiedNanoseconds"), false},
        {"no resourceID", edited(fileVersion, "resourceID"), false},
        {"byteCount as text", edited(fileVersion, "byteCount", "1"), false},
        {"byteCount beyond 64 bits", edited(fileVersion, "byteCount", 9223372036854775808ULL),
         false},
        {"fractional mtime", edited(fileVersion, "modifiedNanoseconds", 2.25), false},
    };
    for (const auto& c : cases) {
        const auto text = json::dump(c.json);
        // Any decoding error will do here, as its kind is not compared. An exception of another
        // type would escape decodeFailure and fail the test.
        const bool failed = c.isReference ? decodeFailure<SourceReference>(text).has_value()
                                          : decodeFailure<SourceVersion>(text).has_value();
        EXPECT_TRUE(failed) << c.name;
    }
}

} // namespace
} // namespace zorvik
