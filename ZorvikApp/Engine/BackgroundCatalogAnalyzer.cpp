#include "ZorvikApp/Engine/BackgroundCatalogAnalyzer.h"

#include "ZorvikApp/Engine/BridgeError.h"

#include "ZorvikCore/ProjectModel/ProjectError.h"
#include "ZorvikCore/Runtime/BlockingCall.h"
#include "ZorvikCore/Runtime/CancellationError.h"
#include "ZorvikCore/Runtime/OneShot.h"
#include "ZorvikCore/Runtime/TaskGroup.h"
#include "ZorvikCore/Scheduling/FileTreeScope.h"
#include "ZorvikCore/Sources/AssetDiscovery.h"
#include "ZorvikCore/Sources/SourceLocator.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <sched.h>
#include <set>
#include <stop_token>
#include <unistd.h>

namespace zorvik::app {

namespace {

constexpr std::uint64_t kGiB4 = 4ULL * 1024 * 1024 * 1024;
constexpr int kMostWorkers = 8;
// Members committed in one catalogue transaction at most.
constexpr std::size_t kMostPerCommit = 64;

using Analysis = std::shared_ptr<NativeCatalogAnalysis>;
using Request = std::shared_ptr<NativeScanRequest>;

// The members of a run whose compute has ended and that wait for the
// catalogue. One member at a time is the committer: it takes the waiting
// members (itself first), commits them as one group and hands the turn to
// the first member that queued meanwhile. The others wait for their turn:
// either their payload (committed by another) or the word to commit
// themselves.
class CommitQueue {
public:
    struct Turn {
        bool lead = false;
        std::optional<ScanPayload> payload;
    };
    struct Entry {
        PhotoAssetMember member;
        Analysis analysis;
        OneShot<Turn> turn;
    };
    using EntryPtr = std::shared_ptr<Entry>;

    // Queues `entry`; true when nobody is committing, so the caller commits
    // now.
    bool enqueue(EntryPtr entry) {
        const std::lock_guard lock(mutex_);
        pending_.push_back(std::move(entry));
        if (committing_) {
            return false;
        }
        committing_ = true;
        return true;
    }

    // The committer's group: the waiting members in queue order, itself
    // first. Only the committer takes.
    std::vector<EntryPtr> take() {
        const std::lock_guard lock(mutex_);
        const std::size_t count = std::min(pending_.size(), kMostPerCommit);
        std::vector<EntryPtr> group(pending_.begin(), pending_.begin() + count);
        pending_.erase(pending_.begin(), pending_.begin() + count);
        return group;
    }

    // After the committer's group: the member that commits next, or null
    // when none waits (then the next to queue commits).
    EntryPtr handOver() {
        const std::lock_guard lock(mutex_);
        if (pending_.empty()) {
            committing_ = false;
            return nullptr;
        }
        return pending_.front();
    }

private:
    std::mutex mutex_;
    // Guarded by mutex_.
    std::deque<EntryPtr> pending_;
    bool committing_ = false;
};

// What every member's steps share for one run; outlives the analyzer value.
struct RunContext {
    BackgroundCatalogAnalyzer analyzer;
    std::vector<FileTreeAccess> trees;
    std::shared_ptr<CommitQueue> commits = std::make_shared<CommitQueue>();

    Executor& lane() const { return analyzer.runtime.blocking.lane(Lane::utility); }

    RequestContext requestContext(const PhotoAssetMember& member) const {
        return RequestContext{analyzer.projectID,  std::nullopt,        TaskID::random(),
                              RequestID::random(), analyzer.generation, member.sourceVersion};
    }

    // Blocking. Throws when the source folder is gone or moved; false when
    // the member's file is not the version that was discovered.
    bool isCurrent(const PhotoAssetMember& member) const {
        const SourceStatus status = SourceLocator::check(analyzer.source);
        if (!status.available() || !status.resolvedPath ||
            *status.resolvedPath != analyzer.source.lastKnownPath) {
            throw ProjectError::missing(status.message.empty() ? "Source moved during analysis"
                                                               : status.message);
        }
        if (!member.sourceVersion) {
            return false;
        }
        try {
            return AssetDiscovery::fileVersion(member.currentPath) == *member.sourceVersion;
        } catch (const ProjectError&) {
            return false;
        }
    }
};

using Context = std::shared_ptr<const RunContext>;
using CommitEntry = CommitQueue::EntryPtr;

// Blocking. The member's analysis, null when it is no longer current. A
// file or folder that vanishes during the native prepare fails it with the
// library's words for a file it cannot read; the check after the failure
// reports what happened instead: the source folder's status, or nothing for
// the member.
Analysis prepareMember(const RunContext& context, const PhotoAssetMember& member) {
    if (!context.isCurrent(member)) {
        return nullptr;
    }
    try {
        return NativeCatalogAnalysis::prepare(member.currentPath, context.analyzer.database);
    } catch (const BridgeError&) {
        if (!context.isCurrent(member)) {
            return nullptr;
        }
        throw;
    }
}

// The scheduled prepare of several members in one turn on the catalogue:
// one analysis per member, null where the member is no longer current.
Task<std::vector<Analysis>> prepareStep(Context context, std::vector<PhotoAssetMember> batch) {
    auto work = [context, batch] {
        std::vector<Analysis> analyses;
        analyses.reserve(batch.size());
        for (const PhotoAssetMember& member : batch) {
            analyses.push_back(prepareMember(*context, member));
        }
        return analyses;
    };
    co_return co_await runBlocking(context->lane(), std::move(work));
}

Task<bool> computeStep(Context context, PhotoAssetMember member, Analysis analysis,
                       Request request) {
    auto check = [context, member] {
        return context->isCurrent(member);
    };
    const bool current = co_await runBlocking(context->lane(), std::move(check));
    if (!current) {
        co_return false;
    }
    co_await context->analyzer.compute(std::move(analysis), std::move(request));
    co_return true;
}

// The scheduled commit of a group: the members still current are stored in
// one native commit; the others yield nothing.
Task<std::vector<std::optional<ScanPayload>>> commitStep(Context context,
                                                         std::vector<CommitEntry> group) {
    auto check = [context, group] {
        std::vector<bool> current;
        current.reserve(group.size());
        for (const CommitEntry& entry : group) {
            current.push_back(context->isCurrent(entry->member));
        }
        return current;
    };
    const std::vector<bool> current = co_await runBlocking(context->lane(), std::move(check));
    std::vector<Analysis> committing;
    for (std::size_t i = 0; i < group.size(); ++i) {
        if (current[i]) {
            committing.push_back(group[i]->analysis);
        }
    }
    std::vector<ScanPayload> payloads;
    if (!committing.empty()) {
        payloads = co_await context->analyzer.commit(committing, context->analyzer.database);
    }
    if (payloads.size() != committing.size()) {
        throw BridgeError::message("catalog commit reply does not match its analyses");
    }
    std::vector<std::optional<ScanPayload>> results(group.size());
    std::size_t next = 0;
    for (std::size_t i = 0; i < group.size(); ++i) {
        if (current[i]) {
            results[i] = std::move(payloads[next++]);
        }
    }
    co_return results;
}

// Commits the member's analysis, alone or in a group (CommitQueue), and
// returns once its group's transaction has ended.
Task<std::optional<ScanPayload>> commitInTurn(Context context, PhotoAssetMember member,
                                              Analysis analysis) {
    auto own = std::make_shared<CommitQueue::Entry>(
        CommitQueue::Entry{std::move(member), std::move(analysis), {}});
    CommitQueue& queue = *context->commits;
    if (!queue.enqueue(own)) {
        CommitQueue::Turn turn = co_await own->turn;
        if (!turn.lead) {
            co_return std::move(turn.payload);
        }
    }
    // The group is taken once the commit is admitted, so that it also holds
    // the members that queued while it waited (behind a prepare, say).
    auto group = std::make_shared<std::vector<CommitEntry>>();
    auto commit = [context, group] {
        *group = context->commits->take();
        return commitStep(context, *group);
    };
    const std::set<std::string> databaseKey{context->analyzer.database};
    std::optional<ScanPayload> result;
    std::exception_ptr failure;
    try {
        std::vector<std::optional<ScanPayload>> payloads = co_await context->analyzer.scheduler.run(
            context->requestContext(own->member), databaseKey, context->trees,
            WorkPriority::background, commit);
        for (std::size_t i = 0; i < group->size(); ++i) {
            if ((*group)[i] == own) {
                result = std::move(payloads[i]);
            } else {
                (*group)[i]->turn.resume(CommitQueue::Turn{false, std::move(payloads[i])});
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (group->empty()) {
            // Refused before it ran (cancelled while waiting): the group is
            // still queued, this member first.
            *group = queue.take();
        }
        for (const CommitEntry& entry : *group) {
            if (entry != own) {
                entry->turn.fail(failure);
            }
        }
    }
    // Every member that queued meanwhile gets its turn, whatever happened
    // here: none may wait for ever.
    if (CommitEntry next = queue.handOver()) {
        next->turn.resume(CommitQueue::Turn{true, std::nullopt});
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return result;
}

// What a child of a run reports to the run: members prepared, a member
// computed, or a member's commit ended.
struct Step {
    enum class Kind : unsigned char { prepared, computed, committed };
    Kind kind = Kind::committed;
    // The member, or the first of the prepared ones (their indexes follow).
    std::size_t first = 0;
    // prepared: one analysis per member, null where the member yields
    // nothing; computed: the analysis to commit, or none when the member
    // yields nothing.
    std::vector<Analysis> analyses;
    // committed: the member's payload, none when it was not current.
    std::optional<ScanPayload> payload;
};

Task<Step> prepareMembers(Context context, std::size_t first, std::vector<PhotoAssetMember> batch) {
    const RequestContext request = context->requestContext(batch.front());
    auto prepare = [context, batch = std::move(batch)] {
        return prepareStep(context, batch);
    };
    const std::set<std::string> databaseKey{context->analyzer.database};
    std::vector<Analysis> analyses = co_await context->analyzer.scheduler.run(
        request, databaseKey, context->trees, WorkPriority::background, prepare);
    Step step;
    step.kind = Step::Kind::prepared;
    step.first = first;
    step.analyses = std::move(analyses);
    co_return step;
}

Task<Step> computeMember(Context context, std::size_t index, PhotoAssetMember member,
                         Analysis analysis, Request request) {
    const std::set<std::string> computeKey{"catalog-analysis:" + member.id.description()};
    auto compute = [context, member, analysis, request] {
        return computeStep(context, member, analysis, request);
    };
    const bool computed =
        co_await context->analyzer.scheduler.run(context->requestContext(member), computeKey,
                                                 context->trees, WorkPriority::background, compute);
    Step step;
    step.kind = Step::Kind::computed;
    step.first = index;
    if (computed) {
        step.analyses.push_back(std::move(analysis));
    }
    co_return step;
}

Task<Step> commitMember(Context context, std::size_t index, PhotoAssetMember member,
                        Analysis analysis) {
    std::optional<ScanPayload> payload =
        co_await commitInTurn(context, std::move(member), std::move(analysis));
    Step step;
    step.kind = Step::Kind::committed;
    step.first = index;
    step.payload = std::move(payload);
    co_return step;
}

// A run's members between their steps, kept by the run's own task (never
// shared). Prepares go one batch at a time and keep up to `width` members
// prepared ahead of the computes, so a compute that ends finds the next
// member ready even while a commit holds the catalogue; at most `width`
// members compute at once; a computed member waits for its commit while the
// next one computes, and once kMostPerCommit members wait no compute starts
// until a commit ends.
class MemberPipeline {
public:
    MemberPipeline(Context context, const std::vector<PhotoAssetMember>& members, Request request,
                   std::size_t width)
        : context_(std::move(context)), members_(members), request_(std::move(request)),
          width_(width) {}

    // Starts every step that may start now, members in list order.
    void refill(TaskGroup<Step>& group) {
        while (computing_ < width_ && committing_ < kMostPerCommit && !ready_.empty()) {
            auto [index, analysis] = std::move(ready_.front());
            ready_.pop_front();
            group.start(
                computeMember(context_, index, members_[index], std::move(analysis), request_));
            ++computing_;
        }
        if (!preparing_ && next_ < members_.size() && ready_.size() < width_) {
            const std::size_t count = std::min(width_ - ready_.size(), members_.size() - next_);
            const auto from = members_.begin() + static_cast<std::ptrdiff_t>(next_);
            group.start(prepareMembers(
                context_, next_,
                std::vector<PhotoAssetMember>(from, from + static_cast<std::ptrdiff_t>(count))));
            next_ += count;
            preparing_ = true;
        }
    }

    // Takes a child's step (starting a computed member's commit) and returns
    // what each member that finished with it yields: a payload, or none.
    std::vector<std::optional<ScanPayload>> take(Step step, TaskGroup<Step>& group) {
        std::vector<std::optional<ScanPayload>> finished;
        switch (step.kind) {
        case Step::Kind::prepared:
            preparing_ = false;
            for (std::size_t i = 0; i < step.analyses.size(); ++i) {
                Analysis& analysis = step.analyses[i];
                if (analysis && analysis->needsCompute()) {
                    ready_.emplace_back(step.first + i, std::move(analysis));
                } else {
                    finished.emplace_back();
                }
            }
            break;
        case Step::Kind::computed:
            --computing_;
            if (step.analyses.empty()) {
                finished.emplace_back();
            } else {
                group.start(commitMember(context_, step.first, members_[step.first],
                                         std::move(step.analyses.front())));
                ++committing_;
            }
            break;
        case Step::Kind::committed:
            --committing_;
            finished.push_back(std::move(step.payload));
            break;
        }
        return finished;
    }

private:
    // Set at construction.
    const Context context_;
    const std::vector<PhotoAssetMember>& members_;
    const Request request_;
    const std::size_t width_;
    // The members not yet handed to a prepare start at next_.
    std::size_t next_ = 0;
    bool preparing_ = false;
    std::deque<std::pair<std::size_t, Analysis>> ready_;
    std::size_t computing_ = 0;
    std::size_t committing_ = 0;
};

Task<void> awaitCompute(ThreadPool& blocking, Analysis analysis, Request request) {
    auto work = [analysis, request] {
        if (request->pointer() == nullptr) {
            throw BridgeError::noMemory();
        }
        if (!zorvik_catalog_analysis_compute(analysis->handle(), request->pointer())) {
            throw CancellationError();
        }
    };
    co_await runBlocking(blocking.lane(Lane::utility), std::move(work));
}

Task<std::vector<ScanPayload>> awaitCommit(ThreadPool& blocking, std::vector<Analysis> analyses,
                                           std::string database) {
    auto work = [analyses = std::move(analyses), database] {
        return NativeCatalogAnalysis::storeAll(analyses, database);
    };
    co_return co_await runBlocking(blocking.lane(Lane::utility), std::move(work));
}

} // namespace

int BackgroundCatalogAnalyzer::parallelism(std::uint64_t physicalMemory,
                                           unsigned activeProcessors) {
    if (physicalMemory < kGiB4) {
        return 1;
    }
    const std::uint64_t n = physicalMemory / kGiB4;
    const std::uint64_t cap =
        activeProcessors >= 10
            ? 8
            : std::max<std::uint64_t>(activeProcessors >= 2 ? activeProcessors - 2 : 0, 1);
    return static_cast<int>(std::min(n, cap));
}

int BackgroundCatalogAnalyzer::parallelism() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    const std::uint64_t memory =
        pages > 0 && pageSize > 0
            ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize)
            : 0;
    cpu_set_t set;
    CPU_ZERO(&set);
    unsigned cores = 1;
    if (::sched_getaffinity(0, sizeof(set), &set) == 0) {
        cores = static_cast<unsigned>(std::max(CPU_COUNT(&set), 1));
    }
    return parallelism(memory, cores);
}

BackgroundCatalogAnalyzer::Compute BackgroundCatalogAnalyzer::defaultCompute(ThreadPool& blocking) {
    return [&blocking](Analysis analysis, Request request) {
        return awaitCompute(blocking, std::move(analysis), std::move(request));
    };
}

BackgroundCatalogAnalyzer::Commit BackgroundCatalogAnalyzer::defaultCommit(ThreadPool& blocking) {
    return [&blocking](std::vector<Analysis> analyses, std::string database) {
        return awaitCommit(blocking, std::move(analyses), std::move(database));
    };
}

Task<ScanPayload> BackgroundCatalogAnalyzer::run(std::vector<PhotoAssetMember> members,
                                                 std::shared_ptr<NativeScanRequest> request,
                                                 Progress progress) const {
    auto shared = std::make_shared<RunContext>(RunContext{*this, {}});
    if (!shared->analyzer.compute) {
        shared->analyzer.compute = defaultCompute(runtime.blocking);
    }
    if (!shared->analyzer.commit) {
        shared->analyzer.commit = defaultCommit(runtime.blocking);
    }
    co_await resumeOn(shared->analyzer.runtime.main);

    auto capture = [source = source] {
        return FileTreeScope::capture(source, {});
    };
    FileTreeScope scope = co_await runBlocking(shared->lane(), std::move(capture));
    shared->trees.emplace_back(std::move(scope), FileTreeAccessMode::read);
    const Context context = shared;

    const std::stop_token stop = co_await this_task::stopToken();
    const std::stop_callback cancelRequest(stop, [request] { request->cancel(); });

    const std::int64_t total = static_cast<std::int64_t>(members.size());
    const std::size_t width = std::min<std::size_t>(
        static_cast<std::size_t>(std::clamp(workers, 1, kMostWorkers)), members.size());
    TaskGroup<Step> group(runtime.tasks.lane(Lane::utility), stop);
    MemberPipeline pipeline(context, members, request, width);
    pipeline.refill(group);

    std::int64_t analyzed = 0;
    std::int64_t failed = 0;
    std::int64_t finished = 0;
    std::exception_ptr failure;
    while (!failure) {
        std::optional<TaskGroup<Step>::Finished> done = co_await group.next();
        if (!done) {
            break;
        }
        if (stop.stop_requested()) {
            failure = std::make_exception_ptr(CancellationError());
            continue;
        }
        std::vector<std::optional<ScanPayload>> ended;
        try {
            ended = pipeline.take(std::move(*done).get(), group);
        } catch (...) {
            failure = std::current_exception();
        }
        for (const std::optional<ScanPayload>& payload : ended) {
            if (failure) {
                break;
            }
            if (payload) {
                analyzed += payload->analyzed.value_or(0);
                failed += payload->failed.value_or(0);
            }
            ++finished;
            if (progress) {
                try {
                    co_await progress(finished, total);
                } catch (...) {
                    failure = std::current_exception();
                }
            }
        }
        if (!failure) {
            pipeline.refill(group);
        }
    }
    if (failure) {
        request->cancel();
        co_await group.drain();
        std::rethrow_exception(failure);
    }
    ScanPayload result;
    result.discovered = total;
    result.analyzed = analyzed;
    result.failed = failed;
    result.cancelled = false;
    co_return result;
}

} // namespace zorvik::app
