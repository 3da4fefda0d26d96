/*
 * Checks how window sessions, browser tabs, photo views and grid anchors are written to JSON and
 * read back. The tests build a sample, encode it, compare its key set or its round trip, then
 * damage one key at a time with edited and expect either an absent optional or a refusal from
 * decodeFailure. The tab, equality and window tests share the sample from fullTab. Required tab
 * keys must be present and not null, while for optional ones missing and null both mean absent. A
 * new optional tab field therefore needs a value in fullTab as well as an entry in
 * kOptionalTabKeys.
 */
#include "ZorvikCore/ProjectModel/WindowSessionSnapshot.h"

#include "JsonTestSupport.h"

#include "ZorvikCore/Foundation/Json.h"

#include <gtest/gtest.h>

#include <set>

namespace zorvik {
namespace {

using testing::decodeFailure;
using testing::edited;
using testing::roundTrip;

// Chosen once per run. The tabs and windows below carry this identity, and it is the one validate
// is later called with.
const ProjectID kProject = ProjectID::random();

// Copies the names into an ordered set, so comparisons ignore the order in which keys were
// written. Because the result owns its strings, a caller may pass a temporary object and loop over
// the keys afterwards.
std::set<std::string> keysOf(const Json& object) {
    std::set<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) {
        keys.insert(it.key());
    }
    return keys;
}

// A tab with every optional field present.
TabSnapshot fullTab() {
    // The required fields set below differ from what a new tab holds, for example descending is
    // true and histogramExpanded is false. A field that is lost and falls back to its default
    // therefore shows up as an unequal round trip.
    TabSnapshot tab(TabID::random(), kProject);
    tab.mode = BrowserMode::detail;
    tab.searchText = "Hochzeit 图";
    tab.filter = BrowserFilter::undecided;
    tab.sort = BrowserSort::faceClarity;
    tab.descending = true;
    tab.thumbnailSize = 187.5;
    tab.gridAnchor = GridAnchor{
        GroupID::random(), {GroupID::random(), GroupID::random()}, 12, -3.25, "grid|4|187.5"};
    tab.groupID = GroupID::random();
    tab.memberID = MemberID::random();
    tab.detailZoom = 2.5;
    tab.detailPixelScale = 1;
    tab.detailFill = false;
    tab.detailFit = true;
    // One view has both optionals set and the other has neither, so a single array covers both
    // shapes of an element.
    tab.photoViews = std::vector<PhotoViewSnapshot>{
        {MemberID::random(), 0.5, true, false, 3, -10.5, 4},
        {MemberID::random(), std::nullopt, std::nullopt, true, 1, 0, 0}};
    tab.panXPoints = 12.5;
    tab.panYPoints = -7;
    tab.clarityOverlay = true;
    tab.faceOverlay = false;
    tab.focusOverlay = false;
    tab.histogramMode = HistogramMode::luminance;
    tab.histogramExpanded = false;
    tab.inspectorOffsetPoints = 40;
    tab.filmstripAnchorID = GroupID::random();
    tab.filmstripOffsetPoints = 300.75;
    // Reuses the identity assigned to filmstripAnchorID, so that assignment has to come first. The
    // empty neighbour list covers the case that gridAnchor, with two neighbours, does not.
    tab.filmstripAnchor = GridAnchor{tab.filmstripAnchorID, {}, 3, 0.5, "strip|96"};
    // Deliberately not in sorted order: a round trip that sorted the keys would compare unequal.
    tab.collapsedGroupKeys = {"burst-2", "burst-1"};
    tab.groupedLayout = false;
    tab.browsingGroupKey = "burst-7";
    tab.fileInfoExpanded = true;
    return tab;
}

// Keys that may be left out of a tab. Each must be set in fullTab, because the round-trip test
// first asserts that the encoded full tab contains it.
constexpr const char* kOptionalTabKeys[] = {
    "groupID",         "memberID",      "detailPixelScale", "detailFill",
    "detailFit",       "photoViews",    "focusOverlay",     "filmstripAnchorID",
    "filmstripAnchor", "groupedLayout", "browsingGroupKey", "fileInfoExpanded"};

// Pins the format of a fresh tab: the set comparison fails on an extra key as well as on a missing
// one, so an absent optional may not be written as null.
TEST(TabSnapshotJson, NewTabWritesExactlyTheTwentyRequiredKeys) {
    const TabSnapshot tab(TabID::random(), kProject);
    const auto json = encodeJson(tab);
    const std::set<std::string> required{"schemaVersion",
                                         "id",
                                         "projectID",
                                         "mode",
                                         "searchText",
                                         "filter",
                                         "sort",
                                         "descending",
                                         "thumbnailSize",
                                         "gridAnchor",
                                         "detailZoom",
                                         "panXPoints",
                                         "panYPoints",
                                         "clarityOverlay",
                                         "faceOverlay",
                                         "histogramMode",
                                         "histogramExpanded",
                                         "inspectorOffsetPoints",
                                         "filmstripOffsetPoints",
                                         "collapsedGroupKeys"};
    EXPECT_EQ(keysOf(json), required);
    // Holds the default of every required key except id and projectID. Those two are random for
    // each run and are compared with their description text instead.
    const auto expected = Json::parse(R"({
        "schemaVersion": 1, "mode": "grid", "searchText": "", "filter": "all",
        "sort": "filename", "descending": false, "thumbnailSize": 200,
        "gridAnchor": {"neighbors": [], "fallbackIndex": 0, "offsetPoints": 0, "layoutSignature": ""},
        "detailZoom": 1, "panXPoints": 0, "panYPoints": 0, "clarityOverlay": false,
        "faceOverlay": true, "histogramMode": "rgb", "histogramExpanded": true,
        "inspectorOffsetPoints": 0, "filmstripOffsetPoints": 0, "collapsedGroupKeys": []})");
    // Comparing key by key lets a failure name the field that changed.
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        EXPECT_EQ(json[it.key()], it.value()) << it.key();
    }
    EXPECT_EQ(json["id"], tab.id.description());
    EXPECT_EQ(json["projectID"], kProject.description());

    // Absent optionals read as a new tab would show them.
    EXPECT_TRUE(tab.showsFocusOverlay());
    EXPECT_TRUE(tab.isGroupedLayout());
    EXPECT_FALSE(tab.showsFileInfo());
    EXPECT_FALSE(tab.fillsDetail());
    EXPECT_FALSE(tab.fitsDetail());
}

