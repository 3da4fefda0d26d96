#pragma once

// The photo grid over a real project for view tests: a registered project of
// small TurboJPEG photos loaded through the open-project store, a tab on it,
// the real thumbnail service over a temporary cache and a ledger of its own,
// hover and badge delays on a fake clock, and clarity scores from fixed
// values that count their calls.

#include "ZorvikApp/Library/PhotoGridView.h"
#include "ZorvikApp/Stores/TabStore.h"
#include "tests/ZorvikApp/PhotoCanvas/ThumbnailTestEnvironment.h"
#include "tests/ZorvikApp/PhotoCanvas/ViewTestLoop.h"
#include "tests/ZorvikApp/Stores/ProjectStoreHarness.h"
#include "tests/support/ExifBuilder.h"
#include "tests/support/JpegFixture.h"

#include "ZorvikCore/Runtime/FakeClock.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zorvik::test {

inline Task<std::optional<double>> fixedScore(std::shared_ptr<int> calls,
                                              std::optional<double> score, AssetReadRequest) {
    ++*calls;
    co_return score;
}

inline Task<std::optional<app::FaceClarityResult>> noFaces(AssetReadRequest) {
    co_return std::nullopt;
}

// A photo whose difference hash the test decides: 9 x 8 flat grey cells,
// each row a shuffle of distinct levels 20 apart (so every sample of the
// hash compares two cells that differ clearly, JPEG or not), with `seed`
// shuffling the rows and `changedRows` rows shuffled again by `variant`. Two
// photos of one seed and no changed rows hash alike; each changed row moves
// the hash by up to 8 bits. A capture time when `captureTime` is not empty.
inline std::string sceneJpeg(std::uint32_t seed, std::uint32_t variant,
                             std::vector<int> changedRows, const std::string& captureTime) {
    constexpr int cellWidth = 16;
    constexpr int cellHeight = 12;
    constexpr int columns = 9;
    constexpr int rows = 8;
    std::array<std::array<int, columns>, rows> levels{};
    auto shuffle = [](std::array<int, columns>& row, std::uint32_t state) {
        std::array<int, 10> all{};
        for (int i = 0; i < 10; ++i) {
            all[static_cast<std::size_t>(i)] = 40 + 20 * i;
        }
        for (int i = 9; i > 0; --i) {
            state = state * 1664525u + 1013904223u;
            std::swap(
                all[static_cast<std::size_t>(i)],
                all[static_cast<std::size_t>((state >> 8) % static_cast<std::uint32_t>(i + 1))]);
        }
        std::copy_n(all.begin(), columns, row.begin());
    };
    for (int r = 0; r < rows; ++r) {
        const bool changed =
            std::find(changedRows.begin(), changedRows.end(), r) != changedRows.end();
        shuffle(levels[static_cast<std::size_t>(r)], seed * 7919u +
                                                         static_cast<std::uint32_t>(r) * 104729u +
                                                         (changed ? variant * 15485863u : 0u));
    }
    JpegOptions options;
    options.width = columns * cellWidth;
    options.height = rows * cellHeight;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(options.width * options.height * 3));
    std::uint32_t noise = seed * 2654435761u + variant + 1;
    for (int y = 0; y < options.height; ++y) {
        for (int x = 0; x < options.width; ++x) {
            noise = noise * 1664525u + 1013904223u;
            const int level = levels[static_cast<std::size_t>(y / cellHeight)]
                                    [static_cast<std::size_t>(x / cellWidth)] +
                              static_cast<int>(noise >> 29) - 4;
            const std::size_t at = static_cast<std::size_t>((y * options.width + x) * 3);
            pixels[at] = pixels[at + 1] = pixels[at + 2] = static_cast<std::uint8_t>(level);
        }
    }
    ExifBuilder exif;
    exif.make("SONY").model("ILCE-7M4").orientation(1);
    if (!captureTime.empty()) {
        exif.dateTimeOriginal(captureTime);
    }
    options.exif = exif.app1Payload();
    const auto jpeg = encodeJpeg(pixels.data(), options);
    return std::string(jpeg.begin(), jpeg.end());
}

