/*
 * Checks how detected face boxes are turned into focus regions on a photo, and which inputs are
 * refused with which message. Helpers build a record whose clarity comes as a full map, as an
 * overview plus a local map, or as maps belonging to single faces, and the summary's mean clarity,
 * detail coverage and focus flags are compared with hand-worked values. The planning call is
 * tested first, because the lazy tests later rely on its answer to know whether the summary
 * samples each face or composes the whole map.
 */
#include "native/analysis/focus/native/face_focus_summary.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>

namespace face_focus_summary_test {

using namespace zorvik::rawaf;
using zorvik::face::m4::Detection;

// Hands back the text of the std::runtime_error that the call throws, so a test can compare exact
// messages. Another exception type passes through and fails the test, and a call that returns
// normally yields "no error".
std::string message(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "no error";
}

// Builds a map with the same clarity and view count in each cell. A cell covers 2 x 2 photo
// pixels, so right and bottom lie two pixels further per cell: 1000 columns from left 0 end at
// 2000. The two vectors must keep equal lengths, which RecordChecks breaks on purpose.
ClarityMap uniformMap(int left, int top, int columns, int rows, float value, std::uint8_t views) {
    ClarityMap map;
    map.left = left;
    map.top = top;
    map.columns = columns;
    map.rows = rows;
    map.right = left + 2 * columns;
    map.bottom = top + 2 * rows;
    map.clarity.assign(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows), value);
    map.views.assign(map.clarity.size(), views);
    return map;
}

Record photo(int width, int height) {
    Record record;
    record.width = width;
    record.height = height;
    // Pixel centres sit at whole numbers, so the middle of the photo is half a pixel below width /
    // 2. For 2000 columns that is 999.5, which the summary reports as (999.5 + 0.5) / 2000 = 0.5.
    record.selection.x = width / 2.0 - 0.5;
    record.selection.y = height / 2.0 - 0.5;
    record.overviewClarity.assign(kDefocusValues, 0.25f);
    return record;
}

// The box edges are fractions of the photo's width and height, not pixels. The default confidence
// of 0.9 lies above the 0.5 at which a detection starts to count as a face.
Detection face(float left, float top, float right, float bottom, float confidence = 0.9f) {
    return Detection{left, top, right, bottom, confidence, 0, 1};
}

TEST(FaceFocusSummary, SamplingPlanCountsConfidentFaces) {
    // 1024 x 1024: 262,144 cells, 16 faces of 16,384 cells each.
    std::vector<Detection> faces(15, face(0.1f, 0.1f, 0.2f, 0.2f));
    // Neither this detection nor the empty box below may add to the total. With 15 counted faces
    // the sum is 245,760 cells, still under the map's 262,144.
    faces.push_back(face(0.1f, 0.1f, 0.2f, 0.2f, 0.49f)); // not counted
    faces.push_back(face(0.3f, 0.3f, 0.3f, 0.4f));        // empty box
    EXPECT_FALSE(planComposedClaritySampling(1024, 1024, faces));
    // A confidence of exactly 0.5 counts. This sixteenth face brings the faces' cells level with
    // the map's, and equality is enough for composing to be chosen.
    faces.push_back(face(0.5f, 0.5f, 0.6f, 0.6f, 0.5f));
    EXPECT_TRUE(planComposedClaritySampling(1024, 1024, faces));
    // An odd width rounds up to a whole cell, so the map grows to 262,656 cells and sixteen faces
    // no longer reach it.
    EXPECT_FALSE(planComposedClaritySampling(1025, 1024, faces)); // 513 x 512 cells
    EXPECT_FALSE(planComposedClaritySampling(6000, 4000, {}));
}