TEST(TabSnapshotJson, EveryOptionalRoundTripsPresentOrAbsent) {
    const auto full = fullTab();
    EXPECT_EQ(roundTrip(full), full);
    const auto fullJson = encodeJson(full);
    for (const char* key : kOptionalTabKeys) {
        // Stops the test if the sample lacks the key, since removing something that was never
        // there would prove nothing.
        ASSERT_TRUE(fullJson.contains(key)) << key;
        // Missing and null both read as absent, and the result writes no key.
        for (const auto& json : {edited(fullJson, key), edited(fullJson, key, Json())}) {
            const auto tab = decodeJson<TabSnapshot>(json);
            const auto rewritten = encodeJson(tab);
            EXPECT_FALSE(rewritten.contains(key)) << key;
            EXPECT_EQ(roundTrip(tab), tab) << key;
            // Losing just this one optional has to make the tab unequal, which shows that the
            // field takes part in the comparison.
            EXPECT_NE(tab, full) << key;
        }
    }
    const TabSnapshot bare(TabID::random(), kProject);
    EXPECT_EQ(roundTrip(bare), bare);
}

TEST(TabSnapshotJson, RefusesEachMalformedForm) {
    // Starts from a tab with every key present, so each case differs from a readable document in
    // one key and a refusal can be put down to that key.
    const auto fullJson = encodeJson(fullTab());
    std::vector<std::pair<std::string, Json>> cases;
    // The key names come from a new tab, which writes just the required ones. Optional keys must
    // stay out of this loop because they may be missing or null. With 20 required keys it adds 40
    // cases.
    for (const auto& key : keysOf(encodeJson(TabSnapshot(TabID::random(), kProject)))) {
        cases.emplace_back("missing " + key, edited(fullJson, key));
        cases.emplace_back("null " + key, edited(fullJson, key, Json()));
    }
    // Values of the wrong type or spelling, including optional keys: an optional may be absent,
    // but a value that is present must be well formed. Names are matched with their case, so
    // "Detail" is refused where "detail" is read, and 1.5 or 0.5 is refused where a whole number
    // is expected.
    const std::pair<const char*, Json> wrong[] = {
        {"mode", "Detail"},
        {"histogramMode", "rgba"},
        {"filter", "rejected"},
        {"sort", "FileName"},
        {"schemaVersion", 1.5},
        {"thumbnailSize", "200"},
        {"descending", 0},
        {"groupID", "not-a-uuid"},
        {"memberID", 7},
        {"collapsedGroupKeys", Json::array({1})},
        {"photoViews", Json::array({Json::object()})},
        {"detailFit", "true"},
        {"filmstripAnchor", Json::parse(R"({"neighbors":[],"fallbackIndex":0,"offsetPoints":0})")},
        {"gridAnchor",
         Json::parse(
             R"({"neighbors":["x"],"fallbackIndex":0,"offsetPoints":0,"layoutSignature":""})")},
        {"gridAnchor",
         Json::parse(
             R"({"neighbors":[],"fallbackIndex":0.5,"offsetPoints":0,"layoutSignature":""})")},
    };
    for (const auto& [key, value] : wrong) {
        cases.emplace_back(std::string("wrong ") + key, edited(fullJson, key, value));
    }
    for (const auto& [name, json] : cases) {
        EXPECT_TRUE(decodeFailure<TabSnapshot>(json::dump(json))) << name;
    }
}

