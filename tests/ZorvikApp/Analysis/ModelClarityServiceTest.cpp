/*
 * Checks how clarity scores are computed, shared, queued for ranking slots and stored as small
 * records on disk. A request goes through the proof cache, then memory and disk, and reaches the
 * probed native score on a pool thread when neither has an answer. The probe counts computations
 * and can hold them, so a test can cancel or clear while work is running. The rig can also write
 * and read raw disk payloads under the service's own key, which lets tests plant damaged records
 * and see what the service leaves there.
 */
#include "ZorvikApp/Analysis/ModelClarityService.h"

#include "ZorvikApp/Engine/NativePhotoImages.h"

#include "ZorvikCore/Runtime/ManualExecutor.h"
#include "ZorvikCore/Runtime/SharedTask.h"
#include "tests/support/AssetReadFixture.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <thread>

namespace zorvik {
namespace model_clarity_service_test {

namespace fs = std::filesystem;
using app::EncodedImageCache;
using app::ModelClarityService;
using app::NativeFocusRequest;
using app::SourceInput;
using app::ThumbnailSlots;
using Bytes = std::vector<std::uint8_t>;

fs::path astronaut() {
    return fs::path(std::getenv("ZORVIK_SOURCE_DIR")) / "tests/fixtures/astronaut-512.jpg";
}

// The native score, counted, optionally held on its blocking thread until
// the test opens the gate.
struct ScoreProbe {
    std::atomic<int> calls{0};
    // Counts computations that ended by cancellation, as opposed to those that returned a score.
    std::atomic<int> stopped{0};
    std::mutex lock;
    std::shared_future<void> gate; // guarded by lock

    ModelClarityService::Decoder decoder() {
        return [this](const std::shared_ptr<const SourceInput>& input, bool raw,
                      const NativeFocusRequest& request) {
            // Counted before the gate, so a test can wait for this number to know how many
            // computations have reached a pool thread, even while none can go on.
            ++calls;
            std::shared_future<void> wait;
            {
                // The future is copied and then waited on without the lock; waiting under it would
                // let one held computation block the others before they reached the gate.
                std::lock_guard guard(lock);
                wait = gate;
            }
            if (wait.valid()) {
                wait.wait();
            }
            // The exception is counted and thrown on, so the service sees the cancellation just as
            // it would without the probe.
            try {
                return app::EngineBridge::clarityScore(*input, raw, request);
            } catch (const CancellationError&) {
                ++stopped;
                throw;
            }
        };
    }
    // The caller must keep the returned promise in a variable: destroying it also makes the future
    // ready and lets the computations go. The gate is not removed after opening, so later
    // computations find it ready and pass through.
    std::promise<void> hold() {
        std::promise<void> opened;
        std::lock_guard guard(lock);
        gate = opened.get_future().share();
        return opened;
    }
};

class Rig {
public:
    // The pool has 4 threads but there are 3 ranking slots, so when a fourth computation waits, it
    // waits for a slot and not for a thread.
    explicit Rig(bool withDisk = true)
        : blocking_(4, "clarity-test"), proofs_(executor_), ranking_(executor_, 3, false),
          disk_(withDisk ? EncodedImageCache::make(
                               executor_, (fs::absolute(temp_.path()) / "cache").string(), 1 << 30)
                         : nullptr),
          service_(executor_,
                   ModelClarityService::Environment{executor_, blocking_, proofs_, ranking_}, disk_,
                   probe_.decoder()) {}

