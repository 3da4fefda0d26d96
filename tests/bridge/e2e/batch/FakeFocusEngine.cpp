#include "tests/bridge/e2e/batch/FakeFocusEngine.h"

#include "tests/support/JpegFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <stdexcept>

namespace zorvik::test::batch {

namespace {

const std::vector<std::uint16_t>& planesOf(rawaf::Input& input) {
    return static_cast<FakeInput&>(input).planes();
}

void expectSameMap(const std::optional<rawaf::ClarityMap>& a,
                   const std::optional<rawaf::ClarityMap>& b, const std::string& where) {
    ASSERT_EQ(a.has_value(), b.has_value()) << where;
    if (!a) {
        return;
    }
    EXPECT_EQ(a->left, b->left) << where;
    EXPECT_EQ(a->top, b->top) << where;
    EXPECT_EQ(a->right, b->right) << where;
    EXPECT_EQ(a->bottom, b->bottom) << where;
    EXPECT_EQ(a->columns, b->columns) << where;
    EXPECT_EQ(a->rows, b->rows) << where;
    EXPECT_EQ(a->clarity, b->clarity) << where;
    EXPECT_EQ(a->views, b->views) << where;
}

void expectSameTiles(const rawaf::TilePlan& a, const rawaf::TilePlan& b, const std::string& where) {
    ASSERT_EQ(a.size(), b.size()) << where;
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_TRUE(rawaf::sameOrigin(a[i], b[i])) << where << " tile " << i;
    }
}

void expectSameSelection(const rawaf::Selection& a, const rawaf::Selection& b,
                         const std::string& where) {
    EXPECT_EQ(a.x, b.x) << where;
    EXPECT_EQ(a.y, b.y) << where;
    EXPECT_EQ(a.score, b.score) << where;
    EXPECT_EQ(a.views, b.views) << where;
}

} // namespace

FakeFocusEngine::FakeFocusEngine()
    : packing_(focus::prepareHalfPacking({{0.5f, 0.5f, 0.5f}, {0.25f, 0.25f, 0.25f}})) {}

void FakeFocusEngine::note(const std::string& call) {
    if (hook) {
        hook(call);
    }
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
}

std::vector<std::string> FakeFocusEngine::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

void FakeFocusEngine::beginPhoto() {
    note("begin");
}

std::unique_ptr<rawaf::Input> FakeFocusEngine::createInput() {
    ++created_;
    return std::make_unique<FakeInput>();
}

rawaf::AfHead FakeFocusEngine::predict(rawaf::Input& input) {
    note("predict");
    const auto& planes = planesOf(input);
    rawaf::AfHead head(rawaf::kAfValues);
    for (std::size_t r = 0; r < 128; ++r) {
        for (std::size_t c = 0; c < 128; ++c) {
            head[r * 128 + c] = planes[(4 * r) * 512 + 4 * c];
        }
    }
    return head;
}

rawaf::DefocusHead FakeFocusEngine::predictDefocus(rawaf::Input& input) {
    note("defocus");
    const auto& planes = planesOf(input);
    rawaf::DefocusHead head(rawaf::kDefocusValues);
    for (std::size_t r = 0; r < 256; ++r) {
        for (std::size_t c = 0; c < 256; ++c) {
            head[r * 256 + c] = planes[focus::tilePlaneValues + (2 * r) * 512 + 2 * c];
        }
    }
    return head;
}

rawaf::DefocusBatchResult
FakeFocusEngine::predictDefocusBatch(std::span<rawaf::Input* const> inputs, std::stop_token stop) {
    note("batch");
    rawaf::DefocusBatchResult result;
    if (stop.stop_requested()) {
        result.cancelled = true;
        return result;
    }
    for (rawaf::Input* input : inputs) {
        const auto& planes = planesOf(*input);
        rawaf::DefocusHead head(rawaf::kDefocusValues);
        for (std::size_t r = 0; r < 256; ++r) {
            for (std::size_t c = 0; c < 256; ++c) {
                head[r * 256 + c] = planes[focus::tilePlaneValues + (2 * r) * 512 + 2 * c];
            }
        }
        result.heads.push_back(std::move(head));
    }
    return result;
}

