#include "ZorvikApp/Stores/ProjectStore.h"

#include "ZorvikApp/Engine/BackgroundCatalogAnalyzer.h"
#include "ZorvikApp/Engine/EngineBridge.h"
#include "ZorvikApp/Engine/ProjectPhotoSnapshot.h"
#include "ZorvikApp/Stores/AnalysisCandidates.h"
#include "ZorvikApp/Stores/UIProfileInterval.h"

#include "ZorvikCore/Foundation/ErrorDescription.h"
#include "ZorvikCore/Foundation/NumberText.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"
#include "ZorvikCore/Runtime/BlockingCall.h"
#include "ZorvikCore/Runtime/CancellationError.h"
#include "ZorvikCore/Sources/SourceLocator.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <stop_token>
#include <unordered_set>
#include <utility>

namespace zorvik::app {

namespace {

constexpr std::chrono::seconds kProgressInterval{1};
// How many groups the analysis looks through for its members before the
// main thread's other work gets a turn (analyzeCatalog()).
constexpr std::size_t kMembersSlice = 1'024;

bool analysable(const PhotoAssetMember& member) {
    return AnalysisCandidates::analysable(member);
}

} // namespace

void ProjectStore::startAutomaticAnalysis() {
    if (automaticAnalysisStarted_ || !valid_ || !sourceStatus->available() || jobs_.busy()) {
        return;
    }
    automaticAnalysisStarted_ = true;
    scan(false, std::nullopt, /*automatic=*/true);
}

void ProjectStore::analyzeChangedPhotos() {
    if (!automaticAnalysisStarted_ || !valid_ || jobs_.busy()) {
        return;
    }
    const UIProfileInterval stage("Analysis.LookAgain");
    // Every member, not only the one shown: the analysis that gave way to a
    // change may have left either of a RAW and JPEG pair.
    const auto unrecorded = [this](const PhotoAssetGroup& group, const PhotoAssetMember& member) {
        if (!analysable(member)) {
            return false;
        }
        const Photo* photo = index_.findPhoto(group.id, member.id);
        return photo && photo->readRequest && !photo->byteCount;
    };
    if (std::exchange(analysisLooksAtAll_, false)) {
        analysisLooksAt_.clear();
        // The analysis takes the members still without a record as it walks
        // every group itself: gathering them here first walked the whole
        // folder twice on the main thread at each change while a large
        // folder's analysis ran. One such member is enough to start it,
        // looked for in the groups changed since the last whole publication
        // and counted in the others when it made them.
        if (analysisCandidates_) {
            if (analysisCandidates_->anyUnrecorded(analysisChanges_)) {
                scan(false, std::nullopt, /*automatic=*/true, std::nullopt,
                     /*unrecordedOnly=*/true);
            }
            return;
        }
        for (const PhotoAssetGroup& group : groups.value()) {
            for (const PhotoAssetMember& member : group.members) {
                if (unrecorded(group, member)) {
                    scan(false, std::nullopt, /*automatic=*/true, std::nullopt,
                         /*unrecordedOnly=*/true);
                    return;
                }
            }
        }
        return;
    }
    // One file's change looks at its own group, not at every photo.
    std::unordered_set<MemberID> changed;
    std::vector<GroupID> groupsChanged;
    for (const GroupID& id : analysisLooksAt_) {
        const PhotoAssetGroup* group = index_.find(id);
        if (group == nullptr) {
            continue;
        }
        bool added = false;
        for (const PhotoAssetMember& member : group->members) {
            if (unrecorded(*group, member)) {
                changed.insert(member.id);
                added = true;
            }
        }
        if (added) {
            groupsChanged.push_back(group->id);
        }
    }
    analysisLooksAt_.clear();
    if (!changed.empty()) {
        scan(false, std::move(changed), /*automatic=*/true, std::move(groupsChanged));
    }
}

void ProjectStore::scan(bool rediscover) {
    scan(rediscover, std::nullopt, /*automatic=*/false);
}

void ProjectStore::scan(bool rediscover, std::optional<std::unordered_set<MemberID>> only,
                        bool automatic, std::optional<std::vector<GroupID>> groups,
                        bool unrecordedOnly) {
    if (!valid_ || jobs_.busy()) {
        return;
    }
    const std::shared_ptr<NativeScanRequest> request = NativeScanRequest::make();
    const std::int64_t expected = jobs_.beginNewGeneration();
    analysedGroups_ = groups;
    scanning = true;
    lastAnalysisPublication_ = services_.clock.now();
    lastAnalysisFacts_ = lastAnalysisPublication_;
    status = text("正在后台分析…", "Analyzing in background…");
    // The automatic analysis gives way to a change of the folder: it stops,
    // keeping what it stored, and the reload that follows analyses the
    // photos still without a record (analyzeChangedPhotos). Waiting for it
    // instead would leave a replaced or removed photo on show as it was
    // for as long as the analysis of a large folder runs.
    jobs_.setBackground(startTask(performScan(expected, rediscover, automatic, request,
                                              std::move(only), std::move(groups), unrecordedOnly)),
                        request, /*givesWay=*/automatic);
}

Task<void> ProjectStore::performScan(std::int64_t expected, bool rediscover, bool automatic,
                                     std::shared_ptr<NativeScanRequest> request,
                                     std::optional<std::unordered_set<MemberID>> only,
                                     std::optional<std::vector<GroupID>> groups,
                                     bool unrecordedOnly) {
    const bool onlySome = only.has_value() || unrecordedOnly;
    std::exception_ptr failure;
    bool sourceAway = false;
    try {
        // An analysis that stepped aside for a change may still store what
        // it was computing; this one reads the catalogue after it.
        co_await awaitJobs(jobs_.stopping());
        co_await this_task::checkCancellation();
        const std::string root = co_await availableSourceRoot();
        if (rediscover) {
            co_await discoverUnderAdmission(expected, root, WorkPriority::background, Lane::utility,
                                            request);
        }
        if (!jobs_.current(expected)) {
            co_return;
        }
        co_await recordSourcePath(root);
        if (rediscover) {
            co_await refreshFacts(expected);
        }
        const ScanPayload payload = co_await analyzeCatalog(expected, automatic, std::move(request),
                                                            std::move(only), unrecordedOnly);
        if (jobs_.current(expected)) {
            const std::string analyzed = numberText::integer(payload.analyzed.value_or(0));
            const std::string failed = numberText::integer(payload.failed.value_or(0));
            status = text("已分析 " + analyzed + "，失败 " + failed,
                          "Analyzed " + analyzed + ", failed " + failed);
        }
    } catch (const SourceAwayDuringDiscovery&) {
        failure = std::current_exception();
        sourceAway = true;
    } catch (...) {
        failure = std::current_exception();
    }
    // What it did not analyse, the next look for changed photos finds; an
    // analysis of every photo that ended leaves none to find.
    if (failure) {
        lookAgainAt(groups);
    } else if (!onlySome && jobs_.current(expected)) {
        analysisLooksAtAll_ = false;
    }
    // Stopped for a change of the folder: the reload starts it again, so
    // nothing is said of it.
    if (failure && sourceAway && automatic && jobs_.current(expected)) {
        // The folder's own analysis found the folder gone (removed, its
        // disk unplugged): the folder's state says so, no failed operation.
        try {
            co_await refreshSource();
        } catch (...) {
            // The source check publishes what it found; the analysis that
            // stopped has nothing more to say.
        }
    } else if (failure && jobs_.current(expected) &&
               !(jobs_.gaveWay() && isCancellation(failure))) {
        co_await scanFailed(failure);
    }
    if (jobs_.current(expected)) {
        scanning = false;
        jobs_.backgroundEnded();
        finishedJob(expected);
    }
}

Task<std::string> ProjectStore::availableSourceRoot() {
    const SourceReference source = definition->source;
    auto check = [source] {
        return SourceLocator::check(source);
    };
    SourceStatus checked =
        co_await runBlocking(services_.runtime.blocking.lane(Lane::utility), check);
    if (!checked.available()) {
        throw SourceAwayDuringDiscovery(ProjectError::missing(checked.message));
    }
    if (!checked.resolvedPath) {
        throw ProjectError::missing(checked.message);
    }
    std::string root = *checked.resolvedPath;
    sourceStatus = std::move(checked);
    co_return root;
}

Task<ScanPayload> ProjectStore::analyzeCatalog(std::int64_t expected, bool automatic,
                                               std::shared_ptr<NativeScanRequest> request,
                                               std::optional<std::unordered_set<MemberID>> only,
                                               bool unrecordedOnly) {
    const BackgroundCatalogAnalyzer analyzer{services_.runtime,
                                             *scheduler_,
                                             definition->id,
                                             definition->source,
                                             repository_->databasePath(),
                                             expected,
                                             BackgroundCatalogAnalyzer::parallelism(),
                                             services_.analysisCompute,
                                             {}};
    std::weak_ptr<ProjectStore> weak = weak_from_this();
    BackgroundCatalogAnalyzer::Progress progress = [weak, expected](std::int64_t completed,
                                                                    std::int64_t total) {
        return analysisProgress(weak, expected, completed, total);
    };
    std::vector<PhotoAssetMember> members;
    std::size_t photoFiles = 0;
    if (automatic && analysisCandidates_) {
        // Gathered on a blocking lane from what the last whole publication
        // made of every group, the groups changed since as they are now:
        // walking every group on the main thread, even a slice at a time,
        // held a folder change's picture back behind it, as the window
        // paints only once no other work is queued there.
        std::optional<UIProfileInterval> stage(std::in_place, "Analysis.Members");
        auto gather = [candidates = analysisCandidates_, changed = analysisChanges_,
                       only = std::move(only), unrecordedOnly] {
            return candidates->gather(changed, only, unrecordedOnly);
        };
        stage.reset();
        AnalysisCandidates::Gathered gathered =
            co_await runBlocking(services_.runtime.blocking.lane(Lane::utility), std::move(gather));
        co_await this_task::checkCancellation();
        if (!valid_ || !jobs_.current(expected)) {
            throw CancellationError();
        }
        analysisPhotoFiles_ = gathered.photoFiles;
        co_return co_await analyzer.run(std::move(gathered.members), std::move(request),
                                        std::move(progress));
    }
    std::optional<UIProfileInterval> stage(std::in_place, "Analysis.Members");
    // The user's scan (or an analysis before any whole publication): the
    // groups in list order, gathered a slice at a time with the main
    // thread's other work between the slices, each slice reading the groups
    // as they stand then.
    std::vector<GroupID> order;
    order.reserve(groups->size());
    for (const PhotoAssetGroup& group : groups.value()) {
        order.push_back(group.id);
    }
    for (std::size_t first = 0; first < order.size(); first += kMembersSlice) {
        if (first != 0) {
            stage.reset();
            co_await this_task::yield();
            co_await this_task::checkCancellation();
            if (!valid_ || !jobs_.current(expected)) {
                throw CancellationError();
            }
            stage.emplace("Analysis.Members");
        }
        const std::size_t end = std::min(order.size(), first + kMembersSlice);
        for (std::size_t at = first; at < end; ++at) {
            const PhotoAssetGroup* group = index_.find(order[at]);
            if (group == nullptr) {
                continue;
            }
            for (const PhotoAssetMember& member : group->members) {
                photoFiles += member.kind != AssetMemberKind::sidecar ? 1 : 0;
                if (!analysable(member) || (only && !only->contains(member.id))) {
                    continue;
                }
                const Photo* photo = index_.findPhoto(group->id, member.id);
                if ((unrecordedOnly && !AnalysisCandidates::unrecorded(photo)) ||
                    (automatic && AnalysisCandidates::analysedAsItIs(photo, member))) {
                    continue;
                }
                members.push_back(member);
            }
        }
    }
    stage.reset();
    analysisPhotoFiles_ = photoFiles;
    co_return co_await analyzer.run(std::move(members), std::move(request), std::move(progress));
}

Task<void> ProjectStore::scanFailed(std::exception_ptr failure) {
    if (isCancellation(failure)) {
        status = text("扫描已取消", "Scan canceled");
        co_return;
    }
    error = errorDescription(failure);
    try {
        co_await refreshSource();
    } catch (...) {
        // The source check publishes what it found; nothing more to say
        // about a scan that has already failed.
    }
}

Task<void> ProjectStore::analysisProgress(std::weak_ptr<ProjectStore> weak, std::int64_t expected,
                                          std::int64_t completed, std::int64_t total) {
    std::shared_ptr<ProjectStore> store = weak.lock();
    if (!store || !store->valid_ || !store->jobs_.current(expected)) {
        throw CancellationError();
    }
    const Clock& clock = store->services_.clock;
    if (completed != total && clock.now() - store->lastAnalysisPublication_ < kProgressInterval) {
        co_return;
    }
    // The facts follow as ProjectStoreServices::photoFilesPerFactsSecond
    // says, by the folder's photo files: the catalogue read has a row for
    // each.
    const std::size_t photoFiles = store->analysisPhotoFiles_;
    const Clock::Duration factsInterval = std::max<Clock::Duration>(
        kProgressInterval,
        std::chrono::milliseconds(
            photoFiles * 1000 /
            std::max<std::size_t>(1, store->services_.photoFilesPerFactsSecond)));
    if (completed == total || clock.now() - store->lastAnalysisFacts_ >= factsInterval) {
        co_await store->refreshAnalysisFacts(expected);
        store->lastAnalysisFacts_ = clock.now();
    }
    store->lastAnalysisPublication_ = clock.now();
    store->status = store->text("后台分析 " + numberText::integer(completed) + " / " +
                                    numberText::integer(total),
                                "Background analysis " + numberText::integer(completed) + " / " +
                                    numberText::integer(total));
}

Task<void> ProjectStore::refreshAnalysisFacts(std::int64_t expected) {
    std::vector<Photo> records =
        co_await readCatalog(expected, WorkPriority::foreground, Lane::utility);
    const std::stop_token stop = co_await this_task::stopToken();
    if (!valid_ || !jobs_.current(expected) || stop.stop_requested()) {
        co_return;
    }
    auto read = std::make_shared<const std::vector<Photo>>(std::move(records));
    // The whole photo list of these records is built here, in the
    // analysis's task, not in the store's one build at a time: a folder
    // change that stops the analysis meanwhile builds and publishes its own
    // photos at once instead of waiting for this build (over a second at
    // 25,000 photos on a busy machine), and this one is dropped with the
    // analysis.
    co_await prebuildSnapshot(read);
    if (!valid_ || !jobs_.current(expected) || stop.stop_requested()) {
        co_return;
    }
    nativeRecords_ = std::move(read);
    // With the groups of the last read: the decisions stored since it are
    // still kept, and written over them again.
    co_await publishSnapshot(std::nullopt, {}, {}, std::nullopt);
}

void ProjectStore::cluster() {
    if (!valid_ || jobs_.busy()) {
        return;
    }
    const std::int64_t expected = jobs_.beginUnderCurrentGeneration();
    jobs_.setBackground(startTask(performCluster(expected)));
}

Task<void> ProjectStore::performCluster(std::int64_t expected) {
    std::exception_ptr failure;
    try {
        Executor& blocking = services_.runtime.blocking.lane(Lane::utility);
        const std::string database = repository_->databasePath();
        auto clusterCatalogue = [&blocking, database]() -> Task<ClusterPayload> {
            auto clusterNow = [database] {
                return EngineBridge::cluster(database);
            };
            co_return co_await runBlocking(blocking, std::move(clusterNow));
        };
        const ClusterPayload payload =
            co_await scheduler_->run(requestContext(expected), database, WorkPriority::background,
                                     std::move(clusterCatalogue));
        co_await refreshFacts(expected);
        if (jobs_.current(expected)) {
            const std::string count = numberText::integer(payload.groups.value_or(0));
            status = text(count + " 个分组", count + " groups");
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && jobs_.current(expected)) {
        error = errorDescription(failure);
    }
    if (jobs_.current(expected)) {
        jobs_.backgroundEnded();
        finishedJob(expected);
    }
}

} // namespace zorvik::app