// Decoding checks form, not meaning. A thumbnail size of 1000 and a schema version of 2 come back
// unchanged, and unknown keys are skipped both in the tab and inside its nested anchor.
TEST(TabSnapshotJson, ReadsWithoutCheckingRangesAndIgnoresUnknownKeys) {
    auto json = encodeJson(TabSnapshot(TabID::random(), kProject));
    json["thumbnailSize"] = 1000;
    json["schemaVersion"] = 2;
    json["futureKey"] = {{"a", 1}};
    json["gridAnchor"]["futureKey"] = true;
    const auto tab = decodeJson<TabSnapshot>(json);
    EXPECT_EQ(tab.thumbnailSize, 1000);
    EXPECT_EQ(tab.schemaVersion, 2);
}

TEST(TabSnapshotEquality, FollowsEveryField) {
    const auto base = fullTab();
    auto offset = base;
    offset.filmstripOffsetPoints += 1;
    EXPECT_NE(offset, base);
    auto reordered = base;
    // Same keys in another order: the list is compared as a sequence, not as a set.
    std::swap(reordered.collapsedGroupKeys[0], reordered.collapsedGroupKeys[1]);
    EXPECT_NE(reordered, base);
    auto negativeZero = base;
    // The sample's pan is 12.5, so it is set to 0 before copying. The two tabs then differ in
    // nothing but the sign of zero, which numeric comparison treats as equal and a bytewise one
    // would not.
    negativeZero.panXPoints = 0;
    auto positiveZero = negativeZero;
    negativeZero.panXPoints = -0.0;
    EXPECT_EQ(negativeZero, positiveZero);

    // An anchor without a group leaves the groupID key out altogether, and still reads back equal.
    const GridAnchor anchor{std::nullopt, {}, 2, 1, "s"};
    EXPECT_FALSE(encodeJson(anchor).contains("groupID"));
    EXPECT_EQ(roundTrip(anchor), anchor);
}

TEST(BrowserEnumerations, CasesAndRawTexts) {
    // The arrays are compared element by element, so a new, removed or moved case has to be
    // changed here too.
    EXPECT_EQ((allCases<BrowserFilter>()),
              (std::array{BrowserFilter::all, BrowserFilter::selected, BrowserFilter::undecided}));
    EXPECT_EQ((allCases<BrowserSort>()),
              (std::array{BrowserSort::filename, BrowserSort::captureTime, BrowserSort::clarity,
                          BrowserSort::faceClarity, BrowserSort::previewDetail}));
    EXPECT_EQ(rawValue(BrowserSort::previewDetail), "previewDetail");
    EXPECT_EQ(fromRawValue<BrowserMode>("detail"), BrowserMode::detail);
    // Lookup is case sensitive and yields an empty result for an unknown text instead of throwing.
    EXPECT_FALSE(fromRawValue<BrowserMode>("Detail"));
    EXPECT_FALSE(fromRawValue<HistogramMode>("RGB"));
}