    // Runs the executor on this thread until the task ends and then until it is idle. A
    // computation held by the probe must be released before its task is finished here.
    template <class T>
    T finish(const SharedTask<T>& task) {
        while (!task.isDone()) {
            if (!executor_.runOne()) {
                executor_.waitForWork();
            }
        }
        executor_.runUntilIdle();
        return task.get();
    }
    template <class T>
    T run(Task<T> task) {
        return finish(spawn(executor_, std::move(task)));
    }
    // Runs the manual executor until `done` holds; `done` may become true
    // on another thread without posting anything here, so idle turns poll.
    void runUntil(const std::function<bool()>& done) {
        while (!done()) {
            if (!executor_.runOne()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    }
    SharedTask<std::optional<double>> ask(const AssetReadRequest& request) {
        return spawn(executor_, service_.score(request));
    }
    std::optional<double> score(const AssetReadRequest& request) { return finish(ask(request)); }

    AssetReadRequest photo(const std::string& name) {
        const fs::path target = temp_.path() / name;
        fs::copy_file(astronaut(), target);
        return test::assetReadRequest(target);
    }
    // Builds the disk key as the version prefix followed by the photo's resource key. It has to
    // match the key the service uses; with another key a planted record would never be found and
    // the table test would compute every score.
    std::string key(const AssetReadRequest& request) {
        const app::PreparedSource prepared =
            run(proofs_.prepare(request, blocking_.lane(Lane::utility)));
        return ModelClarityService::cacheVersion() + prepared.proof.resourceKey;
    }
    // Writes the bytes as they are, with no check of their form, so that damaged records can be
    // planted. The token is fetched from the storage first because store requires one. The result
    // tells whether the entry was stored.
    bool storeRaw(const std::string& key, Bytes bytes) {
        const std::uint64_t token = run(disk_->storage().token());
        auto encode = [bytes = std::move(bytes)](EncodedCacheWriter& writer) {
            writer.write(bytes);
        };
        return run(disk_->storage().store(key, token, encode));
    }
    // Returns the whole payload unchecked, or no value when there is no entry under the key.
    std::optional<Bytes> readRaw(const std::string& key) {
        auto decode = [](EncodedCacheReader& reader) {
            return std::optional(reader.data(0, reader.byteCount()));
        };
        return run(disk_->storage().read(key, decode));
    }

    ModelClarityService& service() { return service_; }
    ScoreProbe& probe() { return probe_; }
    ThumbnailSlots& ranking() { return ranking_; }
    ManualExecutor& executor() { return executor_; }

private:
    // Declared so that each member finds what it needs already built: the cache needs the folder,
    // and the service needs the executor, pool, proofs, slots, cache and probe. Destruction runs
    // the other way, so the service is gone before them.
    test::TempDirectory temp_;
    ManualExecutor executor_;
    ThreadPool blocking_;
    app::SourceProofCache proofs_;
    ThumbnailSlots ranking_;
    ScoreProbe probe_;
    std::shared_ptr<EncodedImageCache> disk_;
    ModelClarityService service_;
};

// Turns the service's record into the byte type used by readRaw, so the two can be compared
// directly. The value is not checked here: NaN and 1.5 are encoded too, and it is reading that
// must reject them.
Bytes recordWith(double value) {
    const auto record = ModelClarityService::record(value);
    return Bytes(record.begin(), record.end());
}

TEST(ModelClarityService, RecordTable) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        Bytes payload;
        // Read as this score, or (absent) computed again.
        std::optional<double> read;
    };
    // A record is 16 bytes, 8 of magic and 8 of value. Payloads of 15 and 17 bytes test that the
    // size must match exactly, and the values 0 and 1 test that both ends of the score range are
    // accepted.
    const Case cases[] = {
        {"exactly 0", recordWith(0), 0.0},
        {"exactly 1", recordWith(1), 1.0},
        {"15 bytes",
         [] {
             Bytes b = recordWith(0.5);
             b.pop_back();
             return b;
         }(),
         std::nullopt},
        {"17 bytes",
         [] {
             Bytes b = recordWith(0.5);
             b.push_back(0);
             return b;
         }(),
         std::nullopt},
        {"another magic",
         [] {
             Bytes b = recordWith(0.5);
             // Changes the last magic byte, so ZVCLR001 becomes ZVCLR002 while the size and the
             // value stay good.
             b[7] = '2';
             return b;
         }(),
         std::nullopt},
        {"NaN", recordWith(nan), std::nullopt},
        {"infinity", recordWith(infinity), std::nullopt},
        {"-0.1", recordWith(-0.1), std::nullopt},
        {"1.5", recordWith(1.5), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig for each case, so no score in memory or on disk carries over from the one
        // before.
        Rig rig;
        const auto request = rig.photo("photo.jpg");
        const std::string key = rig.key(request);
        ASSERT_TRUE(rig.storeRaw(key, c.payload));
        const std::optional<double> score = rig.score(request);
        ASSERT_TRUE(score);
        if (c.read) {
            // Exact equality is right here, because the record holds all 64 bits of the double and
            // nothing is rounded.
            EXPECT_EQ(*score, *c.read);
            EXPECT_EQ(rig.probe().calls, 0);
        } else {
            // A rejected record is treated as if it were absent: the caller gets a computed score
            // and no error.
            EXPECT_EQ(rig.probe().calls, 1);
            EXPECT_GE(*score, 0.0);
            EXPECT_LE(*score, 1.0);
            // The computed score replaced the bad payload with a record.
            EXPECT_EQ(rig.readRaw(key), recordWith(*score));
        }
    }
    // The record layout: magic, then the value little-endian.
    const auto record = ModelClarityService::record(0.25);
    EXPECT_EQ(std::string(record.begin(), record.begin() + 8), "ZVCLR001");
    std::uint64_t bits = 0;
    // Copies the stored bytes into an integer of the host's own byte order, so the comparison
    // below holds on a little-endian machine.
    std::memcpy(&bits, record.data() + 8, 8);
    // 0.25 is 2 to the power -2. The stored exponent is 1023 - 2 = 1021, or 0x3FD, and the
    // fraction bits are all zero.
    EXPECT_EQ(bits, 0x3FD0000000000000u);
}

TEST(ModelClarityService, TwoRequestsShareOneComputation) {
    Rig rig(false);
    const auto request = rig.photo("shared.jpg");
    auto first = rig.ask(request);
    auto second = rig.ask(request);
    const auto a = rig.finish(first);
    const auto b = rig.finish(second);
    ASSERT_TRUE(a);
    // Compares the optionals, so both callers must have a score and it must be the same one.
    EXPECT_EQ(a, b);
    EXPECT_EQ(rig.probe().calls, 1);
    // Memory answers the next one; without a disk nothing is written.
    EXPECT_EQ(rig.score(request), a);
    EXPECT_EQ(rig.probe().calls, 1);
}

TEST(ModelClarityService, AFourthRequestWaitsForARankingSlot) {
    Rig rig(false);
    std::promise<void> open = rig.probe().hold();
    std::vector<SharedTask<std::optional<double>>> asked;
    for (int i = 0; i < 4; ++i) {
        // Four different photos, so that no two requests share a computation and each needs a slot
        // of its own.
        asked.push_back(rig.ask(rig.photo("photo" + std::to_string(i) + ".jpg")));
    }
    // Three computations are now held at the gate with their slots taken, which leaves the fourth
    // request waiting.
    rig.runUntil([&] { return rig.probe().calls == 3; });
    rig.executor().runUntilIdle();
    EXPECT_EQ(rig.run(rig.ranking().waitingCount()), 1u);
    EXPECT_EQ(rig.run(rig.ranking().activeCount()), 3);
    // A cancelled scoring gives its slot back once its computation has
    // stopped; the fourth then runs.
    asked[0].cancel();
    rig.executor().runUntilIdle();
    // The cancelled computation is blocked too, so it cannot notice the cancellation, stop and
    // give back its slot until the gate opens.
    open.set_value();
    EXPECT_EQ(rig.finish(asked[0]), std::nullopt);
    EXPECT_EQ(rig.probe().stopped, 1);
    for (int i = 1; i < 4; ++i) {
        EXPECT_TRUE(rig.finish(asked[static_cast<std::size_t>(i)]));
    }
    // The cancelled computation counts as well, since calls goes up before the gate: three held
    // ones and the fourth make 4.
    EXPECT_EQ(rig.probe().calls, 4);
    EXPECT_EQ(rig.run(rig.ranking().activeCount()), 0);
}

TEST(ModelClarityService, UnderPressureAScoreGoesToDiskNotMemory) {
    Rig rig;
    const auto request = rig.photo("pressure.jpg");
    rig.run(rig.service().setMemoryPressure(true));
    const auto score = rig.score(request);
    ASSERT_TRUE(score);
    EXPECT_EQ(rig.run(rig.service().statistics()).resources, 0);
    EXPECT_EQ(rig.readRaw(rig.key(request)), recordWith(*score));
    // Memory kept nothing, so this second answer comes from the disk record; the call count stays
    // at 1.
    EXPECT_EQ(rig.score(request), score);
    EXPECT_EQ(rig.probe().calls, 1);
}

TEST(ModelClarityService, AClearCancelsTheRunningComputation) {
    Rig rig;
    const auto request = rig.photo("cleared.jpg");
    std::promise<void> open = rig.probe().hold();
    auto first = rig.ask(request);
    auto second = rig.ask(request);
    // One call for two requests: they share the computation, so the clear has to cancel both
    // callers at once.
    rig.runUntil([&] { return rig.probe().calls == 1; });
    rig.run(rig.service().clearCache());
    // Opened after the clear, so the computation meets its cancelled request when it goes on, and
    // the probe counts it as stopped.
    open.set_value();
    EXPECT_EQ(rig.finish(first), std::nullopt);
    EXPECT_EQ(rig.finish(second), std::nullopt);
    EXPECT_EQ(rig.probe().stopped, 1);
    // The stopped computation must not leave a record, or the next request would be answered from
    // before the clear.
    EXPECT_EQ(rig.readRaw(rig.key(request)), std::nullopt);
    // The next request computes again.
    EXPECT_TRUE(rig.score(request));
    // One call for the shared, cancelled computation and one for the new request, which passes the
    // gate that is already open.
    EXPECT_EQ(rig.probe().calls, 2);
}

} // namespace model_clarity_service_test
} // namespace zorvik
