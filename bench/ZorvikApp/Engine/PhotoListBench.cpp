// The photo list's two main-thread computations at project sizes: the
// snapshot that ties catalogue records to asset groups, and one tab's
// presentation sorted by clarity, grouped, with a search.

#include "ZorvikApp/Engine/LibraryPresentation.h"
#include "ZorvikApp/Engine/ProjectPhotoSnapshot.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using namespace zorvik;
using app::Photo;

constexpr const char* kVolume = "0A4E1F62-33B9-4B1B-9A5A-2C8F0D5A1E01";

struct ProjectData {
    Project definition;
    std::vector<PhotoAssetGroup> groups;
    std::vector<Photo> records;
};

// Pads to six digits, so 42 becomes "000042". The min caps the subtracted length at 6, because the
// unsigned subtraction would otherwise wrap for longer numbers; those come back unpadded.
std::string number(std::size_t i) {
    std::string text = std::to_string(i);
    return std::string(6 - std::min<std::size_t>(text.size(), 6), '0') + text;
}

// `count` groups in 100 day folders: every third a RAW+JPEG pair, the rest
// RAW only; every group catalogued at its version; bursts of five.
ProjectData makeProject(std::size_t count) {
    SourceReference source;
    source.lastKnownPath = "/home/user/Pictures/Trip";
    source.volumeID = kVolume;
    ProjectData data{Project{ProjectID::random(), "Trip", source, Date{}}, {}, {}};
    data.groups.reserve(count);
    data.records.reserve(count + count / 3);
    for (std::size_t i = 0; i < count; ++i) {
        // One id is shared by the group, its members and its decision, which is what ties them
        // together.
        const GroupID group = GroupID::random();
        const std::string relative = "day" + std::to_string(i % 100) + "/DSC" + number(i);
        const auto addMember = [&](AssetMemberKind kind, const std::string& extension,
                                   std::vector<PhotoAssetMember>& members) {
            const std::string path = source.lastKnownPath + "/" + relative + extension;
            // Size and modification time depend on i alone, so both files of a pair share them.
            // The third field also uses members.size(), read before the push, to tell files apart:
            // i = 3 gives 1006 for the RAW and 1007 for the JPEG, and i = 4 starts at 1008.
            const SourceVersion version{static_cast<std::int64_t>(20'000'000 + i),
                                        1'700'000'000'000'000'000LL + static_cast<std::int64_t>(i),
                                        "2049:" + std::to_string(1000 + i * 2 + members.size()),
                                        1'600'000'000'000'000'000LL};
            members.push_back(PhotoAssetMember{MemberID::random(), group, relative + extension,
                                               path, std::nullopt, kind, version,
                                               AssetAvailability::present});
            // The record takes the member's path, and below its byte count and modification time,
            // so the two describe the same file version.
            Photo record = Photo::placeholder(path);
            record.cameraModel = "ILCE-7M3";
            record.captureTime = "2024:05:06 10:" + number(i).substr(2);
            record.byteCount = version.byteCount;
            record.modifiedNanoseconds = version.modifiedNanoseconds;
            // 7919 shares no factor with 1000, so any 1000 consecutive groups get distinct scores
            // in scattered order: 0.0, 0.919, 0.838 and so on, repeatable between runs.
            record.previewFocusScore = static_cast<double>((i * 7919) % 1000) / 1000.0;
            // i / 5 and i % 10 < 5 change at the same multiples of five, so a cluster id never
            // mixes kinds: 0 to 4 are "c0" and "burst", 5 to 9 are "c1" and "singleton".
            record.clusterId = "c" + std::to_string(i / 5);
            record.clusterKind = i % 10 < 5 ? "burst" : "singleton";
            data.records.push_back(std::move(record));
        };
        std::vector<PhotoAssetMember> members;
        addMember(AssetMemberKind::raw, ".ARW", members);
        if (i % 3 == 0) {
            addMember(AssetMemberKind::jpeg, ".JPG", members);
        }
        PhotoAssetGroup assetGroup{group, relative, std::move(members), {}, std::nullopt};
        // Steps of four against the pairs' steps of three put decisions on both pairs and RAW-only
        // groups; group 0 is a decided pair, group 4 a decided single.
        if (i % 4 == 0) {
            assetGroup.decision =
                DecisionRecord{group, GroupDecision::selected, 1, 1, Date{}, false};
        }
        data.groups.push_back(std::move(assetGroup));
    }
    return data;
}

void ProjectPhotoSnapshot(benchmark::State& state) {
    const ProjectData data = makeProject(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        // The app:: qualifier is needed because the plain name means this function. The snapshot
        // is also destroyed inside the loop, so its teardown is part of the measured time.
        app::ProjectPhotoSnapshot snapshot(data.groups, data.records, data.definition, {});
        benchmark::DoNotOptimize(snapshot.photos.data());
    }
    // Items are groups, not photos: 10'000 groups carry 13'334 records.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(ProjectPhotoSnapshot)->Arg(10'000)->Arg(50'000)->Unit(benchmark::kMillisecond);

void LibraryPresentationBuild(benchmark::State& state) {
    const ProjectData data = makeProject(static_cast<std::size_t>(state.range(0)));
    const app::ProjectPhotoSnapshot snapshot(data.groups, data.records, data.definition, {});
    app::LibraryPresentation::ModelScores scores;
    for (std::size_t i = 0; i < snapshot.photos.size(); ++i) {
        // Nine in ten scored.
        if (i % 10 != 9 && snapshot.photos[i].readRequest) {
            scores.emplace(*snapshot.photos[i].readRequest,
                           static_cast<double>((i * 31) % 997) / 997.0);
        }
    }
    const app::LibraryPresentation::Decisions decisions(snapshot.decisions.begin(),
                                                        snapshot.decisions.end());
    std::size_t visible = 0;
    for (auto _ : state) {
        // Both sizes stay below 100'000, so every generated file name starts with DSC0 and the
        // search text, in lower case, corresponds to all of them.
        const auto presentation = app::LibraryPresentation::build(
            snapshot.photos, decisions, "dsc0", BrowserFilter::all, BrowserSort::clarity, true,
            true, std::nullopt, {}, scores);
        // Copied out because the presentation ends with each iteration; the counter below reports
        // the last value, showing how many photos the search left.
        visible = presentation.visiblePhotos.size();
        benchmark::DoNotOptimize(presentation.groups.data());
    }
    state.counters["visible"] = static_cast<double>(visible);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
// Name replaces the function name in the output, so benchmark filters must match this text; the
// size is still appended to it.
BENCHMARK(LibraryPresentationBuild)
    ->Name("LibraryPresentation.build/clarity,grouped,search")
    ->Arg(10'000)
    ->Arg(50'000)
    ->Unit(benchmark::kMillisecond);

} // namespace