TEST(PhotoViewSnapshotJson, OptionalsAndRefusals) {
    // The two empty values are pixelScale and fill, the keys missing from the set expected below.
    const PhotoViewSnapshot bare{MemberID::random(), std::nullopt, std::nullopt, true, 1.5, -2, 3};
    const auto json = encodeJson(bare);
    EXPECT_EQ(keysOf(json),
              (std::set<std::string>{"memberID", "fit", "legacyZoom", "panX", "panY"}));
    EXPECT_EQ(roundTrip(bare), bare);
    EXPECT_EQ(decodeJson<PhotoViewSnapshot>(edited(json, "pixelScale", Json())), bare);

    auto withFill = bare;
    withFill.fill = false;
    withFill.pixelScale = 0.25;
    EXPECT_EQ(roundTrip(withFill), withFill);
    // A fill of false is a stored choice and must not compare equal to an absent one.
    auto fillOnly = bare;
    fillOnly.fill = false;
    EXPECT_NE(fillOnly, bare);

    for (const char* key : {"memberID", "fit", "legacyZoom", "panX", "panY"}) {
        EXPECT_TRUE(decodeFailure<PhotoViewSnapshot>(json::dump(edited(json, key)))) << key;
    }
    // No conversion between kinds: the number 1 is not taken as a boolean, nor the text "0" as a
    // number.
    EXPECT_TRUE(decodeFailure<PhotoViewSnapshot>(json::dump(edited(json, "fill", 1))));
    EXPECT_TRUE(decodeFailure<PhotoViewSnapshot>(json::dump(edited(json, "panX", "0"))));
    EXPECT_TRUE(decodeFailure<PhotoViewSnapshot>(json::dump(edited(json, "memberID", "{x}"))));
}

TEST(WindowSessionJson, RoundTripsAndRefusesEachMalformedForm) {
    WindowSessionSnapshot bare(kProject, WindowID::random(), std::nullopt);
    const auto bareJson = encodeJson(bare);
    EXPECT_EQ(keysOf(bareJson),
              (std::set<std::string>{"schemaVersion", "projectID", "windowID", "tabs",
                                     "activeTabID", "leftSidebar", "rightSidebar",
                                     "projectsExpanded", "filmstripVisible"}));
    EXPECT_EQ(bareJson["leftSidebar"], Json::parse(R"({"visible":true,"width":180})"));
    EXPECT_EQ(roundTrip(bare), bare);

    auto full = bare;
    // The new window already has a tab of its own, so after this push index 1 is valid and can be
    // made the active tab.
    full.tabs.push_back(fullTab());
    full.activeTabID = full.tabs[1].id;
    full.leftSidebar = {false, 250.5};
    full.projectsExpanded = true;
    full.filmstripVisible = false;
    full.geometry = WindowGeometry{-40, 25.5, 1440, 900};
    full.recentlyClosedTabs = std::vector<TabSnapshot>{fullTab()};
    EXPECT_EQ(roundTrip(full), full);
    // The sample must also pass validate, so values changed here or in fullTab have to stay
    // acceptable to it and not merely encodable.
    EXPECT_NO_THROW(roundTrip(full).validate(kProject));

    const auto fullJson = encodeJson(full);
    // Geometry is tried as null and the closed tabs as a missing key; both forms read as absent.
    EXPECT_EQ(decodeJson<WindowSessionSnapshot>(edited(fullJson, "geometry", Json())).geometry,
              std::nullopt);
    EXPECT_EQ(decodeJson<WindowSessionSnapshot>(edited(fullJson, "recentlyClosedTabs"))
                  .recentlyClosedTabs,
              std::nullopt);

    std::vector<std::pair<std::string, Json>> cases;
    for (const auto& key : keysOf(bareJson)) {
        cases.emplace_back("missing " + key, edited(fullJson, key));
    }
    cases.emplace_back("sidebar without width",
                       edited(fullJson, "leftSidebar", Json::parse(R"({"visible":true})")));
    cases.emplace_back(
        "sidebar width as text",
        edited(fullJson, "rightSidebar", Json::parse(R"({"visible":true,"width":"1"})")));
    cases.emplace_back("geometry without height",
                       edited(fullJson, "geometry", Json::parse(R"({"x":0,"y":0,"width":400})")));
    cases.emplace_back("tabs as object", edited(fullJson, "tabs", Json::object()));
    // A single unreadable tab makes the whole window unreadable; it is not skipped. The same holds
    // for the open tabs in the next case, where the first tab is intact and the second is not.
    cases.emplace_back(
        "one broken closed tab",
        edited(fullJson, "recentlyClosedTabs", Json::array({edited(fullJson["tabs"][0], "sort")})));
    cases.emplace_back(
        "one broken open tab",
        edited(fullJson, "tabs",
               Json::array({fullJson["tabs"][0], edited(fullJson["tabs"][1], "mode", "Grid")})));
    cases.emplace_back("active tab not an identifier", edited(fullJson, "activeTabID", ""));
    cases.emplace_back("schema as text", edited(fullJson, "schemaVersion", "1"));
    cases.emplace_back("not an object", Json::array());
    for (const auto& [name, json] : cases) {
        EXPECT_TRUE(decodeFailure<WindowSessionSnapshot>(json::dump(json))) << name;
    }
}

} // namespace
} // namespace zorvik
