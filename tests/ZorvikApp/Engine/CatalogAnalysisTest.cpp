/*
 * Runs the background catalogue analysis over a temporary folder of photos and checks what it
 * returns, reports, stores and fails with. Each test builds an analyzer from the fixture, often
 * with its own compute or commit step wrapped around the usual one, then drives the run from the
 * test thread through a manual executor while thread pools do the work. Afterwards it reads the
 * database back through the bridge and compares the rows with the payload and the progress calls.
 * Tests that depend on a certain interleaving force it with counters and one-shot gates shared
 * between the compute and commit steps.
 */
#include "ZorvikApp/Engine/BackgroundCatalogAnalyzer.h"
#include "ZorvikApp/Engine/EngineBridge.h"

#include "ZorvikCore/ProjectModel/AssetMemberKind.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"
#include "ZorvikCore/Runtime/BlockingCall.h"
#include "ZorvikCore/Runtime/CancellationError.h"
#include "ZorvikCore/Runtime/ManualExecutor.h"
#include "ZorvikCore/Runtime/OneShot.h"
#include "ZorvikCore/Runtime/SharedTask.h"
#include "ZorvikCore/Sources/AssetDiscovery.h"
#include "ZorvikCore/Sources/SourceLocator.h"
#include "tests/support/ExifBuilder.h"
#include "tests/support/JpegFixture.h"
#include "tests/support/RawFixtures.h"
#include "tests/support/TempDirectory.h"
#include "tests/support/ThreadState.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

namespace catalog_analysis_test {

using namespace zorvik;
using app::BackgroundCatalogAnalyzer;
using app::BridgeError;
using app::NativeCatalogAnalysis;
using app::NativeScanRequest;
using app::ScanPayload;
using app::EngineBridge::catalog;
namespace fs = std::filesystem;

using Analysis = std::shared_ptr<NativeCatalogAnalysis>;
using Request = std::shared_ptr<NativeScanRequest>;

// The seed becomes the last digit of the seconds, so it must stay between 0 and 9: 7 gives
// "10:00:07", while 12 would give "10:00:012", which is too long for an EXIF time.
std::vector<std::uint8_t> cameraJpeg(std::uint32_t seed) {
    test::ExifBuilder exif;
    exif.make("SONY")
        .model("ILCE-7M3")
        .dateTimeOriginal("2024:05:06 10:00:0" + std::to_string(seed));
    test::JpegOptions options;
    options.width = 96;
    options.height = 64;
    options.seed = seed;
    options.exif = exif.app1Payload();
    return test::makeJpeg(options);
}

// Creates the parent folders first, so names such as "day2/DSC003.JPG" need no preparation. The
// stream closes on return, so a file version read afterwards sees the full size and the final
// modification time.
void writeBytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// Runs `task` on the test's main executor, driving it from this thread while
// the pools do the rest.
template <class T>
T drive(ManualExecutor& main, SharedTask<T> running) {
    // A plain bool captured by reference is enough: the callback is given `main`, which this loop
    // runs on this very thread, and the loop does not leave the frame before the callback has run.
    bool ended = false;
    running.whenDone(main, [&ended] { ended = true; });
    while (!ended) {
        // A false result means nothing was queued, so the thread sleeps until a pool posts more
        // work instead of spinning.
        if (!main.runOne()) {
            main.waitForWork();
        }
    }
    // Runs whatever was queued behind the completion, so no leftover step of the run is still
    // pending when the test looks at its results.
    main.runUntilIdle();
    // Rethrows the error if the task failed, which is what the callers' catch blocks rely on.
    return running.get();
}

// A commit step that stores as the program does and opens `reached` once
// `count` members are stored, so a test can act after a known commit while
// later members compute.
struct CommitsStored {
    explicit CommitsStored(std::size_t count) : count(count) {}

