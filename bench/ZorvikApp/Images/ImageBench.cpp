// The image road's costs on 24-megapixel camera-like files: proving a file
// cold (freeze and hash) and from memory, re-validating a memoized proof,
// a 512-pixel thumbnail from memory and cold beside TurboJPEG's 1/8-scale
// decode alone, and full-resolution decodes. The files are generated once
// into the build folder's benchmark cache (on the build's disk, ext4 here,
// where proofs are memoized).

#include "ZorvikApp/Engine/SourceProofCache.h"
#include "ZorvikApp/Images/FullImageService.h"
#include "ZorvikApp/Images/ThumbnailService.h"

#include "ZorvikCore/Platform/VolumeIdentity.h"
#include "ZorvikCore/Runtime/ThreadPool.h"
#include "ZorvikCore/Sources/AssetDiscovery.h"
#include "tests/support/JpegFixture.h"
#include "tests/support/RawFixtures.h"

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

using namespace zorvik;
namespace fs = std::filesystem;

fs::path benchFile(const char* name, const std::function<std::vector<std::uint8_t>()>& make) {
    const fs::path folder = ZORVIK_BENCH_CACHE;
    fs::create_directories(folder);
    const fs::path file = folder / name;
    if (!fs::exists(file)) {
        const auto bytes = make();
        const fs::path partial = folder / (std::string(name) + ".partial");
        std::ofstream(partial, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        fs::rename(partial, file);
    }
    return file;
}

AssetReadRequest requestFor(const fs::path& file) {
    const std::string path = fs::canonical(file).string();
    return AssetReadRequest{ProjectID::random(), MemberID::random(), path,
                            currentVolumeIdentity()->volumeID(path),
                            AssetDiscovery::fileVersion(path)};
}

const fs::path& jpeg24() {
    static const fs::path file =
        benchFile("photo-6000x4000.jpg", [] { return test::testJpeg(6000, 4000, 7); });
    return file;
}

const fs::path& raw24() {
    static const fs::path file = benchFile("photo-6000x4000.arw", [] {
        test::ArwOptions options;
        options.rawWidth = 6048;
        options.rawHeight = 4024;
        options.preview = test::testJpeg(6000, 4000, 8);
        return test::makeSyntheticArw(options);
    });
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
BENCHMARK(ProofPrepareCold)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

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

void ThumbnailMemoryHit(benchmark::State& state) {
    Runtime runtime;
    app::SourceProofCache proofs(runtime.base);
    app::ThumbnailSlots gate(runtime.base, 3, true);
    app::ThumbnailService service({runtime.base, runtime.lane, proofs, gate},
                                  app::ThumbnailService::defaultByteLimit, nullptr, true);
    const auto request = requestFor(fileOf(state.range(0)));
    (void)wait(runtime.base, service.displayThumbnail(request, false));
    for (auto _ : state) {
        if (!wait(runtime.base, service.displayThumbnail(request, false))) {
            state.SkipWithError("no thumbnail");
        }
    }
    state.SetLabel(state.range(0) == 0 ? "24 MP JPEG" : "RAW container");
}
BENCHMARK(ThumbnailMemoryHit)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

void ThumbnailCold(benchmark::State& state) {
    Runtime runtime;
    app::SourceProofCache proofs(runtime.base);
    app::ThumbnailSlots gate(runtime.base, 3, true);
    app::ThumbnailService service({runtime.base, runtime.lane, proofs, gate},
                                  app::ThumbnailService::defaultByteLimit, nullptr, true);
    const auto request = requestFor(fileOf(state.range(0)));
    for (auto _ : state) {
        wait(runtime.base, service.clearCache());
        wait(runtime.base, proofs.clear());
        if (!wait(runtime.base, service.displayThumbnail(request, false))) {
            state.SkipWithError("no thumbnail");
        }
    }
    state.SetLabel(state.range(0) == 0 ? "24 MP JPEG" : "RAW container");
}
BENCHMARK(ThumbnailCold)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor of a cold JPEG thumbnail: TurboJPEG's decode at DCT scale 1/8
// of bytes already in memory, and nothing else.
void TurboJpegEighthScale(benchmark::State& state) {
    std::ifstream stream(jpeg24(), std::ios::binary);
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(stream)), {});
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
}
BENCHMARK(TurboJpegEighthScale)->Unit(benchmark::kMillisecond);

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
BENCHMARK(FullImageDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
