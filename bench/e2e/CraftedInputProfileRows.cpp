// A shoot that mixes colour profiles: four real 6-megapixel photographs with
// embedded ICC profiles, analysed one after the other through the snapshot
// exports, once alternating Adobe RGB (1998) and sRGB from photo to photo
// and once all in Adobe RGB, the two runs interleaved in every iteration so
// that both meet the same machine. Rows CraftedProfiles/<export>: counters
// `alternating_s` and `one_profile_s` (seconds per photo), `ratio`
// (alternating against one profile), and `alternating_colour_s` and
// `one_profile_colour_s`, the seconds per photo of the decode's colour
// conversion (the stages named JPEG.ICC...); the row's time is the alternating run's
// per photo.
#include "Bridge/ZorvikBridge.h"
#include "native/optical/stage_marker.h"
#include "tests/bridge/e2e/analysis/AnalysisFixtures.h"
#include "tests/bridge/e2e/analysis/RealPhotos.h"
#include "tests/support/IccProfiles.h"
#include "tests/support/JpegFixture.h"
#include "tests/support/TempDirectory.h"

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace zorvik::test::e2e;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 3000;
constexpr int kHeight = 2000;
constexpr std::array kPhotos = {"Storm.jpg", "LadyBird.jpg", "Garden.jpg", "Dune.jpg"};

// The photos as 6-megapixel JPEGs as a camera writes them (quality 92,
// 4:2:0), each in both profiles: [photo][0] Adobe RGB, [photo][1] sRGB.
const std::vector<std::array<std::vector<std::uint8_t>, 2>>& profiledPhotos() {
    static const auto photos = [] {
        const std::array profiles = {zorvik::test::adobeRgbProfile(), zorvik::test::srgbProfile()};
        std::vector<std::array<std::vector<std::uint8_t>, 2>> made;
        for (const char* name : kPhotos) {
            const zorvik::OwnedImage image =
                photos::resized(photos::mateNature(name), kWidth, kHeight);
            auto& both = made.emplace_back();
            for (std::size_t p = 0; p < profiles.size(); ++p) {
                zorvik::test::JpegOptions options;
                options.width = kWidth;
                options.height = kHeight;
                options.quality = 92;
                options.icc = profiles[p];
                both[p] = zorvik::test::encodeJpeg(image.pixels.data(), options);
            }
        }
        return made;
    }();
    return photos;
}

// Sums the seconds of the colour conversion stages, on whichever thread
// they run.
class ColourStageClock final : public zorvik::trace::Sink {
public:
    void record(const zorvik::trace::Event& event) override {
        const std::lock_guard lock(mutex_);
        if (event.phase == zorvik::trace::Event::Phase::Begin) {
            if (event.message.starts_with("JPEG.ICC")) {
                open_[event.id] = event.timeNs;
            }
            return;
        }
        const auto found = open_.find(event.id);
        if (found != open_.end()) {
            nanoseconds_ += event.timeNs - found->second;
            open_.erase(found);
        }
    }

    // The seconds summed since the last call.
    double take() {
        const std::lock_guard lock(mutex_);
        const double seconds = static_cast<double>(nanoseconds_) / 1e9;
        nanoseconds_ = 0;
        return seconds;
    }

private:
    std::mutex mutex_;
    std::map<std::uint64_t, std::uint64_t> open_;
    std::uint64_t nanoseconds_ = 0;
};

using Call = bool (*)(const ZorvikSourceSnapshot*, const std::string& models,
                      ZorvikFocusRequest* request);

bool focusAndFace(const ZorvikSourceSnapshot* snapshot, const std::string& models,
                  ZorvikFocusRequest* request) {
    ZorvikFocusFaceAnalysis* analysis =
        zorvik_focus_face_analyze_snapshot(snapshot, 0, models.c_str(), request, nullptr);
    zorvik_focus_face_free(analysis);
    return analysis != nullptr;
}