    // The returned step keeps a plain pointer to this object, so the object must outlive the run.
    // The tests hold it through a shared pointer in their own frame.
    BackgroundCatalogAnalyzer::Commit wrap(ThreadPool& pool) {
        auto self = this;
        return [self, &pool](std::vector<Analysis> analyses,
                             std::string database) -> Task<std::vector<ScanPayload>> {
            // Copies the analyses and the path into the closure, because it runs later on a pool
            // thread and must own what it uses.
            auto work = [self, analyses, database] {
                std::vector<ScanPayload> payloads =
                    NativeCatalogAnalysis::storeAll(analyses, database);
                // Counts only after storing, so whoever waits on `reached` finds the rows in the
                // database. The test is "at least" because a group can step over the count: with a
                // count of 2, groups of 1 and 2 give totals of 1 and 3. Later commits call resume
                // again.
                if ((self->stored += analyses.size()) >= self->count) {
                    self->reached.resume();
                }
                return payloads;
            };
            co_return co_await runBlocking(pool.lane(Lane::utility), std::move(work));
        };
    }

    const std::size_t count;
    std::atomic<std::size_t> stored{0};
    OneShot<> reached;
};

// A folder of photos (JPEGs, a Sony-style ARW, a DNG-structured NEF), its
// members as discovery records them, and the executors of one program.
class CatalogAnalysis : public ::testing::Test {
protected:
    // Appends to `members` without clearing it, so a test that calls this again has to empty the
    // list between its passes.
    void SetUp() override {
        source = dir / "photos";
        static constexpr const char* kJpegs[] = {"DSC001.JPG", "DSC002.JPG", "day2/DSC003.JPG",
                                                 "day2/DSC004.jpeg"};
        // Seeds 1 to 4 give each JPEG its own capture time.
        std::uint32_t seed = 1;
        for (const char* name : kJpegs) {
            writeBytes(source / name, cameraJpeg(seed++));
        }
        test::ArwOptions arw;
        arw.preview = cameraJpeg(7);
        writeBytes(source / "day2/DSC005.ARW", test::makeSyntheticArw(arw));
        test::DngOptions dng;
        dng.preview = test::testJpeg(128, 96, 2);
        writeBytes(source / "DSC006.NEF", test::makeSyntheticDng(dng));
        for (const char* name : {"DSC001.JPG", "DSC002.JPG", "day2/DSC003.JPG", "day2/DSC004.jpeg",
                                 "day2/DSC005.ARW", "DSC006.NEF"}) {
            // Kind and version are read from the file just written, so the records match what is
            // on disk when a run starts. The kind is dereferenced unchecked, so each name above
            // needs an extension that assetMemberKind knows.
            const std::string path = (source / name).string();
            members.push_back(PhotoAssetMember{MemberID::random(), GroupID::random(), name, path,
                                               std::nullopt, *assetMemberKind(path),
                                               AssetDiscovery::fileVersion(path),
                                               AssetAvailability::present});
        }
        // Lies beside the photo folder and not inside it, so the tests that move or delete the
        // source still find their committed rows.
        database = (dir / "catalog.sqlite").string();
    }

    // Captures the source location at the moment of the call, so the folder must exist then; tests
    // that move or remove it do so later. An empty compute or commit leaves the analyzer's own
    // step in place. Each call makes a new project ID, while the database path stays the same.
    BackgroundCatalogAnalyzer analyzer(int workers, BackgroundCatalogAnalyzer::Compute compute = {},
                                       BackgroundCatalogAnalyzer::Commit commit = {}) {
        return BackgroundCatalogAnalyzer{runtime,
                                         scheduler,
                                         ProjectID::random(),
                                         SourceLocator::capture(source.string()),
                                         database,
                                         3,
                                         workers,
                                         std::move(compute),
                                         std::move(commit)};
    }

    // After a run either `payload` or `error` is set, never both. `progress` holds the (done,
    // total) pairs in the order they arrived, also for a run that failed.
    struct Outcome {
        std::optional<ScanPayload> payload;
        std::exception_ptr error;
        std::vector<std::pair<std::int64_t, std::int64_t>> progress;
    };