TEST(FaceFocusSummary, DetectionChecks) {
    // The plan's return value is dropped here, as these cases look at the refusal message alone.
    // The default size is acceptable, so cases that omit it fail because of their faces.
    auto plan = [](std::vector<Detection> faces, int width = 1024, int height = 1024) {
        return message([&] { planComposedClaritySampling(width, height, faces); });
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(plan({}, 511, 1024), "Invalid detection summary geometry");
    // Both sides are long enough here, but the area is 100,020,000 pixels, so the size is refused
    // for its area rather than for a short side.
    EXPECT_EQ(plan({}, 20000, 5001), "Invalid detection summary geometry");
    EXPECT_EQ(plan(std::vector<Detection>(1001, face(0, 0, 1, 1))),
              "Invalid detection summary geometry");
    EXPECT_EQ(plan({face(0, 0, 1, 1, 1.2f)}), "Invalid detection confidence");
    // NaN compares false with everything, so a range test written as "below 0 or above 1" would
    // let it through. The same holds for the NaN box edge below.
    EXPECT_EQ(plan({face(0, 0, 1, 1, nan)}), "Invalid detection confidence");
    EXPECT_EQ(plan({face(-0.1f, 0, 1, 1)}), "Invalid detection box");
    EXPECT_EQ(plan({face(0, 0, 1.01f, 1)}), "Invalid detection box");
    EXPECT_EQ(plan({face(0, nan, 1, 1)}), "Invalid detection box");
    // Negative zero compares equal to zero, so a box starting at -0.0 is inside the photo and must
    // be accepted.
    EXPECT_EQ(plan({face(-0.0f, -0.0f, 1, 1)}), "no error");
}

TEST(FaceFocusSummary, RegionsWithMeanClarityAndFocusOnFace) {
    Record record = photo(2000, 1000);
    // At two pixels per cell, 1000 x 500 cells cover the whole 2000 x 1000 photo, so both counted
    // faces find clarity all over their boxes.
    record.clarity = uniformMap(0, 0, 1000, 500, 0.7f, 1);
    const std::vector<Detection> faces = {
        face(0.4f, 0.4f, 0.6f, 0.6f, 0.95f), // holds the centre
        face(0.0f, 0.0f, 0.1f, 0.1f, 0.49f), // skipped: below 0.5
        face(0.2f, 0.2f, 0.2f, 0.3f),        // skipped: right = left
        face(0.7f, 0.1f, 0.9f, 0.3f, 0.5f),
    };
    const FaceFocusSummary s = summarizeDetectedFaceFocus(record, faces, std::nullopt);
    EXPECT_FALSE(s.cameraRecorded);
    EXPECT_EQ(s.pointX, 0.5);
    EXPECT_EQ(s.pointY, 0.5);
    EXPECT_TRUE(s.focusOnFace);
    // Skipped detections leave no gap: the fourth detection becomes regions[1], so region indices
    // do not match detection indices.
    ASSERT_EQ(s.regions.size(), 2u);
    const FaceFocusRegion& first = s.regions[0];
    EXPECT_DOUBLE_EQ(first.x, 0.4f);
    // The float edges are not exactly 0.4 and 0.6. Their difference is about 0.200000018, so
    // comparing with a plain 0.2 would fail.
    EXPECT_DOUBLE_EQ(first.width, double{0.6f} - double{0.4f});
    // The box spans about 400 x 200 photo pixels, which is 80,000, so this field does not count
    // the photo pixels inside the box.
    EXPECT_EQ(first.pixels, 1024);
    EXPECT_DOUBLE_EQ(first.meanProbability, 0.95f);
    ASSERT_TRUE(first.meanClarity.has_value());
    // The map stores 0.7f, which differs from the double 0.7 by about 1e-8, hence the tolerance.
    EXPECT_NEAR(*first.meanClarity, 0.7, 1e-6);
    EXPECT_TRUE(first.containsFocus);
    // Only `clarity` holds a map: no local detail is counted.
    EXPECT_EQ(first.nativeDetailFraction, 0);
    EXPECT_FALSE(s.regions[1].containsFocus);
    EXPECT_DOUBLE_EQ(s.regions[1].meanProbability, 0.5);

    // The camera's own point replaces the found one.
    const FaceFocusSummary camera = summarizeDetectedFaceFocus(record, faces, PixelPoint{0.8, 0.2});
    EXPECT_TRUE(camera.cameraRecorded);
    EXPECT_FALSE(camera.regions[0].containsFocus);
    EXPECT_TRUE(camera.regions[1].containsFocus);
    EXPECT_TRUE(camera.focusOnFace);
    const FaceFocusSummary nowhere =
        summarizeDetectedFaceFocus(record, faces, PixelPoint{0.05, 0.9});
    EXPECT_FALSE(nowhere.focusOnFace);
}

TEST(FaceFocusSummary, FocusPointChecks) {
    Record record = photo(1000, 1000);
    const std::vector<Detection> edge = {face(0.5f, 0.5f, 1.0f, 1.0f)};
    // The point (1, 1) is both the end of the allowed range and the box's own right and bottom
    // edge. Both limits are inclusive, so it is accepted and lies in the face.
    const FaceFocusSummary corner = summarizeDetectedFaceFocus(record, edge, PixelPoint{1, 1});
    EXPECT_TRUE(corner.regions[0].containsFocus);
    EXPECT_EQ(message([&] {
                  summarizeDetectedFaceFocus(record, edge, PixelPoint{1.01, 0.5});
              }),
              "Invalid display focus point");
    EXPECT_EQ(message([&] {
                  summarizeDetectedFaceFocus(record, edge, PixelPoint{std::nan(""), 0.5});
              }),
              "Invalid display focus point");
    // The range check also covers the selection found in the record, not just a point handed in by
    // the camera.
    record.selection.x = 1000; // (1000.5) / 1000 > 1
    EXPECT_EQ(message([&] { summarizeDetectedFaceFocus(record, edge, std::nullopt); }),
              "Invalid display focus point");
}

TEST(FaceFocusSummary, WithoutClaritySourceOnlyDetailCoverageIsCounted) {
    Record record = photo(2000, 2000);
    // The local map covers the left half of the face box only.
    record.composedClarity = uniformMap(0, 0, 500, 1000, 0.9f, 2);
    const std::vector<Detection> faces = {face(0.25f, 0.25f, 0.75f, 0.75f)};
    const FaceFocusSummary s = summarizeDetectedFaceFocus(record, faces, std::nullopt);
    ASSERT_EQ(s.regions.size(), 1u);
    EXPECT_FALSE(s.regions[0].meanClarity.has_value());
    EXPECT_EQ(s.regions[0].nativeDetailFraction, 0.5);
}

TEST(FaceFocusSummary, LazyClaritySamplesOrComposesAlike) {
    Record record = photo(1024, 1024);
    // The fixed seed keeps the values the same from run to run. Noise matters here, because with a
    // uniform map a sample taken at the wrong place would still give the right mean.
    std::mt19937 random(3);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (float& v : record.overviewClarity) {
        v = unit(random);
    }
    // The local map covers photo pixels 256 to 768 both ways. The first face spans about 204.8 to
    // 563.2 across and 307.2 to 614.4 down, so roughly 307.2 / 358.4 = 0.86 of it has local
    // detail, between the two bounds checked below.
    record.composedClarity = uniformMap(256, 256, 256, 256, 0.0f, 1);
    for (float& v : record.composedClarity->clarity) {
        v = unit(random);
    }
    record.lazyClarity = true;
    const Detection first = face(0.2f, 0.3f, 0.55f, 0.6f);
    // One face is sampled lazily; sixteen make the summary compose the map.
    const std::vector<Detection> one = {first};
    std::vector<Detection> many(16, face(0.1f, 0.1f, 0.15f, 0.15f));
    // The shared face goes to the front so that it is regions[0] in both summaries and can be
    // compared directly.
    many.insert(many.begin(), first);
    // These two assertions make sure the summaries below really take different routes. Without
    // them, a changed threshold could leave the test comparing one route with itself.
    ASSERT_FALSE(planComposedClaritySampling(1024, 1024, one));
    ASSERT_TRUE(planComposedClaritySampling(1024, 1024, many));
    const FaceFocusSummary lazy = summarizeDetectedFaceFocus(record, one, std::nullopt);
    const FaceFocusSummary composed = summarizeDetectedFaceFocus(record, many, std::nullopt);
    ASSERT_TRUE(lazy.regions[0].meanClarity.has_value());
    // The comparison is exact, without a tolerance, so sampling a face and composing the map must
    // yield the very same mean. A change to the arithmetic of one route has to be made in the
    // other.
    EXPECT_EQ(*lazy.regions[0].meanClarity, *composed.regions[0].meanClarity);
    EXPECT_EQ(lazy.regions[0].nativeDetailFraction, composed.regions[0].nativeDetailFraction);
    EXPECT_GT(lazy.regions[0].nativeDetailFraction, 0.3);
    EXPECT_LT(lazy.regions[0].nativeDetailFraction, 1.0);

    // The composed map equals what the stage would have stored.
    Record eager = photo(1024, 1024);
    eager.overviewClarity = record.overviewClarity;
    // This record carries the finished map and is not marked lazy, so its mean is read from stored
    // values. It must match the lazy result exactly as well.
    eager.clarity =
        composeClarity(record.overviewClarity, *record.composedClarity, 1024, 1024, true);
    EXPECT_EQ(*summarizeDetectedFaceFocus(eager, one, std::nullopt).regions[0].meanClarity,
              *lazy.regions[0].meanClarity);
}

TEST(FaceFocusSummary, RecordChecks) {
    const std::vector<Detection> faces = {face(0.1f, 0.1f, 0.4f, 0.4f)};
    // A lazy record has to carry its local map and must not carry a finished one. This record has
    // both, and the next has neither.
    Record lazyWithMap = photo(1024, 1024);
    lazyWithMap.clarity = uniformMap(0, 0, 512, 512, 0.5f, 1);
    lazyWithMap.composedClarity = uniformMap(0, 0, 256, 256, 0.5f, 1);
    lazyWithMap.lazyClarity = true;
    EXPECT_EQ(message([&] { summarizeDetectedFaceFocus(lazyWithMap, faces, std::nullopt); }),
              "Invalid lazy clarity record");
    Record lazyWithoutParts = photo(1024, 1024);
    lazyWithoutParts.lazyClarity = true;
    EXPECT_EQ(message([&] { summarizeDetectedFaceFocus(lazyWithoutParts, faces, std::nullopt); }),
              "Invalid lazy clarity record");
    Record badMap = photo(1024, 1024);
    badMap.clarity = uniformMap(0, 0, 512, 512, 0.5f, 1);
    // One view count fewer than clarity values makes the two vectors disagree with each other and
    // with columns x rows.
    badMap.clarity->views.pop_back();
    EXPECT_EQ(message([&] { summarizeDetectedFaceFocus(badMap, faces, std::nullopt); }),
              "Invalid face clarity geometry");
    Record badValue = photo(1024, 1024);
    // The map's shape is right this time, so the refusal comes from the value 1.5 lying above 1.
    badValue.clarity = uniformMap(0, 0, 512, 512, 1.5f, 1);
    EXPECT_EQ(message([&] { summarizeDetectedFaceFocus(badValue, faces, std::nullopt); }),
              "Invalid face clarity value");
    Record badOverview = photo(1024, 1024);
    badOverview.composedClarity = uniformMap(0, 0, 256, 256, 0.5f, 1);
    badOverview.lazyClarity = true;
    // The overview must hold exactly kDefocusValues entries. Here one is missing, while the local
    // map is well formed.
    badOverview.overviewClarity.pop_back();
    EXPECT_EQ(message([&] { summarizeDetectedFaceFocus(badOverview, faces, std::nullopt); }),
              "Lazy local/global clarity geometry");
}

TEST(FaceFocusSummary, ClarityAtReadsOnlyCellsWithData) {
    ClarityMap map = uniformMap(100, 200, 4, 4, 0.5f, 1);
    // Cells are stored row by row, so index 1 is column 1 of row 0, and index 4 is the first cell
    // of row 1 in this map of four columns.
    map.clarity[1] = 1.0f;
    map.views[4] = 0; // cell (0, 1)
    // The map spans photo columns 100 to 108. Points before the left edge or exactly on the right
    // edge get no value.
    EXPECT_FALSE(detail::clarityAt(map, 99.9, 201).has_value());
    EXPECT_FALSE(detail::clarityAt(map, 108, 201).has_value());
    // Cell 0 covers pixels 100 and 101, whose middle is 100.5, so this point sits on the cell's
    // centre and no neighbour takes part.
    EXPECT_EQ(*detail::clarityAt(map, 100.5, 200.5), 0.5);
    // Halfway between cells 0 and 1 of row 0, row 1 half weighted but cell
    // (0, 1) has no data.
    EXPECT_NEAR(*detail::clarityAt(map, 101.5, 201.5), (0.25 * 0.5 + 0.25 * 1 + 0.25 * 0.5) / 0.75,
                1e-12);
    // With no data in a single cell the total weight is zero, so a point well inside the map has
    // no value either.
    map.views.assign(map.views.size(), 0);
    EXPECT_FALSE(detail::clarityAt(map, 101, 201).has_value());
}

} // namespace face_focus_summary_test