// A shoot as the grid's sections need it, grouped by the real clustering:
// a burst at 14:03 (one scene, its later shots changed in different rows),
// three near-duplicates at 09:15 (one scene, fresh sensor noise each), two
// unrelated photos hours apart and two without a capture time.
inline void clusteredShoot(ShootProject& shoot) {
    const auto put = [&shoot](const std::string& name, std::string bytes) {
        shoot.disk.write("Shoot/" + name, bytes);
    };
    put("BURST_1.JPG", sceneJpeg(1, 0, {}, "2024:05:01 14:03:27"));
    put("BURST_2.JPG", sceneJpeg(1, 1, {0, 1}, "2024:05:01 14:03:28"));
    put("BURST_3.JPG", sceneJpeg(1, 2, {6, 7}, "2024:05:01 14:03:29"));
    put("SIMILAR_1.JPG", sceneJpeg(2, 0, {}, "2024:05:01 09:15:00"));
    put("SIMILAR_2.JPG", sceneJpeg(2, 1, {}, "2024:05:01 09:15:01"));
    put("SIMILAR_3.JPG", sceneJpeg(2, 2, {}, "2024:05:01 09:15:02"));
    put("ALONE_1.JPG", sceneJpeg(3, 0, {}, "2024:05:01 11:00:00"));
    put("ALONE_2.JPG", sceneJpeg(4, 0, {}, "2024:05:01 12:00:00"));
    put("UNDATED_1.JPG", sceneJpeg(5, 0, {}, ""));
    put("UNDATED_2.JPG", sceneJpeg(6, 0, {}, ""));
}

class GridOverProject {
public:
    explicit GridOverProject(int photos, const std::function<void(ShootProject&)>& prepare = {})
        : harness(photos, prepare) {
        harness.run(harness.store->load());
        tab = makeTab();
    }

    // Scans the catalogue and groups it, as the program does after opening
    // a folder; the tab's presentation follows.
    void cluster() {
        harness.store->scan(false);
        harness.runUntil([this] { return !harness.store->busy.value(); });
        harness.store->cluster();
        harness.runUntil([this] { return !harness.store->busy.value(); });
        settleAll();
    }

    std::shared_ptr<app::TabStore> makeTab(const std::function<void(TabSnapshot&)>& adjust = {}) {
        TabSnapshot snapshot(TabID::random(), harness.store->definition->id);
        if (adjust) {
            adjust(snapshot);
        }
        auto made = app::TabStore::make(harness.store, snapshot, true, main());
        harness.settle();
        return made;
    }

    app::PhotoGridView::Services services() {
        app::PhotoGridTile::Services tiles{
            {main(), thumbnails.service, thumbnails.ledger},
            clock,
            [calls = scoreCalls, score = score](AssetReadRequest request) {
                return fixedScore(calls, *score, std::move(request));
            },
            [](AssetReadRequest request) {
                return noFaces(std::move(request));
            }};
        return {tiles, harness.preferences};
    }

    // A grid of the tab, shown at `width` x `height`.
    std::unique_ptr<app::PhotoGridView> makeGrid(int width = 1000, int height = 600) {
        auto grid = std::make_unique<app::PhotoGridView>(tab, services());
        grid->resize(width, height);
        grid->show();
        settle(main());
        return grid;
    }

    ManualExecutor& main() { return harness.runtime.main; }
    void settleAll() {
        harness.settle();
        settle(main());
    }

    StoreHarness harness;
    FakeClock clock;
    ThumbnailEnvironment thumbnails{harness.runtime.main};
    std::shared_ptr<int> scoreCalls = std::make_shared<int>(0);
    std::shared_ptr<std::optional<double>> score = std::make_shared<std::optional<double>>(0.875);
    std::shared_ptr<app::TabStore> tab;
};

} // namespace zorvik::test