bool clarityScore(const ZorvikSourceSnapshot* snapshot, const std::string& models,
                  ZorvikFocusRequest* request) {
    double score = 0;
    const bool scored =
        zorvik_clarity_score_snapshot(snapshot, 0, models.c_str(), request, &score, nullptr);
    benchmark::DoNotOptimize(score);
    return scored;
}

// Seconds per photo of `call` over `snapshots` in order; negative when a
// call fails.
double perPhoto(Call call, const std::vector<SnapshotHandle>& snapshots, const std::string& models,
                ZorvikFocusRequest* request) {
    const auto start = Clock::now();
    for (const SnapshotHandle& snapshot : snapshots) {
        if (!call(snapshot.get(), models, request)) {
            return -1;
        }
    }
    return std::chrono::duration<double>(Clock::now() - start).count() /
           static_cast<double>(snapshots.size());
}

void profiles(benchmark::State& state, Call call) {
    const zorvik::test::TempDirectory folder;
    const std::string models = modelDirectory();
    if (!zorvik_focus_face_prepare(models.c_str(), nullptr)) {
        state.SkipWithError("models cannot be prepared");
        return;
    }
    // Alternating starts in sRGB and ends in Adobe RGB, so the one-profile
    // run that follows it meets no change of profile.
    std::vector<SnapshotHandle> alternating;
    std::vector<SnapshotHandle> oneProfile;
    const auto& photos = profiledPhotos();
    for (std::size_t i = 0; i < photos.size(); ++i) {
        const std::string name = "P" + std::to_string(i);
        alternating.push_back(
            snapshotOf(photos[i][i % 2 == 0 ? 1 : 0], folder.path(), name + "-alternating.jpg"));
        oneProfile.push_back(snapshotOf(photos[i][0], folder.path(), name + "-adobe.jpg"));
    }
    RequestHandle request = newRequest();
    // One untimed pass of each: the models' and decoders' first use.
    perPhoto(call, oneProfile, models, request.get());
    perPhoto(call, alternating, models, request.get());
    auto clock = std::make_shared<ColourStageClock>();
    const auto previous = zorvik::optical::signpostLog().setSink(clock);
    double alternatingTotal = 0;
    double oneProfileTotal = 0;
    double alternatingColour = 0;
    double oneProfileColour = 0;
    bool oneFirst = true;
    for (auto _ : state) {
        // The two runs take turns at going first, so that neither always
        // meets the machine's state the other leaves.
        double one = 0;
        double mixed = 0;
        clock->take();
        if (oneFirst) {
            one = perPhoto(call, oneProfile, models, request.get());
            oneProfileColour += clock->take();
        }
        mixed = perPhoto(call, alternating, models, request.get());
        alternatingColour += clock->take();
        if (!oneFirst) {
            one = perPhoto(call, oneProfile, models, request.get());
            oneProfileColour += clock->take();
        }
        oneFirst = !oneFirst;
        if (one < 0 || mixed < 0) {
            state.SkipWithError("a call failed");
            break;
        }
        state.SetIterationTime(mixed);
        oneProfileTotal += one;
        alternatingTotal += mixed;
    }
    zorvik::optical::signpostLog().setSink(previous);
    const double calls = static_cast<double>(state.iterations() * alternating.size());
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["alternating_s"] = alternatingTotal / iterations;
    state.counters["one_profile_s"] = oneProfileTotal / iterations;
    state.counters["ratio"] = oneProfileTotal > 0 ? alternatingTotal / oneProfileTotal : 0;
    state.counters["alternating_colour_s"] = alternatingColour / calls;
    state.counters["one_profile_colour_s"] = oneProfileColour / calls;
}

const bool registered = [] {
    benchmark::RegisterBenchmark("CraftedProfiles/focus and face analysis", profiles, focusAndFace)
        ->UseManualTime()
        ->Iterations(4)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("CraftedProfiles/clarity score", profiles, clarityScore)
        ->UseManualTime()
        ->Iterations(6)
        ->Unit(benchmark::kMillisecond);
    return true;
}();

} // namespace
