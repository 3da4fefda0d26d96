// The image road's costs on the scan benchmark's 24-megapixel camera files
// (a JPEG and a RAW container with a full-size embedded preview): proving a
// file cold (freeze and hash) and from memory, re-validating a memoized
// proof, a 512-pixel thumbnail from memory (beside what its lease work and
// one executor round trip cost), from the disk cache (with the fingerprint
// remembered, and as a fresh process whose proof reads and hashes the whole
// file) and cold (beside TurboJPEG's 1/8-scale decode alone),
// full-resolution decodes (the decoder alone beside TurboJPEG's), and how
// soon a decode ends once cancelled. The photos are generated once into the
// build folder's benchmark cache (on the build's disk, ext4 here, where
// proofs are memoized). Times are wall times; the CPU column is the whole
// process's.

#include "ZorvikApp/Engine/SourceProofCache.h"
#include "ZorvikApp/Images/EncodedImageCache.h"
#include "ZorvikApp/Images/FullImageService.h"
#include "ZorvikApp/Images/FullJpegDecoder.h"
#include "ZorvikApp/Images/ThumbnailDecoder.h"
#include "ZorvikApp/Images/ThumbnailService.h"

#include "ZorvikCore/Platform/VolumeIdentity.h"
#include "ZorvikCore/Runtime/CancellationError.h"
#include "ZorvikCore/Runtime/ThreadPool.h"
#include "ZorvikCore/Sources/AssetDiscovery.h"
#include "bench/scan/BenchPhotos.h"
#include "bridge/Bridge/ZorvikBridge.h"
#include "tests/support/TempDirectory.h"

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <QColorSpace>
#include <QGuiApplication>
#include <QImageReader>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

namespace {

using namespace zorvik;
namespace fs = std::filesystem;

AssetReadRequest requestFor(const fs::path& file) {
    const std::string path = fs::canonical(file).string();
    return AssetReadRequest{ProjectID::random(), MemberID::random(), path,
                            currentVolumeIdentity()->volumeID(path),
                            AssetDiscovery::fileVersion(path)};
}

// The first two shots of the scan benchmark: an upright 24-megapixel JPEG and
// a RAW container.
const fs::path& jpeg24() {
    static const fs::path file = bench::benchFolders().photos / "DSC00000.JPG";
    return file;
}

const fs::path& raw24() {
    static const fs::path file = bench::benchFolders().photos / "DSC00001.ARW";
    return file;
}

const fs::path& fileOf(std::int64_t which) {
    return which == 0 ? jpeg24() : raw24();
}

struct Runtime {
    ThreadPool tasks{2, "bench-tasks"};
    ThreadPool blocking{3, "bench-io"};
    Executor& base = tasks.lane(Lane::userInitiated);
    Executor& lane = blocking.lane(Lane::userInitiated);
};

template <class T>
T wait(Executor& executor, Task<T> task) {
    const auto shared = spawn(executor, std::move(task));
    shared.blockingWait();
    return shared.get();
}

void ProofPrepareCold(benchmark::State& state) {
    Runtime runtime;
    app::SourceProofCache proofs(runtime.base);
    const auto request = requestFor(fileOf(state.range(0)));
    for (auto _ : state) {
        wait(runtime.base, proofs.clear());
        benchmark::DoNotOptimize(wait(runtime.base, proofs.prepare(request, runtime.lane)));
    }
    state.SetLabel(state.range(0) == 0 ? "24 MP JPEG" : "RAW container");
}
BENCHMARK(ProofPrepareCold)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

void ProofPrepareMemoized(benchmark::State& state) {
    Runtime runtime;
    app::SourceProofCache proofs(runtime.base);
    const auto request = requestFor(fileOf(state.range(0)));
    (void)wait(runtime.base, proofs.prepare(request, runtime.lane));
    for (auto _ : state) {
        const auto prepared = wait(runtime.base, proofs.prepare(request, runtime.lane));
        if (prepared.input) {
            state.SkipWithError("not memoized");
        }
    }
    state.SetLabel(state.range(0) == 0 ? "24 MP JPEG" : "RAW container");
}
BENCHMARK(ProofPrepareMemoized)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

void ContentReadLeaseValidateMemoized(benchmark::State& state) {
    const auto input = app::SourceInput::freeze(AssetReadLease::open(requestFor(jpeg24())),
                                                *app::NativeFocusRequest::make(), false);
    const app::ContentReadLease proof = input->proof();
    const auto request = app::NativeFocusRequest::make();
    for (auto _ : state) {
        proof.validate(*request);
    }
}
BENCHMARK(ContentReadLeaseValidateMemoized)->Unit(benchmark::kMicrosecond);

const char* labelOf(std::int64_t which) {
    return which == 0 ? "24 MP JPEG" : "RAW container";
}

// What the lease work of one memory hit costs on the calling thread: the
// proof's open (pinned parent, file opened and validated, change time, file
// system), the memoized proof's validation and the service's validation
// before the hit is handed out.
double leaseWorkOfAMemoryHit(const AssetReadRequest& request, const std::string& contentKey) {
    const auto noCancellation = app::NativeFocusRequest::make();
    constexpr int rounds = 200;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) {
        std::shared_ptr<const AssetReadLease> lease = AssetReadLease::open(request);
        const auto stamp = lease->contentChangeStamp();
        const bool memoizable = lease->permitsContentDigestMemoization();
        const app::ContentReadLease proof{lease, stamp, contentKey, memoizable};
        proof.validate(*noCancellation);
        proof.validate(*noCancellation);
    }
    const std::chrono::duration<double, std::micro> spent =
        std::chrono::steady_clock::now() - start;
    return spent.count() / rounds;
}

// One round trip as the road makes them: from a task on the base pool to a
// blocking lane and back.
void ExecutorRoundTrip(benchmark::State& state) {
    Runtime runtime;
    const auto roundTrip = [&runtime]() -> Task<int> {
        co_return co_await app::SourceInput::perform(
            runtime.lane, [](const app::NativeFocusRequest&) { return 1; });
    };
    for (auto _ : state) {
        benchmark::DoNotOptimize(wait(runtime.base, roundTrip()));
    }
    state.SetLabel("bench thread -> base -> lane -> base -> bench thread");
}
BENCHMARK(ExecutorRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime()->MeasureProcessCPUTime();

// Counters beside the wall time: lease_us, the lease work measured alone on
// the bench thread, and other_us, the rest of a hit: executor hops (about a
// dozen thread hand-overs: strands, the admission gate, two blocking-lane
// trips, the bench thread) and bookkeeping.
void ThumbnailMemoryHit(benchmark::State& state) {
    Runtime runtime;
    app::SourceProofCache proofs(runtime.base);
    app::ThumbnailSlots gate(runtime.base, 3, true);
    app::ThumbnailService service({runtime.base, runtime.lane, proofs, gate},
                                  app::ThumbnailService::defaultByteLimit, nullptr, true);
    const auto request = requestFor(fileOf(state.range(0)));
    const auto first = wait(runtime.base, service.preview(request, 512, false, false));
    if (!first) {
        state.SkipWithError("no thumbnail");
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (!wait(runtime.base, service.displayThumbnail(request, false))) {
            state.SkipWithError("no thumbnail");
        }
    }
    const std::chrono::duration<double, std::micro> spent =
        std::chrono::steady_clock::now() - start;
    const double hit =
        spent.count() /
        static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
    const double lease = leaseWorkOfAMemoryHit(request, first->proof.resourceKey);
    state.counters["lease_us"] = lease;
    state.counters["other_us"] = hit - lease;
    state.SetLabel(labelOf(state.range(0)));
}
BENCHMARK(ThumbnailMemoryHit)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// A thumbnail from the disk cache: the memory cache emptied before each
// request (outside the timing), the stored preview read, checked and decoded.
// Arg 1 also forgets the proof's fingerprint, as a fresh process has none, so
// the proof reads and hashes the whole file.
void ThumbnailDiskHit(benchmark::State& state) {
    Runtime runtime;
    app::SourceProofCache proofs(runtime.base);
    app::ThumbnailSlots gate(runtime.base, 3, true);
    const test::TempDirectory caches;
    const auto disk = app::EncodedImageCache::make(
        runtime.lane, (caches / "encoded-images-v1").string(), 256 << 20);
    std::atomic<int> decodes{0};
    const auto decoder = [&decodes](const app::SourceInput& input, int maximum,
                                    const app::NativeFocusRequest&) {
        ++decodes;
        return app::ThumbnailDecoder::decode(input, maximum);
    };
    app::ThumbnailService service({runtime.base, runtime.lane, proofs, gate},
                                  app::ThumbnailService::defaultByteLimit, disk, true, decoder);
    const auto request = requestFor(fileOf(state.range(0)));
    const bool freshProcess = state.range(1) != 0;
    if (!wait(runtime.base, service.displayThumbnail(request, false))) {
        state.SkipWithError("no thumbnail");
        return;
    }
    const int decoded = decodes.load();
    for (auto _ : state) {
        state.PauseTiming();
        wait(runtime.base, service.setMemoryPressure(true));
        wait(runtime.base, service.setMemoryPressure(false));
        if (freshProcess) {
            wait(runtime.base, proofs.clear());
        }
        state.ResumeTiming();
        if (!wait(runtime.base, service.displayThumbnail(request, false))) {
            state.SkipWithError("no thumbnail");
        }
    }
    if (decodes.load() != decoded) {
        state.SkipWithError("decoded again: not a disk hit");
    }
    state.SetLabel(std::string(labelOf(state.range(0))) +
                   (freshProcess ? ", fresh process (file hashed)" : ", fingerprint remembered"));
}
BENCHMARK(ThumbnailDiskHit)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

void ThumbnailCold(benchmark::State& state) {
    Runtime runtime;
    app::SourceProofCache proofs(runtime.base);
    app::ThumbnailSlots gate(runtime.base, 3, true);
    app::ThumbnailService service({runtime.base, runtime.lane, proofs, gate},
                                  app::ThumbnailService::defaultByteLimit, nullptr, true);
    const auto request = requestFor(fileOf(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        wait(runtime.base, service.clearCache());
        wait(runtime.base, proofs.clear());
        state.ResumeTiming();
        if (!wait(runtime.base, service.displayThumbnail(request, false))) {
            state.SkipWithError("no thumbnail");
        }
    }
    state.SetLabel(labelOf(state.range(0)));
}
BENCHMARK(ThumbnailCold)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// The decoder alone on bytes already frozen: what a cold thumbnail costs
// beyond the proof.
void ThumbnailDecodeOnly(benchmark::State& state) {
    const auto input =
        app::SourceInput::freeze(AssetReadLease::open(requestFor(fileOf(state.range(0)))),
                                 *app::NativeFocusRequest::make(), false);
    for (auto _ : state) {
        if (!app::ThumbnailDecoder::decode(*input, 512)) {
            state.SkipWithError("no thumbnail");
        }
    }
    state.SetLabel(labelOf(state.range(0)));
}
BENCHMARK(ThumbnailDecodeOnly)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The floor of a cold thumbnail: TurboJPEG's decode at DCT scale 1/8 of
// bytes already in memory (the JPEG, or the RAW container's embedded
// preview), and nothing else.
void TurboJpegEighthScale(benchmark::State& state) {
    std::vector<unsigned char> bytes;
    if (state.range(0) == 0) {
        std::ifstream stream(jpeg24(), std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(stream), {});
    } else {
        std::size_t length = 0;
        std::uint8_t* preview = zorvik_preview(raw24().c_str(), &length);
        if (preview == nullptr) {
            state.SkipWithError("no embedded preview");
            return;
        }
        bytes.assign(preview, preview + length);
        zorvik_free(preview);
    }
    tjhandle handle = tjInitDecompress();
    int width = 0;
    int height = 0;
    int subsampling = 0;
    int colourspace = 0;
    tjDecompressHeader3(handle, bytes.data(), bytes.size(), &width, &height, &subsampling,
                        &colourspace);
    const tjscalingfactor eighth{1, 8};
    const int scaledWidth = TJSCALED(width, eighth);
    const int scaledHeight = TJSCALED(height, eighth);
    std::vector<unsigned char> pixels(static_cast<std::size_t>(scaledWidth * scaledHeight * 3));
    for (auto _ : state) {
        tjDecompress2(handle, bytes.data(), bytes.size(), pixels.data(), scaledWidth, 0,
                      scaledHeight, TJPF_RGB, 0);
        benchmark::DoNotOptimize(pixels.data());
    }
    tjDestroy(handle);
    state.SetLabel(labelOf(state.range(0)));
}
BENCHMARK(TurboJpegEighthScale)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

std::vector<std::uint8_t> jpeg24Bytes() {
    std::ifstream stream(jpeg24(), std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), {}};
}

// The full-size decode alone, on bytes in memory: the program's decoder
// (libjpeg with its progress monitor asking a cancellation), beside what the
// same steps cost through TurboJPEG (the same mapped pixels, BGRA, the
// file's profile), which cannot be stopped.
void FullJpegDecodeOnly(benchmark::State& state) {
    const auto bytes = jpeg24Bytes();
    const auto stop = app::NativeFocusRequest::make();
    for (auto _ : state) {
        const std::optional<QImage> image = app::FullJpegDecoder::decode(bytes, 1, stop.get());
        if (!image || image->isNull()) {
            state.SkipWithError("no image");
        }
    }
}
BENCHMARK(FullJpegDecodeOnly)->Unit(benchmark::kMillisecond);

void TurboJpegFullSize(benchmark::State& state) {
    const auto bytes = jpeg24Bytes();
    tjhandle handle = tjInitDecompress();
    for (auto _ : state) {
        int width = 0;
        int height = 0;
        int subsampling = 0;
        int colourspace = 0;
        tjDecompressHeader3(handle, bytes.data(), bytes.size(), &width, &height, &subsampling,
                            &colourspace);
        QImage image = app::FullJpegDecoder::allocate(width, height, QImage::Format_RGB32);
        if (tjDecompress2(handle, bytes.data(), bytes.size(), image.bits(), width,
                          static_cast<int>(image.bytesPerLine()), height, TJPF_BGRA, 0) != 0) {
            state.SkipWithError("no image");
        }
        const QByteArray profile = app::FullJpegDecoder::iccProfile(bytes);
        image.setColorSpace(profile.isEmpty() ? QColorSpace(QColorSpace::SRgb)
                                              : QColorSpace::fromIccProfile(profile));
        benchmark::DoNotOptimize(image.constBits());
    }
    tjDestroy(handle);
}
BENCHMARK(TurboJpegFullSize)->Unit(benchmark::kMillisecond);

void FullImageDecode(benchmark::State& state) {
    Runtime runtime;
    app::SourceProofCache proofs(runtime.base);
    app::ThumbnailSlots light(runtime.base, 3, true);
    app::ThumbnailSlots heavy(runtime.base, 1, false);
    app::FullImageService service({runtime.base, runtime.lane, proofs, light, heavy},
                                  app::FullImageService::defaultByteLimit);
    const auto request = requestFor(fileOf(state.range(0)));
    for (auto _ : state) {
        wait(runtime.base, service.clearCache());
        if (!wait(runtime.base, service.image(request))) {
            state.SkipWithError("no image");
        }
    }
    state.SetLabel(state.range(0) == 0 ? "24 MP JPEG" : "RAW container");
}
BENCHMARK(FullImageDecode)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// How long a decode of the 24-megapixel JPEG runs on once its request is
// cancelled 20 ms after it started: the full image, the 512-pixel thumbnail
// and the 2048-pixel preview. The time is from the cancel to the decode's
// return.
void DecodeStopAfterCancel(benchmark::State& state) {
    const auto input = app::SourceInput::freeze(AssetReadLease::open(requestFor(jpeg24())),
                                                *app::NativeFocusRequest::make(), false);
    const std::int64_t which = state.range(0);
    for (auto _ : state) {
        const auto stop = app::NativeFocusRequest::make();
        std::atomic<bool> stopped{false};
        std::thread decode([&] {
            try {
                if (which == 0) {
                    (void)app::FullImageService::decode(*input, stop.get());
                } else {
                    (void)app::ThumbnailDecoder::decode(*input, which == 1 ? 512 : 2048,
                                                        stop.get());
                }
            } catch (const CancellationError&) {
                stopped = true;
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const auto cancelled = std::chrono::steady_clock::now();
        stop->cancel();
        decode.join();
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - cancelled).count());
        if (!stopped) {
            state.SkipWithError("the decode ended before the cancel");
        }
    }
    state.SetLabel(which == 0 ? "full image" : which == 1 ? "512 thumbnail" : "2048 preview");
}
BENCHMARK(DecodeStopAfterCancel)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20)
    ->UseManualTime();

} // namespace

// As the program: an application object made on the main thread before any
// pool thread makes a QObject (else Qt takes a pool thread for its main
// thread and its image plugins are freed twice at exit), and Qt's image
// allocation limit raised for full-size photos.
int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication application(argc, argv);
    QImageReader::setAllocationLimit(4096);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    (void)zorvik::bench::benchFolders();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