    // The analyzer is taken by reference and has to live until the run has ended. A temporary
    // passed as the argument does, since it lasts to the end of the caller's full expression and
    // this method returns only after driving the task to its end.
    Outcome run(const BackgroundCatalogAnalyzer& scan, std::vector<PhotoAssetMember> list,
                std::function<void(SharedTask<ScanPayload>)> started = {}) {
        // Shared with the progress callback, so a copy of the callback that outlives this frame
        // still writes to live memory.
        auto outcome = std::make_shared<Outcome>();
        BackgroundCatalogAnalyzer::Progress progress = [outcome, this](std::int64_t done,
                                                                       std::int64_t total) {
            EXPECT_TRUE(main.isCurrent()) << "progress runs on the main executor";
            outcome->progress.emplace_back(done, total);
            return noop();
        };
        auto running = spawn(main, scan.run(std::move(list), NativeScanRequest::make(), progress));
        if (started) {
            // Called before `main` is driven, so a test already holds the task when its later
            // computes want to cancel it.
            started(running);
        }
        // Keeps the error as a value, so the test can still check the progress and the stored rows
        // of a failed run.
        try {
            outcome->payload = drive(main, running);
        } catch (...) {
            outcome->error = std::current_exception();
        }
        return *outcome;
    }

    // Gives the progress lambda, which is not a coroutine itself, a finished task to return.
    static Task<void> noop() { co_return; }

    // Counts through the bridge, as a reader of the catalogue would, and takes a reply without a
    // photo list as 0.
    std::size_t cataloguedPhotos() {
        const auto payload = catalog(database);
        return payload.photos ? payload.photos->size() : 0;
    }

