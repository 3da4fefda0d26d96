// What running LibRaw in a worker process costs one call: each case runs the
// same LibRaw work in this process (in_process) and through a worker
// (the library's path), on three files: a small RAW container (range 0: the
// round trip alone), one holding a 6000 x 4000 JPEG preview (range 1: the
// preview's trip as well) and a camera-sized file with that preview and
// 6048 x 4024 16-bit sensor data (range 2: about 55 MB). Besides the calling
// thread's time, each case reports worker_cpu_us, the CPU time the workers
// spent per call (from their schedstat), since the machine may be loaded and
// the wall time then says little. Run with ZORVIK_RAW_WORKER naming the
// worker when the benchmark is not next to it.
#include "native/core/arw/descriptor_datastream.h"
#include "native/core/arw/libraw_adapter.h"
#include "native/core/arw/libraw_in_process.h"
#include "tests/support/JpegFixture.h"
#include "tests/support/RawFixtures.h"

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>

namespace {

// A RAW file of its own; see the file comment for the kinds.
struct RawFile {
    explicit RawFile(int kind) {
        zorvik::test::ArwOptions options;
        if (kind >= 1) {
            zorvik::test::JpegOptions jpeg;
            jpeg.width = 6000;
            jpeg.height = 4000;
            jpeg.quality = 90;
            options.preview = zorvik::test::makeJpeg(jpeg);
        }
        if (kind == 2) {
            options.rawWidth = 6048;
            options.rawHeight = 4024;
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

const RawFile& rawFile(std::int64_t kind) {
    static const RawFile small(0);
    static const RawFile preview(1);
    static const RawFile camera(2);
    return kind == 0 ? small : kind == 1 ? preview : camera;
}

// The CPU time, in nanoseconds, that the children of this process (the RAW
// workers) have run so far.
std::uint64_t workerCpuNs() {
    std::uint64_t total = 0;
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr) {
        return 0;
    }
    while (const dirent* task = ::readdir(tasks)) {
        if (task->d_name[0] == '.') {
            continue;
        }
        std::ifstream children(std::string("/proc/self/task/") + task->d_name + "/children");
        std::string pid;
        while (children >> pid) {
            std::ifstream schedule("/proc/" + pid + "/schedstat");
            std::uint64_t ns = 0;
            if (schedule >> ns) {
                total += ns;
            }
        }
    }
    ::closedir(tasks);
    return total;
}

// Measures the workers' CPU time over the loop that follows.
class WorkerClock {
public:
    explicit WorkerClock(benchmark::State& state) : state_(state), start_(workerCpuNs()) {}
    ~WorkerClock() {
        state_.counters["worker_cpu_us"] = benchmark::Counter(
            static_cast<double>(workerCpuNs() - start_) / 1e3, benchmark::Counter::kAvgIterations);
    }
    WorkerClock(const WorkerClock&) = delete;
    WorkerClock& operator=(const WorkerClock&) = delete;

private:
    benchmark::State& state_;
    std::uint64_t start_;
};

// Reads every page of `bytes`, as a decoder or a measure does.
void touch(std::span<const std::uint8_t> bytes) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < bytes.size(); i += 4096) {
        sum += bytes[i];
    }
    benchmark::DoNotOptimize(sum);
}

// The scan's call: the container's facts and the preview, from the file.
template <bool kIsolated>
void ContainerAndPreview(benchmark::State& state) {
    const RawFile& file = rawFile(state.range(0));
    std::uint64_t previewBytes = 0;
    const WorkerClock clock(state);
    for (auto _ : state) {
        zorvik::DescriptorDatastream stream(file.descriptor, file.bytes.size(), {});
        auto container = kIsolated ? zorvik::inspectAndBorrowPreviewWithLibRaw(stream)
                                   : zorvik::in_process::inspectAndBorrowPreviewWithLibRaw(stream);
        if (!container) {
            throw std::runtime_error(container.error());
        }
        touch(container->preview.bytes());
        previewBytes = container->preview.bytes().size();
    }
    state.counters["preview_MB"] = static_cast<double>(previewBytes) / 1e6;
}
BENCHMARK(ContainerAndPreview<false>)
    ->Name("ContainerAndPreview/in_process")
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(ContainerAndPreview<true>)
    ->Name("ContainerAndPreview/worker")
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMicrosecond);

// The scan's call for a dark photo: the sensor data, from the file.
template <bool kIsolated>
void SensorData(benchmark::State& state) {
    const RawFile& file = rawFile(2);
    const WorkerClock clock(state);
    for (auto _ : state) {
        zorvik::DescriptorDatastream stream(file.descriptor, file.bytes.size(), {});
        auto image = kIsolated ? zorvik::decodeBorrowedWithLibRaw(stream)
                               : zorvik::in_process::decodeBorrowedWithLibRaw(stream);
        if (!image) {
            throw std::runtime_error(image.error());
        }
        const auto& view = image->view();
        touch({reinterpret_cast<const std::uint8_t*>(view.data),
               static_cast<std::size_t>(view.count * 2)});
    }
}
BENCHMARK(SensorData<false>)->Name("SensorData/in_process")->Unit(benchmark::kMillisecond);
BENCHMARK(SensorData<true>)->Name("SensorData/worker")->Unit(benchmark::kMillisecond);

// The orientation's call: the facts alone, from bytes in memory.
template <bool kIsolated>
void Inspect(benchmark::State& state) {
    const RawFile& file = rawFile(state.range(0));
    const zorvik::FileView view{file.bytes.data(), file.bytes.size()};
    const WorkerClock clock(state);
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
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(Inspect<true>)->Name("Inspect/worker")->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

// The focus analyses' call: the thumbnail as LibRaw unpacks it, from bytes in
// memory.
template <bool kIsolated>
void Thumbnail(benchmark::State& state) {
    const RawFile& file = rawFile(state.range(0));
    const zorvik::FileView view{file.bytes.data(), file.bytes.size()};
    const WorkerClock clock(state);
    for (auto _ : state) {
        auto thumbnail = kIsolated ? zorvik::readThumbnailWithLibRaw(view, {})
                                   : zorvik::in_process::readThumbnailWithLibRaw(view, {});
        if (!thumbnail || thumbnail->bytes.bytes().empty()) {
            throw std::runtime_error(thumbnail ? "no thumbnail" : thumbnail.error());
        }
        touch(thumbnail->bytes.bytes());
    }
}
BENCHMARK(Thumbnail<false>)
    ->Name("Thumbnail/in_process")
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(Thumbnail<true>)
    ->Name("Thumbnail/worker")
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMicrosecond);

} // namespace
