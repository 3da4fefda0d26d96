/*
 * Pins down how members, decisions and groups of photo files are classified, chosen, compared and
 * turned to and from JSON. The JSON tests start from one valid value, change a single thing, and
 * check either the round trip or the refusal. Stored members have a second, direct text path,
 * fromJsonText and toJsonText, and the last three tests hold it to the general decoder and encoder
 * by running both on the same input and comparing value or error text. Since the helper draws a
 * random id for each member, variants are made by copying one member, not by building it again.
 */
#include "ZorvikCore/Foundation/Json.h"
#include "ZorvikCore/Foundation/NumberText.h"
#include "ZorvikCore/ProjectModel/AssetMemberKind.h"
#include "ZorvikCore/ProjectModel/PhotoAssetGroup.h"

#include "JsonTestSupport.h"

#include <gtest/gtest.h>

#include <limits>

namespace zorvik {
namespace {

using testing::decodeFailure;
using testing::edited;
using testing::roundTrip;

// The table fixes the edges of the rule. Case is ignored, only the last dot counts (a.tar.jpg is a
// JPEG), and a trailing slash does not hide the extension, so folder.arw/ is still raw. A dot in a
// parent directory has no effect, as /s/shot.arw/IMG_0001 shows, and a name that is nothing but
// .arw has no extension. An .xmp path yields no kind here, although the enum has a sidecar value.
TEST(AssetMemberKind, ClassifiesByTheLastExtensionOnly) {
    const std::pair<const char*, std::optional<AssetMemberKind>> cases[] = {
        {"/s/IMG_0001.ARW", AssetMemberKind::raw},
        {"a.Cr3", AssetMemberKind::raw},
        {"x/b.nef", AssetMemberKind::raw},
        {"c.CR2", AssetMemberKind::raw},
        {"a.JPEG", AssetMemberKind::jpeg},
        {"b.jpg", AssetMemberKind::jpeg},
        {"a.tar.jpg", AssetMemberKind::jpeg},
        {"folder.arw", AssetMemberKind::raw},
        {"folder.arw/", AssetMemberKind::raw},
        {"a.xmp", std::nullopt},
        {"a.XMP", std::nullopt},
        {"a.dng", std::nullopt},
        {"a.heic", std::nullopt},
        {"a.tif", std::nullopt},
        {"noextension", std::nullopt},
        {"endsinadot.", std::nullopt},
        {"/s/shot.arw/IMG_0001", std::nullopt},
        {".arw", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [path, kind] : cases) {
        EXPECT_EQ(assetMemberKind(path), kind) << path;
    }
}

// Builds a member whose current path is "/s/" followed by the name, so "Day 1/IMG_1.ARW" gets
// "/s/Day 1/IMG_1.ARW". outputPath and sourceVersion stay absent until a test sets them. Two calls
// with the same arguments give unequal members, because the id is random each time.
PhotoAssetMember member(const GroupID& group, std::string name, AssetMemberKind kind,
                        AssetAvailability availability = AssetAvailability::present) {
    return PhotoAssetMember{MemberID::random(), group, name,         "/s/" + name,
                            std::nullopt,       kind,  std::nullopt, availability};
}

// Checks that a raw wins wherever it stands in the list, that a JPEG is taken only when there is
// no raw, and that sidecars are never chosen. Among members of the same kind the first one wins.
// Availability plays no part: a trashed raw still comes before a JPEG that is present.
TEST(PhotoAssetGroup, PreferredMemberIsFirstRawThenFirstJpeg) {
    const auto g = GroupID::random();
    using K = AssetMemberKind;
    using A = AssetAvailability;
    struct Case {
        const char* name;
        std::vector<PhotoAssetMember> members;
        // Index into members of the one that should be chosen, or nullopt when no member
        // qualifies. For "sidecar, jpeg, raw" it is 2, the raw at the end.
        std::optional<std::size_t> expected;
    };
    const Case cases[] = {
        {"sidecar, jpeg, raw",
         {member(g, "a.xmp", K::sidecar), member(g, "a.jpg", K::jpeg), member(g, "a.arw", K::raw)},
         2},
        {"two raws", {member(g, "a.arw", K::raw), member(g, "b.arw", K::raw)}, 0},
        {"two jpegs",
         {member(g, "a.xmp", K::sidecar), member(g, "a.jpg", K::jpeg), member(g, "b.jpg", K::jpeg)},
         1},
        {"sidecars only", {member(g, "a.xmp", K::sidecar)}, std::nullopt},
        {"no members", {}, std::nullopt},
        {"trashed raw still preferred",
         {member(g, "a.jpg", K::jpeg), member(g, "a.arw", K::raw, A::trashed)},
         1},
    };
    for (const auto& c : cases) {
        const PhotoAssetGroup group{g, "a", c.members, {}, std::nullopt};
        const auto preferred = group.preferredMember();
        if (c.expected) {
            // Compares whole members, random id included, so picking another member of the same
            // kind fails as well.
            EXPECT_EQ(preferred, c.members[*c.expected]) << c.name;
        } else {
            EXPECT_FALSE(preferred) << c.name;
        }
    }
}

// Moves each type from its barest form to its fullest, since an absent optional must leave no key
// behind while an empty list must still be written.
TEST(PhotoGroupJson, RoundTripsAndOmitsAbsentOptionals) {
    const auto g = GroupID::random();
    auto bare = member(g, "IMG_1.ARW", AssetMemberKind::raw);
    const auto bareJson = encodeJson(bare);
    EXPECT_FALSE(bareJson.contains("outputPath"));
    EXPECT_FALSE(bareJson.contains("sourceVersion"));
    EXPECT_EQ(bareJson["kind"], "raw");
    EXPECT_EQ(bareJson["availability"], "present");
    EXPECT_EQ(roundTrip(bare), bare);
    // A null outputPath is accepted on reading and means the same as a missing key, although the
    // encoder never wrote one for this member.
    EXPECT_EQ(decodeJson<PhotoAssetMember>(edited(bareJson, "outputPath", Json())), bare);

    auto full = bare;
    full.outputPath = "/out/IMG_1.ARW";
    full.sourceVersion = SourceVersion{10, 20, "1:2", 30};
    full.availability = AssetAvailability::relocated;
    EXPECT_EQ(roundTrip(full), full);
    auto otherVersion = full;
    // Changes one number inside the nested version, 10 to 11, to show that member equality reaches
    // into sourceVersion.
    otherVersion.sourceVersion->byteCount = 11;
    EXPECT_NE(otherVersion, full);

    // A record without a value is legal: the key is left out, and the other fields still make the
    // round trip.
    const DecisionRecord undecided{g, std::nullopt, 2, 1, Date{100.25}, true};
    EXPECT_FALSE(encodeJson(undecided).contains("value"));
    EXPECT_EQ(roundTrip(undecided), undecided);
    const DecisionRecord selected{g, GroupDecision::selected, 3, 2, Date{100.25}, false};
    EXPECT_EQ(encodeJson(selected)["value"], "selected");
    EXPECT_EQ(roundTrip(selected), selected);
    auto later = selected;
    // One microsecond apart is already a different record, so equality allows no rounding of the
    // date at that scale.
    later.updatedAt = Date{100.250001};
    EXPECT_NE(later, selected);

    const PhotoAssetGroup empty{g, "IMG_1", {}, {}, std::nullopt};
    const auto emptyJson = encodeJson(empty);
    // Empty lists must appear as [] and not be dropped, because the decoder refuses a group that
    // lacks members or issues, as the next test checks.
    EXPECT_EQ(emptyJson["members"], Json::array());
    EXPECT_EQ(emptyJson["issues"], Json::array());
    EXPECT_FALSE(emptyJson.contains("decision"));
    EXPECT_EQ(roundTrip(empty), empty);

    // Nests a full member, a bare member, an issue and a decision, so the group's round trip
    // covers every nested type at once. full and bare share an id here, and the group keeps both.
    const PhotoAssetGroup group{g, "IMG_1", {full, bare}, {"shared-sidecar:a/b.xmp"}, selected};
    EXPECT_EQ(roundTrip(group), group);
}

// Each case spoils one spot in JSON that came from a valid value, so the refusal can be put down
// to that spot. Only the fact of failure is checked, not its message.
TEST(PhotoGroupJson, RefusesEachMalformedForm) {
    const auto g = GroupID::random();
    auto m = member(g, "a.arw", AssetMemberKind::raw);
    m.sourceVersion = SourceVersion{1, 2, "3:4", std::nullopt};
    const Json memberJson = encodeJson(m);
    const Json decision =
        encodeJson(DecisionRecord{g, GroupDecision::rejected, 1, 1, Date{5.0}, false});
    const Json group = encodeJson(PhotoAssetGroup{g, "a", {m}, {}, std::nullopt});
    // The decoder is picked by a template argument at compile time, so each row carries this tag
    // and the switch below turns it into the right type. A new type needs both a tag and a case;
    // without the case, failed stays false and the row fails.
    enum Kind { memberKind, decisionKind, groupKind };
    struct Case {
        const char* name;
        Json json;
        Kind kind;
    };
    std::vector<Case> cases = {
        {"kind in capitals", edited(memberJson, "kind", "RAW"), memberKind},
        {"unknown availability", edited(memberJson, "availability", "gone"), memberKind},
        {"kind as number", edited(memberJson, "kind", 0), memberKind},
        {"bad member id", edited(memberJson, "id", "123"), memberKind},
        {"broken version", edited(memberJson, "sourceVersion", Json::object()), memberKind},
        {"decision without migrationConflict", edited(decision, "migrationConflict"), decisionKind},
        {"decision without ruleRevision", edited(decision, "ruleRevision"), decisionKind},
        {"decision value in capitals", edited(decision, "value", "Selected"), decisionKind},
        {"decision value skipped", edited(decision, "value", "skipped"), decisionKind},
        {"fractional revision", edited(decision, "revision", 2.5), decisionKind},
        {"updatedAt as text", edited(decision, "updatedAt", "now"), decisionKind},
        {"group without issues", edited(group, "issues"), groupKind},
        {"group without members", edited(group, "members"), groupKind},
        {"group without pairingKey", edited(group, "pairingKey"), groupKind},
        {"group with one bad member",
         edited(group, "members", Json::array({memberJson, edited(memberJson, "kind", "Raw")})),
         groupKind},
        {"group with a bad decision",
         edited(group, "decision", edited(decision, "migrationConflict")), groupKind},
    };
    // The keys a member cannot do without; each doubles as the case name. outputPath and
    // sourceVersion are not listed because a member may lack them.
    for (const char* key :
         {"id", "groupID", "originalRelativePath", "currentPath", "kind", "availability"}) {
        cases.push_back({key, edited(memberJson, key), memberKind});
    }
    for (const auto& c : cases) {
        // Goes through text instead of decoding the Json value directly, so parsing is part of
        // what is tested.
        const auto text = json::dump(c.json);
        bool failed = false;
        switch (c.kind) {
        case memberKind:
            failed = decodeFailure<PhotoAssetMember>(text).has_value();
            break;
        case decisionKind:
            failed = decodeFailure<DecisionRecord>(text).has_value();
            break;
        case groupKind:
            failed = decodeFailure<PhotoAssetGroup>(text).has_value();
            break;
        }
        EXPECT_TRUE(failed) << c.name;
    }
}

// The direct reader of stored members answers every text exactly as the
// document decoder does: the same member, or an error with the same text.
TEST(PhotoGroupJson, MemberTextReadsAsTheDocumentDecoderReadsIt) {
    // Three valid members serve as a base: bare has no optionals, full has all of them, and
    // withoutBirth lacks only the creation time inside its version. The modification time of -20
    // shows that negative times are legal.
    const auto g = GroupID::random();
    auto bare = member(g, "Day 1/IMG_1.ARW", AssetMemberKind::raw);
    auto full = bare;
    full.outputPath = "/out/Day 1/IMG_1.ARW";
    full.sourceVersion = SourceVersion{10, -20, "2049:7", 30};
    full.availability = AssetAvailability::relocated;
    auto withoutBirth = full;
    withoutBirth.sourceVersion->createdNanoseconds.reset();
    withoutBirth.kind = AssetMemberKind::sidecar;
    const Json fullJson = encodeJson(full);
    Json version = fullJson["sourceVersion"];
    const auto text = [](const Json& json) {
        return json::dump(json);
    };
    // A member text written by hand: its two paths and the fields of its
    // version (none when empty) as they stand.
    const auto written = [&g](const std::string& paths, const std::string& version = {}) {
        return R"({"id":"00000000-0000-4000-8000-000000000001","groupID":")" + g.description() +
               R"(",)" + paths + R"(,"kind":"raw","availability":"present")" +
               (version.empty() ? "" : R"(,"sourceVersion":{)" + version + "}") + "}";
    };
    // Mixes texts that must be read with texts that must be refused; the rows do not say which, as
    // the document decoder decides. For "repeated key", substr(1) cuts the opening brace so that a
    // second kind can be put in front, giving jpeg first and raw later. The byte count of 1
    // shifted left by 63 is 9223372036854775808, one more than a signed 64-bit integer holds.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"bare", text(encodeJson(bare))},
        {"full", text(fullJson)},
        {"without birth time, sidecar", text(encodeJson(withoutBirth))},
        {"keys in reverse order",
         R"({"availability":"present","kind":"jpeg","currentPath":"/s/b.jpg",)"
         R"("originalRelativePath":"b.jpg","groupID":")" +
             g.description() + R"(","id":"00000000-0000-4000-8000-000000000001"})"},
        {"white space", "  " + fullJson.dump(2) + "\n"},
        {"unknown key", text(edited(fullJson, "note", "x"))},
        {"unknown version key", text(edited(fullJson, "sourceVersion", edited(version, "x", 1)))},
        {"null outputPath", text(edited(fullJson, "outputPath", Json()))},
        {"null sourceVersion", text(edited(fullJson, "sourceVersion", Json()))},
        {"whole number written as 5.0",
         written(R"("originalRelativePath":"a","currentPath":"/a")",
                 R"("byteCount":5.0,"modifiedNanoseconds":1e3,"resourceID":"1:2")")},
        {"repeated key", R"({"kind":"jpeg",)" + text(fullJson).substr(1)},
        {"upper-case identifier",
         text(edited(fullJson, "id", "AAAAAAAA-0000-4000-8000-00000000000A"))},
        {"byte count past 64 bits",
         text(edited(fullJson, "sourceVersion",
                     edited(version, "byteCount", Json(std::uint64_t{1} << 63))))},
        {"fractional byte count",
         text(edited(fullJson, "sourceVersion", edited(version, "byteCount", 2.5)))},
        {"version without resourceID",
         text(edited(fullJson, "sourceVersion", edited(version, "resourceID")))},
        {"empty version", text(edited(fullJson, "sourceVersion", Json::object()))},
        {"version as array", text(edited(fullJson, "sourceVersion", Json::array()))},
        {"without id", text(edited(fullJson, "id"))},
        {"without availability", text(edited(fullJson, "availability"))},
        {"bad group id", text(edited(fullJson, "groupID", "123"))},
        {"kind in capitals", text(edited(fullJson, "kind", "RAW"))},
        {"kind as number", text(edited(fullJson, "kind", 0))},
        {"path as number", text(edited(fullJson, "currentPath", 7))},
        {"escaped quote in a path", text(edited(fullJson, "currentPath", "/s/a \"b\".jpg"))},
        {"escaped letter in a path",
         written(R"("originalRelativePath":"\u00e9.jpg","currentPath":"/s/\u00e9.jpg")")},
        {"path beyond ASCII", text(edited(fullJson, "currentPath", "/s/Été 東京.jpg"))},
        {"path with invalid UTF-8",
         written("\"originalRelativePath\":\"a\xff.jpg\",\"currentPath\":\"/s/a.jpg\"")},
        {"control character in a path",
         written("\"originalRelativePath\":\"a\tb.jpg\",\"currentPath\":\"/s/a.jpg\"")},
        {"negative zero and a sign",
         written(R"("originalRelativePath":"a","currentPath":"/a")",
                 R"("byteCount":-0,"modifiedNanoseconds":-5,"resourceID":"1:2")")},
        {"leading zero", written(R"("originalRelativePath":"a","currentPath":"/a")",
                                 R"("byteCount":07,"modifiedNanoseconds":1,"resourceID":"1:2")")},
        {"empty object", "{}"},
        {"object left open", text(fullJson).substr(0, text(fullJson).size() - 1)},
        {"array", "[]"},
        {"truncated", text(fullJson).substr(0, 40)},
        {"trailing text", text(fullJson) + "x"},
        {"empty", ""},
    };
    for (const auto& [name, json] : cases) {
        // Exactly one of these two is filled by the document decoder. An empty expected therefore
        // means that the direct reader has to throw as well.
        std::optional<PhotoAssetMember> expected;
        std::string expectedError;
        try {
            expected = json::decodeText<PhotoAssetMember>(json);
        } catch (const std::exception& error) {
            expectedError = error.what();
        }
        try {
            const auto read = PhotoAssetMember::fromJsonText(json);
            // If the reader accepts a text the decoder refused, a filled optional meets an empty
            // one and the check fails.
            EXPECT_EQ(std::optional(read), expected) << name;
        } catch (const std::exception& error) {
            // Reached when the reader throws. The first check fails if the decoder had accepted
            // the text, and the second demands the same wording, so a change to an error message
            // must be made on both paths.
            EXPECT_FALSE(expected) << name << ": " << error.what();
            EXPECT_EQ(error.what(), expectedError) << name;
        }
    }
    // The loop only proves that both paths agree, which would also hold if both refused
    // everything. These two lines tie the reader to known values.
    EXPECT_EQ(PhotoAssetMember::fromJsonText(text(fullJson)), full);
    EXPECT_EQ(PhotoAssetMember::fromJsonText(text(encodeJson(withoutBirth))), withoutBirth);
}

// Plain stretches of a string are passed over eight bytes at a time: a byte
// that ends, escapes or must be checked is seen at every place in a word,
// in either path, and the member or error is the document decoder's.
TEST(PhotoGroupJson, MemberTextFindsEveryByteThatMattersWhereverItStands) {
    const auto g = GroupID::random();
    // Starts both paths with a space and a slash, then shifts what follows by offset bytes: offset
    // 3 gives "Day 1/xxx".
    const auto prefix = [](std::size_t offset) {
        return std::string("Day 1/") + std::string(offset, 'x');
    };
    // The bytes as they stand in the text (already escaped where JSON
    // escapes them).
    const std::vector<std::pair<const char*, std::string>> bytes = {
        {"escaped quote", "\\\""},
        {"escaped backslash", "\\\\"},
        {"escaped tab", "\\t"},
        {"tab", "\t"},
        {"unit separator", "\x1f"},
        {"delete", "\x7f"},
        {"space", " "},
        {"e acute", "\xC3\xA9"},
        {"Tokyo", "東京"},
        {"invalid byte", "\xff"},
        {"cut UTF-8", "\xE6\x9D"},
    };
    for (const auto& [name, special] : bytes) {
        // Seventeen offsets in a row put the special byte at each of the eight places in a word at
        // least twice, whatever address the string starts at. Fewer than eight would leave places
        // untested.
        for (std::size_t offset = 0; offset < 17; ++offset) {
            for (const bool inCurrentPath : {false, true}) {
                // The sixteen plain bytes after the special one leave room for at least one whole
                // eight-byte word, so the reader has to pick up its fast stride again after
                // stopping.
                const auto path = prefix(offset) + special + "yyyyyyyyyyyy.ARW";
                // The other path stays free of special bytes, so a difference can only come from
                // the path under test.
                const auto plain = prefix(offset) + "z.ARW";
                const auto original = inCurrentPath ? plain : path;
                const auto current = "/Volumes/Card/" + (inCurrentPath ? path : plain);
                // Put together by hand because some of the bytes are not valid inside a JSON
                // string and have to reach both readers unchanged.
                const auto text = R"({"availability":"present","currentPath":")" + current +
                                  R"(","groupID":")" + g.description() +
                                  R"(","id":"00000000-0000-4000-8000-000000000001",)"
                                  R"("kind":"raw","originalRelativePath":")" +
                                  original + R"("})";
                std::optional<PhotoAssetMember> expected;
                std::string expectedError;
                try {
                    expected = json::decodeText<PhotoAssetMember>(text);
                } catch (const std::exception& error) {
                    expectedError = error.what();
                }
                // Names the byte, offset and path in a failure message; without it, one failure
                // among 374 texts could not be traced.
                const auto where = std::string(name) + " at " +
                                   numberText::integer(static_cast<std::int64_t>(offset)) +
                                   (inCurrentPath ? " in the current path" : " in the original");
                try {
                    EXPECT_EQ(std::optional(PhotoAssetMember::fromJsonText(text)), expected)
                        << where;
                } catch (const std::exception& error) {
                    EXPECT_FALSE(expected) << where << ": " << error.what();
                    EXPECT_EQ(error.what(), expectedError) << where;
                }
            }
        }
    }
}