    // The order of these fields matters. They are destroyed in reverse, so the scheduler and the
    // runtime go before the pools and the executor they were built from, and the temporary folder
    // goes last.
    test::TempDirectory dir;
    fs::path source;
    std::string database;
    std::vector<PhotoAssetMember> members;
    ThreadPool tasks{2, "test-tasks"};
    // Needs more than one thread: some commit steps below block theirs until computes, which use
    // this pool too, have ended.
    ThreadPool blocking{4, "test-io"};
    ManualExecutor main;
    app::EngineRuntime runtime{tasks, blocking, main, {}};
    BoundedTaskScheduler scheduler{tasks.lane(Lane::userInitiated), 9, 1000};
};

TEST_F(CatalogAnalysis, AnalysesEveryMemberOnceAndNothingTheSecondTime) {
    const Outcome first = run(analyzer(3), members);
    ASSERT_FALSE(first.error);
    // The first number counts the members and the second those analysed: 6 and 6 here, 6 and 0
    // when the second run finds nothing to do.
    EXPECT_EQ(*first.payload, (ScanPayload{6, 6, 0, false, std::nullopt}));
    // The first value counts finished members and is not a member's place in the list, so it
    // climbs by one each time although three workers may finish in any order.
    const std::vector<std::pair<std::int64_t, std::int64_t>> expected = {{1, 6}, {2, 6}, {3, 6},
                                                                         {4, 6}, {5, 6}, {6, 6}};
    EXPECT_EQ(first.progress, expected);

    const auto payload = catalog(database);
    EXPECT_EQ(payload.total, 6);
    ASSERT_TRUE(payload.photos);
    ASSERT_EQ(payload.photos->size(), 6u);
    for (const auto& photo : *payload.photos) {
        EXPECT_EQ(photo.analysisState, "complete") << photo.path;
        // Searching backwards from position 0 can match only at the start, so this checks that the
        // path begins with the source folder.
        EXPECT_EQ(photo.path.rfind(source.string(), 0), 0u);
        // Matches rows to members by path, so the test does not depend on the order in which the
        // catalogue returns them.
        const auto& member = *std::find_if(members.begin(), members.end(), [&](const auto& m) {
            return m.currentPath == photo.path;
        });
        EXPECT_EQ(photo.byteCount, member.sourceVersion->byteCount);
        EXPECT_EQ(photo.modifiedNanoseconds, member.sourceVersion->modifiedNanoseconds);
        // Only the JPEGs carry the model and the 96 pixel width set in cameraJpeg, so the raw
        // files are left out here.
        if (member.kind == AssetMemberKind::jpeg) {
            EXPECT_EQ(photo.cameraModel, "ILCE-7M3");
            EXPECT_EQ(photo.width, 96);
        }
    }

    // A new analyzer with a new project ID shares only the database and the files with the first,
    // so the skipping must come from the stored rows. Members that need no work are still
    // reported, one by one.
    const Outcome second = run(analyzer(3), members);
    ASSERT_FALSE(second.error);
    EXPECT_EQ(*second.payload, (ScanPayload{6, 0, 0, false, std::nullopt}));
    EXPECT_EQ(second.progress, expected);
}

TEST_F(CatalogAnalysis, NoMembersCapturesTheTreeAndReportsNothing) {
    const Outcome outcome = run(analyzer(2), {});
    ASSERT_FALSE(outcome.error);
    EXPECT_EQ(*outcome.payload, (ScanPayload{0, 0, 0, false, std::nullopt}));
    EXPECT_TRUE(outcome.progress.empty());

    // Built while the folder still exists, because building it captures the location. The error
    // then comes from the run itself.
    const auto scan = analyzer(2);
    fs::remove_all(source);
    EXPECT_TRUE(run(scan, {}).error) << "the capture of a missing folder fails the run";
}

// Rewriting a file while its compute runs: the commit step finds the member
// changed, so nothing is committed for it and it yields nothing.
TEST_F(CatalogAnalysis, AFileRewrittenDuringItsComputeCommitsNothing) {
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto compute = BackgroundCatalogAnalyzer::defaultCompute(blocking);
    // With one worker the members are computed in list order, so the second compute is the one for
    // this file.
    const fs::path changed = members[1].currentPath;
    auto rewriting = [calls, compute, changed](Analysis analysis, Request request) {
        if (++*calls == 2) {
            // Appending adds 8 bytes, so the byte count differs even if the clock is too coarse to
            // change the modification time. The temporary stream closes at the end of the
            // statement, before the compute starts.
            std::ofstream(changed, std::ios::binary | std::ios::app) << "appended";
        }
        return compute(std::move(analysis), std::move(request));
    };
    const Outcome outcome = run(analyzer(1, rewriting), members);
    ASSERT_FALSE(outcome.error);
    // A changed file is not an error: the run succeeds with 5 of 6 analysed, and the sixth still
    // counts as finished in the progress.
    EXPECT_EQ(*outcome.payload, (ScanPayload{6, 5, 0, false, std::nullopt}));
    EXPECT_EQ(outcome.progress.size(), 6u);
    const auto payload = catalog(database);
    ASSERT_EQ(payload.photos->size(), 5u);
    for (const auto& photo : *payload.photos) {
        EXPECT_NE(photo.path, changed.string());
    }
}

// The third compute cancels the run once the first two members are stored
// (the second member's commit may still run while the third computes).
TEST_F(CatalogAnalysis, CancellingMidwayEndsWithTheCancellationErrorAndKeepsCommittedRows) {
    auto calls = std::make_shared<std::atomic<int>>(0);
    // An empty slot that the `started` callback fills with the running task, because the compute
    // step has to exist before the task does.
    auto handle = std::make_shared<SharedTask<ScanPayload>>();
    auto compute = BackgroundCatalogAnalyzer::defaultCompute(blocking);
    auto stored = std::make_shared<CommitsStored>(2);
    auto cancelling = [calls, compute, handle, stored](Analysis analysis,
                                                       Request request) -> Task<void> {
        if (++*calls == 3) {
            // Without this wait the cancellation could overtake the second commit, and the row
            // count checked below would vary between 1 and 2.
            co_await stored->reached;
            handle->cancel();
            EXPECT_TRUE(request->canceled()) << "the scan request is cancelled at once";
        }
        co_await compute(std::move(analysis), std::move(request));
    };
    const Outcome outcome = run(analyzer(1, cancelling, stored->wrap(blocking)), members,
                                [handle](SharedTask<ScanPayload> running) { *handle = running; });
    ASSERT_TRUE(outcome.error);
    EXPECT_TRUE(isCancellation(outcome.error));
    // Fewer reports than rows are allowed, since the cancellation may arrive after a member is
    // stored but before its progress is reported.
    EXPECT_LE(outcome.progress.size(), 2u);
    EXPECT_EQ(cataloguedPhotos(), 2u) << "committed rows stay; the cancelled member is not stored";
}

// The source folder renamed, or moved away, while a member is computed: the
// next step fails the run with the folder status's message; what was
// committed stays.
TEST_F(CatalogAnalysis, ASourceFolderThatMovesFailsTheRunAndKeepsCommittedRows) {
    // A new name in the same parent folder counts as moved, while the same name under another
    // parent counts as missing.
    const std::pair<const char*, const char*> kMoves[] = {
        {"renamed", "Source moved during analysis"},
        {"elsewhere/photos", "Source folder is missing"},
    };
    for (const auto& [target, message] : kMoves) {
        SCOPED_TRACE(target);
        // Each case needs a fresh set of photos, because the one before it moved the folder away.
        SetUp();
        // Starts the case without a catalogue, so the row count at the end covers this run alone.
        fs::remove(database);
        auto calls = std::make_shared<std::atomic<int>>(0);
        auto compute = BackgroundCatalogAnalyzer::defaultCompute(blocking);
        auto stored = std::make_shared<CommitsStored>(1);
        const fs::path from = source;
        const fs::path to = dir / target;
        auto moving = [calls, compute, stored, from, to](Analysis analysis,
                                                         Request request) -> Task<void> {
            if (++*calls == 2) {
                // Holds the move back until the first member is stored, which makes exactly one
                // surviving row certain.
                co_await stored->reached;
                // A rename does not create folders, so "elsewhere" has to exist first. For
                // "renamed" the parent is already there.
                fs::create_directories(to.parent_path());
                fs::rename(from, to);
            }
            co_await compute(std::move(analysis), std::move(request));
        };
        const auto scan = analyzer(1, moving, stored->wrap(blocking));
        const Outcome outcome = run(scan, members);
        ASSERT_TRUE(outcome.error);
        try {
            // Only ProjectError is caught, so an error of another type leaves the test body and
            // fails it.
            std::rethrow_exception(outcome.error);
        } catch (const ProjectError& error) {
            EXPECT_EQ(error.kind(), ProjectError::Kind::missing);
            EXPECT_STREQ(error.what(), message);
        }
        EXPECT_EQ(cataloguedPhotos(), 1u);
        // Only one of the two exists in each pass; removing a path that is absent does nothing.
        fs::remove_all(dir / "renamed");
        fs::remove_all(dir / "elsewhere");
        members.clear();
    }
}

// One worker: the first commit is held until the second member has been
// computed, which happens only if the first member gave up its place when
// its compute ended instead of when its commit did.
TEST_F(CatalogAnalysis, TheNextMemberComputesWhileACommitRuns) {
    auto computed = std::make_shared<std::atomic<int>>(0);
    auto compute = BackgroundCatalogAnalyzer::defaultCompute(blocking);
    auto counting = [computed, compute](Analysis analysis, Request request) -> Task<void> {
        co_await compute(std::move(analysis), std::move(request));
        // Counts after the compute has ended, so a value of 2 means the second member is fully
        // computed and not merely started.
        ++*computed;
    };
    auto held = std::make_shared<std::atomic<bool>>(false);
    auto overlapped = std::make_shared<std::atomic<bool>>(false);
    ThreadPool& pool = blocking;
    auto commit = [computed, held, overlapped,
                   &pool](std::vector<Analysis> analyses,
                          std::string database) -> Task<std::vector<ScanPayload>> {
        auto work = [computed, held, overlapped, analyses, database] {
            // The exchange returns the old value, so only the first commit sees false and waits;
            // the later ones store at once.
            if (!held->exchange(true)) {
                // Bounds the wait: if the second member cannot compute, the test fails on
                // `overlapped` after ten seconds instead of hanging.
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                while (computed->load() < 2 && std::chrono::steady_clock::now() < deadline) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                *overlapped = computed->load() >= 2;
            }
            return NativeCatalogAnalysis::storeAll(analyses, database);
        };
        co_return co_await runBlocking(pool.lane(Lane::utility), std::move(work));
    };
    const Outcome outcome = run(analyzer(1, counting, commit), members);
    ASSERT_FALSE(outcome.error);
    EXPECT_EQ(*outcome.payload, (ScanPayload{6, 6, 0, false, std::nullopt}));
    EXPECT_TRUE(overlapped->load()) << "the second member computed while the first committed";
    EXPECT_EQ(outcome.progress.size(), 6u);
    EXPECT_EQ(cataloguedPhotos(), 6u);
}

TEST_F(CatalogAnalysis, CommitsNeverOverlapWithEightWorkers) {
    // Counts the steps running now and keeps the highest count seen. The fields are atomic because
    // pool threads update them at the same time.
    struct Watch {
        std::atomic<int> commits{0};
        std::atomic<int> most{0};
        std::atomic<int> computes{0};
        std::atomic<int> mostComputes{0};
    };
    auto watch = std::make_shared<Watch>();
    auto compute = BackgroundCatalogAnalyzer::defaultCompute(blocking);
    auto counting = [watch, compute](Analysis analysis, Request request) -> Task<void> {
        const int now = ++watch->computes;
        int seen = watch->mostComputes.load();
        // Raises the maximum without a lock. A failed exchange reloads `seen`, so the loop ends
        // once the stored value is at least `now`: with now 3 and a maximum of 1 it writes 3, but
        // if another thread wrote 4 first, it stops.
        while (now > seen && !watch->mostComputes.compare_exchange_weak(seen, now)) {
        }
        co_await compute(std::move(analysis), std::move(request));
        --watch->computes;
    };
    ThreadPool& pool = blocking;
    auto commit = [watch, &pool](std::vector<Analysis> analyses,
                                 std::string database) -> Task<std::vector<ScanPayload>> {
        auto work = [watch, analyses, database] {
            const int now = ++watch->commits;
            int seen = watch->most.load();
            while (now > seen && !watch->most.compare_exchange_weak(seen, now)) {
            }
            // Holds the commit open a moment so an overlap would be seen.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            std::vector<ScanPayload> payloads = NativeCatalogAnalysis::storeAll(analyses, database);
            // Comes after the store, so the count covers the whole commit and a second one
            // starting meanwhile would reach 2.
            --watch->commits;
            return payloads;
        };
        co_return co_await runBlocking(pool.lane(Lane::utility), std::move(work));
    };
    const Outcome outcome = run(analyzer(8, counting, commit), members);
    ASSERT_FALSE(outcome.error);
    EXPECT_EQ(outcome.payload->analyzed, 6);
    // Exactly 1 means that commits went through this step and no two were ever inside it together.
    EXPECT_EQ(watch->most.load(), 1);
    EXPECT_EQ(cataloguedPhotos(), 6u);
}

// Holds every compute but the first that ends until the first commit has
// begun, so that the first commit is one member alone and the others end
// while it runs.
struct GatedComputes {
    // `driver` must be the ID of the thread that runs `main`, so the tests take it on their own
    // thread before they call drive.
    GatedComputes(ManualExecutor& main, pid_t driver) : main(main), driver(driver) {}

