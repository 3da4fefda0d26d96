// Throughput of the verified file access on the disk folder the tests use:
// a content proof, a fresh verified copy (read, hash, write, sync, prove the
// copy), and a resumed copy whose staging file is already complete (read and
// compare only, then prove). Files are in the page cache after the first
// iteration, so these measure the CPU and system-call cost, not the disk.

#include "ZorvikCore/FileOperations/VerifiedFileIO.h"
#include "tests/support/TempDirectory.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

namespace zorvik {
namespace {

constexpr std::size_t fileSize = 64 << 20;

struct Source {
    Source() : directory(VerifiedFileIO::directory(temp.path().string(), false, 0755)) {
        std::string bytes(fileSize, '\0');
        std::uint32_t state = 12345;
        for (auto& byte : bytes) {
            state = state * 1664525u + 1013904223u;
            byte = static_cast<char>(state >> 24);
        }
        temp.write("photo.nef", bytes);
        version = *VerifiedFileIO::inspect(directory, "photo.nef");
        file.emplace(VerifiedFileIO::readFile(directory, "photo.nef", version));
        sha256 = VerifiedFileIO::proof(*file, version).sha256;
    }

    test::TempDirectory temp;
    PinnedFileDirectory directory;
    SourceVersion version;
    std::optional<PinnedOperationFile> file;
    std::string sha256;
};

void BM_Proof(benchmark::State& state) {
    Source source;
    for (auto _ : state) {
        benchmark::DoNotOptimize(VerifiedFileIO::proof(*source.file, source.version));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fileSize));
}
BENCHMARK(BM_Proof)->Unit(benchmark::kMillisecond);

void BM_CopyFresh(benchmark::State& state) {
    Source source;
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove(source.temp / "staging");
        const auto staging = VerifiedFileIO::createStaging(source.directory, "staging");
        state.ResumeTiming();
        benchmark::DoNotOptimize(
            VerifiedFileIO::copy(*source.file, staging, source.version, source.sha256));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fileSize));
}
BENCHMARK(BM_CopyFresh)->Unit(benchmark::kMillisecond);

void BM_CopyResumedComplete(benchmark::State& state) {
    Source source;
    const auto staging = VerifiedFileIO::createStaging(source.directory, "staging");
    const auto first = VerifiedFileIO::copy(*source.file, staging, source.version, source.sha256);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            VerifiedFileIO::copy(*source.file, staging, source.version, source.sha256));
    }
    benchmark::DoNotOptimize(first);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fileSize));
}
BENCHMARK(BM_CopyResumedComplete)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace zorvik
