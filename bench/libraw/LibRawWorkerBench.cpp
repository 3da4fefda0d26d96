// What running LibRaw in a worker process costs one call: each case runs the
// same LibRaw work in this process (in_process) and through a worker
// (the library's path), on a small RAW container (the round trip alone) and
// on one holding a 6000 x 4000 JPEG preview (the preview's trip through
// shared memory as well). Run with ZORVIK_RAW_WORKER naming the worker when
// the benchmark is not next to it.
#include "native/core/arw/descriptor_datastream.h"
#include "native/core/arw/libraw_adapter.h"
#include "native/core/arw/libraw_in_process.h"
#include "tests/support/JpegFixture.h"
#include "tests/support/RawFixtures.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace {

// A RAW container in a file of its own; range 1: with a 24-megapixel preview.
struct RawFile {
    explicit RawFile(bool large) {
        zorvik::test::ArwOptions options;
        if (large) {
            zorvik::test::JpegOptions jpeg;
            jpeg.width = 6000;
            jpeg.height = 4000;
            jpeg.quality = 90;
            options.preview = zorvik::test::makeJpeg(jpeg);
        }
        bytes = zorvik::test::makeSyntheticArw(options);
        char name[] = "/tmp/zorvik-libraw-bench-XXXXXX";
        descriptor = ::mkstemp(name);
        ::unlink(name);
        if (descriptor < 0 ||
            ::write(descriptor, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
            throw std::runtime_error("cannot write the RAW file");
        }
    }
    ~RawFile() { ::close(descriptor); }
    std::vector<std::uint8_t> bytes;
    int descriptor = -1;
};

const RawFile& rawFile(bool large) {
    static const RawFile small(false);
    static const RawFile big(true);
    return large ? big : small;
}

// The scan's call: the container's facts and the preview, from the file.
template <bool kIsolated>
void ContainerAndPreview(benchmark::State& state) {
    const RawFile& file = rawFile(state.range(0) == 1);
    std::uint64_t previewBytes = 0;
    for (auto _ : state) {
        zorvik::DescriptorDatastream stream(file.descriptor, file.bytes.size(), {});
        auto container = kIsolated ? zorvik::inspectAndBorrowPreviewWithLibRaw(stream)
                                   : zorvik::in_process::inspectAndBorrowPreviewWithLibRaw(stream);
        if (!container) {
            throw std::runtime_error(container.error());
        }
        // Read every page of the preview, as its decoder does.
        std::uint64_t sum = 0;
        const auto bytes = container->preview.bytes();
        for (std::size_t i = 0; i < bytes.size(); i += 4096) {
            sum += bytes[i];
        }
        benchmark::DoNotOptimize(sum);
        previewBytes = bytes.size();
    }
    state.counters["preview_MB"] = static_cast<double>(previewBytes) / 1e6;
}
BENCHMARK(ContainerAndPreview<false>)
    ->Name("ContainerAndPreview/in_process")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(ContainerAndPreview<true>)
    ->Name("ContainerAndPreview/worker")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond);

// The orientation's call: the facts alone, from bytes in memory.
template <bool kIsolated>
void Inspect(benchmark::State& state) {
    const RawFile& file = rawFile(state.range(0) == 1);
    const zorvik::FileView view{file.bytes.data(), file.bytes.size()};
    for (auto _ : state) {
        auto info = kIsolated ? zorvik::inspectWithLibRaw(view)
                              : zorvik::in_process::inspectWithLibRaw(view);
        if (!info) {
            throw std::runtime_error(info.error());
        }
        benchmark::DoNotOptimize(info->width);
    }
}
BENCHMARK(Inspect<false>)
    ->Name("Inspect/in_process")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(Inspect<true>)->Name("Inspect/worker")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace
