/*
 * Builds the project, services and stores that the review panel tests run over, and takes them
 * down again. The constructor loads a project from generated photos and wires the services to the
 * fixture's own histogram, thumbnail and capture sources. Scores stay pending until a test answers
 * them, and analyses come from a map that the test fills, so the test sets when either reaches a
 * panel. Tabs and windows are recorded as they are made, and the destructor closes them before it
 * waits for background reads to end.
 */
#include "tests/ZorvikApp/ReviewPanels/ReviewFixture.h"

#include "ZorvikApp/Engine/PhotoCaptureInfo.h"

#include "tests/support/ExifBuilder.h"
#include "tests/support/RawFixtures.h"

#include <QApplication>

#include <chrono>
#include <filesystem>
#include <utility>

namespace zorvik::test {

namespace {

// A 3000 x 2000 photo with the capture facts of a real camera file.
void addCapturedPhotos(ShootProject& shoot) {
    ExifBuilder exif;
    // The rationals are numerator and denominator: 235/10 is 23.5, 18/10 is 1.8 and 4/1000 is
    // 1/250. The card tests look for "23.5" and "ISO 400" to tell this photo's facts from
    // another's, so no other photo here may carry them.
    exif.addAscii(ExifBuilder::Ifd::exif, 0xa434, "XF23mmF1.4 R")
        .addRational(ExifBuilder::Ifd::exif, 0x920a, 235, 10)
        .addRational(ExifBuilder::Ifd::exif, 0x829d, 18, 10)
        .addRational(ExifBuilder::Ifd::exif, 0x829a, 4, 1000)
        .addShort(ExifBuilder::Ifd::exif, 0x8827, 400)
        .model("X-T5")
        .dateTimeOriginal("2024:05:01 11:00:00");
    const auto big = testJpeg(3000, 2000, 7, exif.app1Payload());
    shoot.disk.write("Shoot/BIG_0001.JPG", big.data(), big.size());

    ArwOptions raw;
    raw.preview = testJpeg(640, 427, 8);
    const auto arw = makeSyntheticArw(raw);
    shoot.disk.write("Shoot/PAIR_0001.ARW", arw.data(), arw.size());
    const auto jpeg = testJpeg(640, 427, 9);
    shoot.disk.write("Shoot/PAIR_0001.JPG", jpeg.data(), jpeg.size());
    shoot.disk.write("Shoot/PAIR_0001.XMP", std::string("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>"));
}

} // namespace

app::ReviewPanelServices::ModelScore ScoreDesk::function() {
    // The count and the waiting entry are made in the call itself, not in the returned task, so
    // asked() already includes a request whose task has not run yet. The closure points at this
    // desk, which must outlive it.
    return [this](AssetReadRequest request) {
        const std::string name = std::filesystem::path(request.path).filename().string();
        ++asked_[name];
        auto reply = std::make_shared<OneShot<std::optional<double>>>();
        waiting_.push_back({name, reply});
        return wait(reply);
    };
}

// The reply is taken by value so that the coroutine frame shares ownership of it: the desk drops
// its own entry once it has answered.
Task<std::optional<double>> ScoreDesk::wait(std::shared_ptr<OneShot<std::optional<double>>> reply) {
    std::optional<double> value = co_await *reply;
    co_return value;
}

void ScoreDesk::answer(const std::string& name, std::optional<double> score) {
    // Resuming may ask again: take the list first.
    std::vector<Ask> asks = std::exchange(waiting_, {});
    // Asks for other names go back in their old order before any reply resumes. With A, B, A
    // waiting, answering A leaves B and resumes two replies; an ask for A made during those
    // resumes waits for the next answer.
    std::vector<Ask> answered;
    for (Ask& ask : asks) {
        if (ask.name == name) {
            answered.push_back(std::move(ask));
        } else {
            waiting_.push_back(std::move(ask));
        }
    }
    for (const Ask& ask : answered) {
        ask.reply->resume(score);
    }
}

int ScoreDesk::asked(const std::string& name) const {
    const auto found = asked_.find(name);
    return found == asked_.end() ? 0 : found->second;
}

// The closures use the gate, thumbnails, histograms and scores, and the ledger is passed on
// directly; all are declared before services in the class and so exist by now. Keep that order.
ReviewOverProject::ReviewOverProject()
    : harness(9, addCapturedPhotos), services{harness.runtime.main,
                                              harness.preferences,
                                              [this](AssetReadRequest request) {
                                                  return histograms.histogram(std::move(request));
                                              },
                                              scores.function(),
                                              [this](AssetReadRequest request) {
                                                  return thumbnails.image(std::move(request), 2048);
                                              },
                                              [this](std::optional<AssetReadRequest> request) {
                                                  return app::PhotoCaptureInfo::read(
                                                      std::move(request), gate,
                                                      blocking.lane(Lane::userInitiated));
                                              },
                                              ledger} {
    harness.run(harness.store->load());
    auto analyze = [this](AssetReadRequest request, Lane) -> Task<app::FocusAnalysisResult> {
        // Records are found by the request's cache key, the same key that analyse() stores under.
        // A photo without a record gets an unavailable result, not an error.
        const auto found = analyses.find(request.cacheKey());
        if (found == analyses.end()) {
            co_return app::FocusAnalysisResult::unavailable("No analysis");
        }
        co_return app::FocusAnalysisResult::available(found->second);
    };
    analysis = std::make_shared<app::PhotoAnalysisState>(harness.runtime.main, analyze, ledger);
}

ReviewOverProject::~ReviewOverProject() {
    QApplication::processEvents();
    while (!windows.empty()) {
        // A copy, because closeWindow() empties the handle it is given. A reference into the list
        // would leave a null entry there that erase no longer matches, and the next pass would
        // dereference it.
        auto window = windows.back();
        closeWindow(window);
    }
    analysis->release();
    for (const auto& tab : tabs) {
        tab->closeBrowser();
    }
    tabs.clear();
    // Reads and counts that stopped views left behind still end on the
    // services' strands and give their slots back: let them, before the
    // services go.
    const auto idle = [this] {
        return harness.run(gate.activeCount()) == 0 && harness.run(thumbnails.runningWork()) == 0 &&
               harness.run(histograms.runningWork()) == 0;
    };
    harness.runUntilWithin(idle);
    harness.settle();
}

std::shared_ptr<app::TabStore>
ReviewOverProject::makeTab(const std::function<void(TabSnapshot&)>& adjust) {
    TabSnapshot snapshot(TabID::random(), harness.store->definition->id);
    // Set before adjust runs, so a test can still choose another mode.
    snapshot.mode = BrowserMode::detail;
    if (adjust) {
        adjust(snapshot);
    }
    auto tab = app::TabStore::make(harness.store, snapshot, true, harness.runtime.main);
    (void)tab->setForeground(true, 0);
    tabs.push_back(tab);
    return tab;
}

std::shared_ptr<app::WindowStore>
ReviewOverProject::makeWindow(std::optional<WindowSessionSnapshot> restored) {
    auto window =
        app::WindowStore::make({harness.runtime.runtime, harness.clock}, WindowID::random(),
                               harness.store, std::move(restored), true);
    (void)window->activeTab().setForeground(true, 0);
    windows.push_back(window);
    return window;
}

void ReviewOverProject::closeWindow(std::shared_ptr<app::WindowStore>& window) {
    // Keeps the window alive through the close after the caller's handle is emptied and the list
    // entry is gone.
    const auto kept = window;
    window.reset();
    std::erase(windows, kept);
    kept->closeBrowsers();
    try {
        harness.run(kept->flush());
    } catch (const std::exception& error) {
        // Reported as a test failure and not rethrown, since the destructor also comes through
        // here and an exception leaving it would end the test program.
        ADD_FAILURE() << "the window's session was not written: " << error.what();
    }
    harness.runtime.main.runUntilIdle();
}

void ReviewOverProject::pump() {
    // Qt handlers can queue main-thread work and that work can post events, so one round may leave
    // some behind. The count is fixed and pool threads are not waited for; use waitFor() for their
    // results.
    for (int round = 0; round < 4; ++round) {
        harness.runtime.main.runUntilIdle();
        QApplication::sendPostedEvents();
        QApplication::processEvents();
    }
}

void ReviewOverProject::waitFor(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        // On a timeout this returns from waitFor() alone, without the last pump; the calling test
        // runs on with the failure recorded.
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "gave up waiting";
        // One task at a time, so the condition is checked between tasks. With none queued, Qt gets
        // its turn, then the wait for new work is capped at a second so that the condition is
        // looked at again.
        if (!harness.runtime.main.runOne()) {
            QApplication::processEvents();
            harness.runUntilWithin([this] { return harness.runtime.main.queuedCount() > 0; },
                                   std::chrono::seconds(1));
        }
    }
    pump();
}

void ReviewOverProject::analyse(const app::Photo& photo,
                                std::vector<app::FaceAnalysisRegion> regions, std::int64_t width,
                                std::int64_t height) {
    ASSERT_TRUE(photo.readRequest);
    auto made = std::make_shared<app::FocusAnalysis>();
    made->metadata.imageWidth = width;
    made->metadata.imageHeight = height;
    made->metadata.regions = std::move(regions);
    // Stored before the load, which looks the record up by this key. A second call for the same
    // request replaces the first record.
    analyses[photo.readRequest->cacheKey()] = made;
    harness.run(analysis->load(photo.readRequest, {}, std::nullopt));
}

std::size_t ReviewOverProject::held(app::DisplayResourceRole role) const {
    std::size_t count = 0;
    for (const auto& holder : ledger->holders()) {
        count += holder.role == role ? 1 : 0;
    }
    return count;
}

} // namespace zorvik::test
