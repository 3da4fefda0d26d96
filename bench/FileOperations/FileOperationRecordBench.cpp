// Costs of the journal's per-store work on the largest record it accepts for
// one group (1000 members, 1,041,480 bytes of JSON), and of validation and
// the replacement check on a fully evidenced thousand-member record.

#include "tests/ZorvikCore/FileOperations/FileOperationFixtures.h"

#include "ZorvikCore/FileOperations/FileOperationPayload.h"
#include "ZorvikCore/FileOperations/FileOperationTransition.h"
#include "ZorvikCore/Foundation/Json.h"

#include <benchmark/benchmark.h>

namespace zorvik {
namespace {

void BM_EncodeNearLimit(benchmark::State& state) {
    const auto record = fixtures::nearLimitRecord();
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto text = json::encodeText(record);
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_EncodeNearLimit)->Unit(benchmark::kMillisecond);

void BM_DecodeNearLimit(benchmark::State& state) {
    const auto text = json::encodeText(fixtures::nearLimitRecord());
    for (auto _ : state) {
        auto record = json::decodeText<FileOperationRecord>(text);
        benchmark::DoNotOptimize(record);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DecodeNearLimit)->Unit(benchmark::kMillisecond);

void BM_ValidateNearLimit(benchmark::State& state) {
    const auto record = fixtures::nearLimitRecord();
    for (auto _ : state) {
        record.validate();
    }
}
BENCHMARK(BM_ValidateNearLimit)->Unit(benchmark::kMicrosecond);

// queued -> running with the output and strategy bound: the whole plan and
// every checkpoint are compared.
void BM_TransitionNearLimit(benchmark::State& state) {
    const auto previous = fixtures::nearLimitRecord();
    auto next = previous;
    next.state = FileOperationState::running;
    next.preparedOutput = fixtures::folder(fixtures::outputRoot, 2);
    next.transferUsesCopy = true;
    for (auto _ : state) {
        FileOperationTransition::validate(next, previous, previous.revision);
    }
}
BENCHMARK(BM_TransitionNearLimit)->Unit(benchmark::kMicrosecond);

// Encode with validation and the size check, as the journal stores it.
void BM_PayloadEncodeNearLimit(benchmark::State& state) {
    const auto record = fixtures::nearLimitRecord();
    for (auto _ : state) {
        auto text = FileOperationPayload::encode(record);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_PayloadEncodeNearLimit)->Unit(benchmark::kMillisecond);

// Decode with validation, as the journal reads it back.
void BM_PayloadDecodeNearLimit(benchmark::State& state) {
    const auto text = FileOperationPayload::encode(fixtures::nearLimitRecord());
    for (auto _ : state) {
        auto record = FileOperationPayload::decode(text);
        benchmark::DoNotOptimize(record);
    }
}
BENCHMARK(BM_PayloadDecodeNearLimit)->Unit(benchmark::kMillisecond);

// Every evidence rule on every member (a completed copy; about 2 MB as JSON,
// more than the journal stores).
void BM_ValidateCompletedThousand(benchmark::State& state) {
    const auto record = fixtures::completedRecord(FileAction::copy, fixtures::Direction::forward,
                                                  {.members = 1000});
    for (auto _ : state) {
        record.validate();
    }
}
BENCHMARK(BM_ValidateCompletedThousand)->Unit(benchmark::kMicrosecond);

// running -> completed over full evidence: all eighteen checkpoint rules.
void BM_TransitionCompletedThousand(benchmark::State& state) {
    auto previous = fixtures::completedRecord(FileAction::copy, fixtures::Direction::forward,
                                              {.members = 1000});
    previous.state = FileOperationState::running;
    auto next = previous;
    next.state = FileOperationState::completed;
    for (auto _ : state) {
        FileOperationTransition::validate(next, previous, previous.revision);
    }
}
BENCHMARK(BM_TransitionCompletedThousand)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace zorvik
