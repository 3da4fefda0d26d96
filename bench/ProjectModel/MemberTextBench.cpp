// Reading the stored text of photo group members: a project's load and
// every rescan read one per file, some 100,000 for 50,000 photos. Members
// as discovery stores them (a RAW and a JPEG per photo, one photo in ten
// with a sidecar), with the paths of a shoot in a dated folder of a home
// and with the short paths of the project database benchmarks.

#include "ZorvikCore/Foundation/NumberText.h"
#include "ZorvikCore/ProjectModel/PhotoAssetMember.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zorvik {
namespace {

std::vector<std::string> memberTexts(std::int64_t photos, const std::string& folder) {
    std::vector<std::string> texts;
    std::int64_t inode = 1'000;
    for (std::int64_t i = 0; i < photos; ++i) {
        const auto group = GroupID::random();
        const auto stem =
            "Day " + numberText::integer(i / 500) + "/DSC" + numberText::integer(10'000 + i);
        const auto add = [&](const char* extension, AssetMemberKind kind, std::int64_t size) {
            ++inode;
            const auto relative = stem + extension;
            const PhotoAssetMember member{
                .id = MemberID::random(),
                .groupID = group,
                .originalRelativePath = relative,
                .currentPath = folder + relative,
                .outputPath = std::nullopt,
                .kind = kind,
                .sourceVersion = SourceVersion{size, 1'700'000'000'000'000'000 + inode * 1'000,
                                               "2049:" + numberText::integer(inode),
                                               1'690'000'000'000'000'000 + inode},
                .availability = AssetAvailability::present};
            texts.push_back(member.toJsonText());
        };
        add(".ARW", AssetMemberKind::raw, 24'000'000 + i);
        add(".JPG", AssetMemberKind::jpeg, 6'000'000 + i);
        if (i % 10 == 0) {
            add(".xmp", AssetMemberKind::sidecar, 4'000);
        }
    }
    return texts;
}

void decodeAll(benchmark::State& state, const std::string& folder) {
    const auto texts = memberTexts(state.range(0), folder);
    for (auto _ : state) {
        for (const auto& text : texts) {
            auto member = PhotoAssetMember::fromJsonText(text);
            benchmark::DoNotOptimize(member);
        }
    }
    state.counters["members"] = static_cast<double>(texts.size());
    state.counters["members/s"] = benchmark::Counter(static_cast<double>(texts.size()),
                                                     benchmark::Counter::kIsIterationInvariantRate);
}

void BM_MemberTextDecodeHomeFolder(benchmark::State& state) {
    decodeAll(state, "/home/photographer/Pictures/2026/2026-06-14 Wedding Garden/");
}

void BM_MemberTextDecodeShortFolder(benchmark::State& state) {
    decodeAll(state, "/photos/Shoot/");
}

BENCHMARK(BM_MemberTextDecodeHomeFolder)->Arg(50'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemberTextDecodeShortFolder)->Arg(50'000)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace zorvik