    std::atomic<int> ended{0};
    std::atomic<int> released{0};
    OneShot<> firstCommit;
    std::mutex lock;
    // Group sizes in commit order. Commits add to it under `lock`; the tests read it without the
    // lock once the run has ended.
    std::vector<std::size_t> groups;
    // The analyzer's executor and the thread that runs it, asleep in its
    // wait for work once it has run everything posted.
    ManualExecutor& main;
    const pid_t driver;

    // Takes the shared pointer to this same object, so the returned step keeps the gate alive for
    // as long as the analyzer holds it.
    BackgroundCatalogAnalyzer::Compute wrap(BackgroundCatalogAnalyzer::Compute compute,
                                            std::shared_ptr<GatedComputes> self) {
        return [compute, self](Analysis analysis, Request request) -> Task<void> {
            co_await compute(std::move(analysis), std::move(request));
            // The increment yields the old value, so whichever member ends first sees 0 and
            // passes, and the others see 1 or more and wait.
            if (self->ended++ > 0) {
                co_await self->firstCommit;
                ++self->released;
            }
        };
    }

    // Records the group; the first opens the gate and stays open until the
    // others have ended their computes and the analyzer has queued them:
    // they end on its executor, which then runs out of work and its thread
    // goes to sleep.
    void enter(std::size_t size, int others) {
        bool first = false;
        {
            // Held only while the group is recorded and never during the long wait below.
            const std::lock_guard hold(lock);
            first = groups.empty();
            groups.push_back(size);
        }
        if (!first) {
            return;
        }
        // Opens the gate from inside the first commit, when its group is already fixed, so none of
        // the waiting members can join it.
        firstCommit.resume();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            // The released count alone is not enough, because a member still has to return from
            // its compute and be queued by the analyzer on `main`. A sleeping driver thread with
            // nothing left in the queue shows that this has happened. The queue is checked after
            // the sleep, in case work has just been posted.
            if (released.load() >= others && test::waitUntilAsleep(driver) &&
                main.queuedCount() == 0) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Reached only when the deadline passes. The commit then goes on, so the run still ends
        // and the failure is reported.
        ADD_FAILURE() << "the other members never ended their computes";
    }
};

// Members whose compute ends while a commit runs are committed together
// after it; each is reported finished only once its group is stored.
TEST_F(CatalogAnalysis, MembersComputedDuringACommitAreCommittedTogetherAfterIt) {
    auto gate = std::make_shared<GatedComputes>(main, test::currentThreadId());
    // Everyone but the member that is committed alone: 5 of the 6.
    const int others = static_cast<int>(members.size()) - 1;
    ThreadPool& pool = blocking;
    auto commit = [gate, others, &pool](std::vector<Analysis> analyses,
                                        std::string database) -> Task<std::vector<ScanPayload>> {
        auto work = [gate, others, analyses, database] {
            gate->enter(analyses.size(), others);
            return NativeCatalogAnalysis::storeAll(analyses, database);
        };
        co_return co_await runBlocking(pool.lane(Lane::utility), std::move(work));
    };
    // Eight places for six members let all of them compute at once, so the five others can wait at
    // the gate together.
    auto scan =
        analyzer(8, gate->wrap(BackgroundCatalogAnalyzer::defaultCompute(blocking), gate), commit);
    // Pairs each reported count with the number of rows in the database at that moment. This is
    // why the test drives the run itself instead of using the fixture's run.
    std::vector<std::pair<std::int64_t, std::size_t>> reported;
    BackgroundCatalogAnalyzer::Progress progress = [&reported, this](std::int64_t done,
                                                                     std::int64_t) {
        reported.emplace_back(done, cataloguedPhotos());
        return noop();
    };
    const ScanPayload payload =
        drive(main, spawn(main, scan.run(members, NativeScanRequest::make(), progress)));
    EXPECT_EQ(payload, (ScanPayload{6, 6, 0, false, std::nullopt}));
    ASSERT_FALSE(gate->groups.empty());
    EXPECT_EQ(gate->groups.front(), 1u);
    std::size_t committed = 0;
    for (std::size_t size : gate->groups) {
        committed += size;
    }
    EXPECT_EQ(committed, members.size());
    // One member and then five makes 2 groups; six commits of one member each would fail here.
    EXPECT_LT(gate->groups.size(), members.size()) << "the members that waited went together";
    ASSERT_EQ(reported.size(), 6u);
    for (const auto& [done, stored] : reported) {
        // More rows than reports are fine: after a group of five is stored, the report for 2
        // already finds 6 rows.
        EXPECT_GE(stored, static_cast<std::size_t>(done)) << "reported before it was stored";
    }
}

// A group whose commit fails stores none of its members, and the run fails
// with the error without leaving a queued member waiting for ever.
TEST_F(CatalogAnalysis, AFailedGroupCommitStoresNoneOfItsMembersAndFailsTheRun) {
    auto gate = std::make_shared<GatedComputes>(main, test::currentThreadId());
    const int others = static_cast<int>(members.size()) - 1;
    ThreadPool& pool = blocking;
    auto commit = [gate, others, &pool](std::vector<Analysis> analyses,
                                        std::string database) -> Task<std::vector<ScanPayload>> {
        auto work = [gate, others, analyses, database]() {
            gate->enter(analyses.size(), others);
            // enter has already recorded this group, so a size of 1 means this is the first
            // commit.
            if (gate->groups.size() == 1) {
                return NativeCatalogAnalysis::storeAll(analyses, database);
            }
            // A later group that the library refuses as a whole.
            std::vector<Analysis> twice = analyses;
            // Repeating one analysis makes storeAll throw for the whole list, so the valid members
            // of the group are not stored either.
            twice.push_back(analyses.front());
            return NativeCatalogAnalysis::storeAll(twice, database);
        };
        co_return co_await runBlocking(pool.lane(Lane::utility), std::move(work));
    };
    const Outcome outcome = run(
        analyzer(8, gate->wrap(BackgroundCatalogAnalyzer::defaultCompute(blocking), gate), commit),
        members);
    ASSERT_TRUE(outcome.error);
    try {
        std::rethrow_exception(outcome.error);
    } catch (const BridgeError& error) {
        EXPECT_EQ(error.description(), "same analysis twice in one commit");
    }
    // The refused group's failures may reach the run before the first member's
    // success does (the next group commits as soon as the first hands over its
    // turn), so the first may or may not have been reported; none other may.
    EXPECT_LE(outcome.progress.size(), 1u);
    EXPECT_EQ(cataloguedPhotos(), 1u) << "only the first, committed alone, is stored";
}

// The first progress fails: the run ends with its error, reports nothing
// more and starts no further member.
TEST_F(CatalogAnalysis, AFailingProgressFailsTheRun) {
    auto computes = std::make_shared<std::atomic<int>>(0);
    auto compute = BackgroundCatalogAnalyzer::defaultCompute(blocking);
    auto counting = [computes, compute](Analysis analysis, Request request) {
        ++*computes;
        return compute(std::move(analysis), std::move(request));
    };
    auto scan = analyzer(2, counting);
    auto calls = std::make_shared<int>(0);
    auto computedBefore = std::make_shared<int>(0);
    BackgroundCatalogAnalyzer::Progress failing =
        [calls, computes, computedBefore](std::int64_t, std::int64_t) -> Task<void> {
        ++*calls;
        *computedBefore = computes->load();
        // Thrown inside a coroutine, which the co_return below makes of this lambda, so the error
        // travels in the returned task and reaches the run when it awaits the progress.
        throw BridgeError::message("progress refused");
        co_return;
    };
    auto running = spawn(main, scan.run(members, NativeScanRequest::make(), failing));
    try {
        drive(main, running);
        // Reached only if the run ends without an error.
        ADD_FAILURE();
    } catch (const BridgeError& error) {
        EXPECT_EQ(error.description(), "progress refused");
    }
    // Members already being computed may still finish after the failure, but they must not be
    // reported.
    EXPECT_EQ(*calls, 1);
    // At most the two computes already handed to the scheduler may still
    // run; the members prepared ahead are never computed.
    EXPECT_LE(computes->load(), *computedBefore + 2) << "no member starts after the failure";
}

TEST_F(CatalogAnalysis, BridgeReadsTheCatalogueAndPassesErrorsThrough) {
    // A fresh catalogue is made on first read.
    const auto empty = catalog(database);
    EXPECT_EQ(empty.total, 0);
    try {
        // Calls the C entry point directly, to show that an error inside its reply comes out of
        // decodeReply as a BridgeError with the same message.
        app::EngineBridge::decodeReply<app::CatalogPayload>(zorvik_catalog_json(nullptr));
        ADD_FAILURE();
    } catch (const BridgeError& error) {
        EXPECT_EQ(error, BridgeError::message("database path missing"));
    }
    EXPECT_THROW(catalog(dir.path().string()), BridgeError) << "a folder is no catalogue";
    // Preparing a file that does not exist fails at once, before any compute or commit.
    EXPECT_THROW(NativeCatalogAnalysis::prepare((source / "nothing.ARW").string(), database),
                 BridgeError);
}

TEST(BackgroundCatalogAnalyzerParallelism, FromMemoryAndCores) {
    constexpr std::uint64_t GiB = 1024ULL * 1024 * 1024;
    // The cases fit the smallest of memory divided by 4 GiB, cores less two, and eight, but never
    // below one. 40 GiB with 9 cores gives the smallest of 10, 7 and 8, so 7; one byte under 4 GiB
    // divides to 0 and is raised to 1.
    const std::tuple<std::uint64_t, unsigned, int> kCases[] = {
        {8 * GiB, 8, 2},  {64 * GiB, 12, 8}, {4 * GiB - 1, 64, 1}, {16 * GiB, 2, 1},
        {16 * GiB, 1, 1}, {40 * GiB, 10, 8}, {40 * GiB, 9, 7},     {4 * GiB, 64, 1},
    };
    for (const auto& [memory, cores, expected] : kCases) {
        EXPECT_EQ(BackgroundCatalogAnalyzer::parallelism(memory, cores), expected)
            << memory << " bytes, " << cores << " cores";
    }
    // Without arguments the result depends on the machine running the test, so only the lower
    // bound can be checked.
    EXPECT_GE(BackgroundCatalogAnalyzer::parallelism(), 1);
}

} // namespace catalog_analysis_test
