// One focus and face analysis from a source snapshot, as the application runs
// it, of a 24-megapixel JPEG (without faces, and a real photograph with four
// faces) and of a RAW file (its embedded preview), with
// the seconds of every stage marker per analysis as counters; and the model
// clarity score's throughput with 2 and 8 calling threads.
#include "Bridge/ZorvikBridge.h"
#include "native/model_runtime/model_folder.h"
#include "native/optical/stage_marker.h"
#include "tests/bridge/e2e/analysis/AnalysisFixtures.h"
#include "tests/bridge/e2e/analysis/RealPhotos.h"
#include "tests/support/JpegFixture.h"
#include "tests/support/RawFixtures.h"

#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace zorvik;

// Sums the durations of the stage markers it sees, by stage.
class StageClock final : public trace::Sink {
public:
    void record(const trace::Event& event) override {
        std::lock_guard lock(mutex_);
        if (event.phase == trace::Event::Phase::Begin) {
            open_[event.id] = {event.message, event.timeNs};
            return;
        }
        const auto found = open_.find(event.id);
        if (found != open_.end()) {
            seconds_[found->second.first] += (event.timeNs - found->second.second) / 1e9;
            open_.erase(found);
        }
    }

    std::map<std::string, double> seconds() const {
        std::lock_guard lock(mutex_);
        return seconds_;
    }

private:
    mutable std::mutex mutex_;
    std::map<std::uint64_t, std::pair<std::string, std::uint64_t>> open_;
    std::map<std::string, double> seconds_;
};

const std::string& models() {
    static const std::string directory = modelrt::shippedModelDirectory();
    return directory;
}

struct SnapshotFree {
    void operator()(ZorvikSourceSnapshot* snapshot) const { zorvik_source_snapshot_free(snapshot); }
};
using Snapshot = std::unique_ptr<ZorvikSourceSnapshot, SnapshotFree>;

// Freezes `bytes` as the application does: a file, read by descriptor.
Snapshot freeze(const std::vector<std::uint8_t>& bytes, const char* name) {
    const auto path = std::filesystem::temp_directory_path() / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    char* error = nullptr;
    Snapshot snapshot(zorvik_source_snapshot_create(fd, nullptr, &error));
    ::close(fd);
    std::filesystem::remove(path);
    if (!snapshot) {
        throw std::runtime_error(error != nullptr ? error : "snapshot");
    }
    return snapshot;
}

// A 6,000 x 4,000 photo-like JPEG.
const std::vector<std::uint8_t>& jpeg24() {
    static const std::vector<std::uint8_t> bytes = [] {
        test::JpegOptions options;
        options.width = 6000;
        options.height = 4000;
        options.quality = 92;
        options.seed = 11;
        return test::makeJpeg(options);
    }();
    return bytes;
}

// Storm.jpg of mate-backgrounds at 24 megapixels with the portrait's face
// four times, its box 3 % of the frame width, two of them blurred: every
// face is detected and has its clarity measured.
const std::vector<std::uint8_t>& jpeg24WithFaces() {
    static const std::vector<std::uint8_t> bytes = [] {
        namespace photos = test::e2e::photos;
        OwnedImage composite =
            photos::resized(photos::mateNature("Storm.jpg"), photos::kWidth24, photos::kHeight24);
        const OwnedImage face = photos::crop(photos::portrait(), 120, 20, 220, 240);
        const int width = static_cast<int>(0.03 * photos::kWidth24 * 220 / 95);
        const OwnedImage sharp = photos::resized(face, width, width * 240 / 220);
        const OwnedImage blurred = photos::gaussianBlur(sharp, 3);
        for (int i = 0; i < 4; ++i) {
            photos::pasteFeathered(composite, i % 2 == 0 ? sharp : blurred, 500 + 1400 * i,
                                   1500 + 300 * i, width / 5);
        }
        return test::e2e::encode(composite);
    }();
    return bytes;
}

// A Sony-like RAW container whose embedded preview is 1,616 x 1,080, as a
// 24-megapixel camera writes it, with a recorded focus point.
const std::vector<std::uint8_t>& raw() {
    static const std::vector<std::uint8_t> bytes = [] {
        test::ArwOptions options;
        options.preview = test::testJpeg(1616, 1080, 5);
        return test::makeSyntheticArw(options);
    }();
    return bytes;
}

void analysis(benchmark::State& state, const std::vector<std::uint8_t>& bytes,
              std::uint32_t isRaw) {
    const Snapshot snapshot = freeze(bytes, "zorvik-e2e-bench-photo");
    if (!zorvik_focus_face_prepare(models().c_str(), nullptr)) {
        state.SkipWithError("models cannot be prepared");
        return;
    }
    auto clock = std::make_shared<StageClock>();
    const auto previous = optical::signpostLog().setSink(clock);
    ZorvikFocusRequest* request = zorvik_focus_request_create();
    for (auto _ : state) {
        char* error = nullptr;
        ZorvikFocusFaceAnalysis* result = zorvik_focus_face_analyze_snapshot(
            snapshot.get(), isRaw, models().c_str(), request, &error);
        if (result == nullptr) {
            state.SkipWithError(error != nullptr ? error : "no analysis");
            zorvik_free(error);
            break;
        }
        zorvik_focus_face_free(result);
    }
    zorvik_focus_request_free(request);
    optical::signpostLog().setSink(previous);
    // Seconds per analysis of each stage (nested stages overlap their
    // parents; stages on workers overlap the calling thread's).
    for (const auto& [stage, seconds] : clock->seconds()) {
        state.counters[stage] =
            benchmark::Counter(seconds / static_cast<double>(state.iterations()) * 1e3);
    }
}

void analysisJpeg24Megapixels(benchmark::State& state) {
    analysis(state, jpeg24(), 0);
}
BENCHMARK(analysisJpeg24Megapixels)->Unit(benchmark::kMillisecond)->UseRealTime();

void analysisJpeg24MegapixelsWithFaces(benchmark::State& state) {
    analysis(state, jpeg24WithFaces(), 0);
}
BENCHMARK(analysisJpeg24MegapixelsWithFaces)->Unit(benchmark::kMillisecond)->UseRealTime();

void analysisRaw(benchmark::State& state) {
    analysis(state, raw(), 1);
}
BENCHMARK(analysisRaw)->Unit(benchmark::kMillisecond)->UseRealTime();

// Scores per second with several threads asking at once: decoding and
// preparation overlap (two decoded-source slots), the defocus prediction
// runs one at a time.
void clarityScoreJpeg24Megapixels(benchmark::State& state) {
    static const Snapshot snapshot = freeze(jpeg24(), "zorvik-e2e-bench-score");
    if (state.thread_index() == 0 && !zorvik_focus_face_prepare(models().c_str(), nullptr)) {
        state.SkipWithError("models cannot be prepared");
    }
    ZorvikFocusRequest* request = zorvik_focus_request_create();
    for (auto _ : state) {
        double score = 0;
        if (!zorvik_clarity_score_snapshot(snapshot.get(), 0, models().c_str(), request, &score,
                                           nullptr)) {
            state.SkipWithError("no score");
            break;
        }
        benchmark::DoNotOptimize(score);
    }
    zorvik_focus_request_free(request);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(clarityScoreJpeg24Megapixels)
    ->Threads(2)
    ->Threads(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