OwnedImage photo(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
    OwnedImage image = OwnedImage::packed(width, height);
    image.pixels = makePhotoPixels(static_cast<int>(width), static_cast<int>(height), seed);
    return image;
}

rawaf::LoadedPhoto loadNamed(const std::string& path) {
    unsigned width = 0;
    unsigned height = 0;
    unsigned seed = 0;
    if (std::sscanf(path.c_str(), "photo-%ux%u-%u", &width, &height, &seed) != 3) {
        throw std::runtime_error("no such test photo: " + path);
    }
    // Made once per name: the batch tests load the same few photos often.
    static std::mutex mutex;
    static std::map<std::string, OwnedImage> made;
    rawaf::LoadedPhoto loaded;
    {
        std::lock_guard lock(mutex);
        auto found = made.find(path);
        if (found == made.end()) {
            found = made.emplace(path, photo(width, height, seed)).first;
        }
        loaded.image = found->second;
    }
    loaded.jpeg.durations["turbo_decode"] = 0.001;
    loaded.jpeg.orientation = 6;
    loaded.jpeg.iccProfileBytes = 42;
    return loaded;
}

void expectSameRecord(const rawaf::Record& a, const rawaf::Record& b, const std::string& where) {
    EXPECT_EQ(a.path, b.path) << where;
    EXPECT_EQ(a.width, b.width) << where;
    EXPECT_EQ(a.height, b.height) << where;
    EXPECT_EQ(a.tileCount, b.tileCount) << where;
    EXPECT_EQ(a.coarsePoint.x, b.coarsePoint.x) << where;
    EXPECT_EQ(a.coarsePoint.y, b.coarsePoint.y) << where;
    expectSameSelection(a.selection, b.selection, where + " selection");
    ASSERT_EQ(a.candidates.size(), b.candidates.size()) << where;
    for (std::size_t i = 0; i < a.candidates.size(); ++i) {
        EXPECT_EQ(a.candidates[i].center.x, b.candidates[i].center.x) << where;
        EXPECT_EQ(a.candidates[i].center.y, b.candidates[i].center.y) << where;
        expectSameTiles(a.candidates[i].tiles, b.candidates[i].tiles, where + " candidate");
        expectSameSelection(a.candidates[i].selection, b.candidates[i].selection,
                            where + " candidate");
    }
    EXPECT_EQ(a.selected, b.selected) << where;
    expectSameTiles(a.tiles, b.tiles, where + " tiles");
    expectSameTiles(a.clarityTiles, b.clarityTiles, where + " clarity tiles");
    expectSameMap(a.clarity, b.clarity, where + " clarity");
    expectSameMap(a.composedClarity, b.composedClarity, where + " composed");
    EXPECT_EQ(a.overviewDefocus, b.overviewDefocus) << where;
    EXPECT_EQ(a.hasOverview, b.hasOverview) << where;
    EXPECT_EQ(a.overviewClarity, b.overviewClarity) << where;
    EXPECT_EQ(a.lazyClarity, b.lazyClarity) << where;
    ASSERT_EQ(a.face.has_value(), b.face.has_value()) << where;
    if (a.face) {
        EXPECT_EQ(a.face->logits, b.face->logits) << where;
        EXPECT_EQ(a.face->probabilities, b.face->probabilities) << where;
        ASSERT_EQ(a.face->regions.size(), b.face->regions.size()) << where;
        for (std::size_t i = 0; i < a.face->regions.size(); ++i) {
            EXPECT_EQ(a.face->regions[i].cells, b.face->regions[i].cells) << where;
            EXPECT_EQ(a.face->regions[i].x0, b.face->regions[i].x0) << where;
            EXPECT_EQ(a.face->regions[i].meanProbability, b.face->regions[i].meanProbability)
                << where;
        }
    }
    EXPECT_EQ(a.jpegFacts.orientation, b.jpegFacts.orientation) << where;
    EXPECT_EQ(a.jpegFacts.iccProfileBytes, b.jpegFacts.iccProfileBytes) << where;
}

std::vector<std::string> timingNames(const rawaf::Record& record) {
    std::vector<std::string> names;
    for (const auto& [name, seconds] : record.timings) {
        names.push_back(name);
    }
    return names;
}

} // namespace zorvik::test::batch