// The direct writer of stored members writes what the document encoder
// writes, byte for byte, and fails as it fails.
TEST(PhotoGroupJson, MemberTextIsWrittenAsTheDocumentEncoderWritesIt) {
    const auto g = GroupID::random();
    const auto bare = member(g, "Day 1/IMG_1.ARW", AssetMemberKind::raw);
    auto full = bare;
    full.outputPath = "/out/Day 1/IMG_1.ARW";
    full.sourceVersion = SourceVersion{10, -20, "2049:7", 30};
    full.availability = AssetAvailability::trashed;
    // Applies a change to a copy of full, so the cases do not affect each other and each differs
    // from full only where its lambda says.
    const auto with = [&full](auto change) {
        auto changed = full;
        change(changed);
        return changed;
    };
    const std::vector<std::pair<const char*, PhotoAssetMember>> cases = {
        {"bare", bare},
        {"full", full},
        {"without birth time",
         with([](PhotoAssetMember& m) { m.sourceVersion->createdNanoseconds.reset(); })},
        {"largest numbers", with([](PhotoAssetMember& m) {
             // The two ends of the signed 64-bit range, where formatting by negating the number
             // would overflow. The creation time of 0 is present and must be written, unlike an
             // absent one.
             m.sourceVersion = SourceVersion{std::numeric_limits<std::int64_t>::max(),
                                             std::numeric_limits<std::int64_t>::min(), "", 0};
         })},
        {"quote", with([](PhotoAssetMember& m) { m.currentPath = "/s/a \"b\".jpg"; })},
        {"backslash", with([](PhotoAssetMember& m) { m.outputPath = "/o/a\\b.jpg"; })},
        {"tab and newline", with([](PhotoAssetMember& m) { m.currentPath = "/s/a\tb\n.jpg"; })},
        {"delete character", with([](PhotoAssetMember& m) { m.currentPath = "/s/a\x7f.jpg"; })},
        {"beyond ASCII", with([](PhotoAssetMember& m) { m.currentPath = "/s/Été 東京.jpg"; })},
        {"slash in a resource",
         with([](PhotoAssetMember& m) { m.sourceVersion->resourceID = "a/b"; })},
        {"invalid UTF-8", with([](PhotoAssetMember& m) { m.currentPath = "/s/a\xff.jpg"; })},
    };
    for (const auto& [name, value] : cases) {
        // Holds either the text or "error: " plus the message, so a single comparison covers
        // success and failure alike. The two cannot be confused, since the JSON text of a member
        // starts with a brace.
        std::string expected;
        try {
            expected = json::encodeText(value);
        } catch (const std::exception& error) {
            expected = std::string("error: ") + error.what();
        }
        std::string written;
        try {
            written = value.toJsonText();
        } catch (const std::exception& error) {
            written = std::string("error: ") + error.what();
        }
        EXPECT_EQ(written, expected) << name;
        // Only text that was really produced is read back. This adds a check the comparison lacks:
        // that the text still means the same member.
        if (!expected.starts_with("error: ")) {
            EXPECT_EQ(PhotoAssetMember::fromJsonText(written), value) << name;
        }
    }
}

} // namespace
} // namespace zorvik