namespace face_focus_summary_test {

// A face's own map replaces the record's clarity for that face only, and
// is read through its window's placement and scale: the window's left half
// reads 0.2 and its right half 0.8, so a face over the right half of the
// window must read 0.8.
TEST(FaceFocusSummary, FacesWithTheirOwnMapReadIt) {
    Record record = photo(4000, 2000);
    record.clarity = uniformMap(0, 0, 2000, 1000, 0.6f, 1);
    ClarityMap window = uniformMap(0, 0, 256, 256, 0.2f, 1);
    for (int r = 0; r < 256; ++r) {
        // Cell column 128 starts at window pixel 256, so the faces meant to read 0.8 must stay to
        // the right of that.
        for (int c = 128; c < 256; ++c) {
            window.clarity[static_cast<std::size_t>(r) * 256 + c] = 0.8f;
        }
    }
    // Full resolution: window pixel = photo pixel - (1000, 500); the face
    // spans photo columns 1300..1500, window columns 300..500.
    const FaceClarityMap full{{window, 1000, 500, 1.0}, std::nullopt, 0};
    // Half resolution: the window spans 1,024 photo pixels from (0, 0); the
    // face spans photo columns 600..1000, window columns 300..500.
    const FaceClarityMap half{{window, 0, 0, 0.5}, std::nullopt, 0};
    const std::vector<Detection> faces = {
        face(1300 / 4000.0f, 0.3f, 1500 / 4000.0f, 0.4f),
        face(600 / 4000.0f, 0.1f, 1000 / 4000.0f, 0.3f), face(0.8f, 0.8f, 0.9f, 0.9f), // no own map
        face(0.1f, 0.1f, 0.2f, 0.2f, 0.3f),                                            // not a face
    };
    // This list runs parallel to the detections, not to the regions. The last entry belongs to a
    // detection of confidence 0.3, which gives no region even though it has a map.
    const std::vector<std::optional<FaceClarityMap>> own = {full, half, std::nullopt, full};
    const auto summary = summarizeDetectedFaceFocus(record, faces, std::nullopt, own);
    ASSERT_EQ(summary.regions.size(), 3u);
    EXPECT_NEAR(*summary.regions[0].meanClarity, 0.8, 1e-6);
    EXPECT_NEAR(*summary.regions[1].meanClarity, 0.8, 1e-6);
    // Without a map of its own, this face falls back to the record's 0.6.
    EXPECT_NEAR(*summary.regions[2].meanClarity, 0.6, 1e-6);

    // The window's left half: a face at photo columns 1000..1200 reads 0.2.
    const std::vector<Detection> left = {face(0.25f, 0.3f, 0.3f, 0.4f)};
    const std::vector<std::optional<FaceClarityMap>> leftOwn = {full};
    EXPECT_NEAR(
        *summarizeDetectedFaceFocus(record, left, std::nullopt, leftOwn).regions[0].meanClarity,
        0.2, 1e-6);

    // A face between two whole reductions blends its two windows by the
    // coarser share: that face reads 0.2 at full resolution and 0.8 at half
    // (a window from photo column 500: the face is its columns 250..350).
    FaceClarityMap between = full;
    // Photo columns 1000..1200 become (1000 - 500) * 0.5 = 250 to 350 in this window. A share of
    // 0.25 should then give 0.75 * 0.2 + 0.25 * 0.8 = 0.35.
    between.coarser = FaceClarityWindow{uniformMap(0, 0, 256, 256, 0.8f, 1), 500, 0, 0.5};
    for (const double share : {0.0, 0.25, 1.0}) {
        between.coarserShare = share;
        const std::vector<std::optional<FaceClarityMap>> blended = {between};
        EXPECT_NEAR(
            *summarizeDetectedFaceFocus(record, left, std::nullopt, blended).regions[0].meanClarity,
            0.2 + 0.6 * share, 1e-6)
            << share;
    }
}

TEST(FaceFocusSummary, FaceMapChecks) {
    const Record record = photo(1024, 1024);
    const std::vector<Detection> faces = {face(0.1f, 0.1f, 0.2f, 0.2f)};
    const FaceClarityMap good{{uniformMap(0, 0, 256, 256, 0.5f, 1), 0, 0, 1.0}, std::nullopt, 0};
    auto summarize = [&](std::vector<std::optional<FaceClarityMap>> own) {
        return message([&] { summarizeDetectedFaceFocus(record, faces, std::nullopt, own); });
    };
    EXPECT_EQ(summarize({good}), "no error");
    EXPECT_EQ(summarize({std::nullopt}), "no error");
    // The list needs one entry per detection, so two maps for a single face are refused.
    EXPECT_EQ(summarize({good, good}), "Invalid face clarity maps");
    auto scaled = good;
    // A scale must be above 0 and at most 1: a window may shrink the photo but not enlarge it.
    scaled.finer.scale = 1.5;
    EXPECT_EQ(summarize({scaled}), "Invalid face clarity maps");
    scaled.finer.scale = 0;
    EXPECT_EQ(summarize({scaled}), "Invalid face clarity maps");
    auto empty = good;
    // The placement is still valid, so this gets the geometry message of a malformed map instead
    // of the one for the face maps.
    empty.finer.map.clarity.clear();
    EXPECT_EQ(summarize({empty}), "Invalid face clarity geometry");
    // A share of a coarser window needs one, and lies in 0..1.
    auto blended = good;
    blended.coarserShare = 0.5;
    EXPECT_EQ(summarize({blended}), "Invalid face clarity maps");
    blended.coarser = good.finer;
    EXPECT_EQ(summarize({blended}), "no error");
    blended.coarserShare = 1.5;
    EXPECT_EQ(summarize({blended}), "Invalid face clarity maps");
    // The share goes back to a valid value, leaving the coarser window's scale as the one thing
    // wrong.
    blended.coarserShare = 0.5;
    blended.coarser->scale = 2;
    EXPECT_EQ(summarize({blended}), "Invalid face clarity maps");
}

} // namespace face_focus_summary_test
