#pragma once

#include "ZorvikCore/Caches/AssetReadRequest.h"
#include "ZorvikCore/Runtime/Clock.h"
#include "ZorvikCore/Runtime/Published.h"

#include <chrono>
#include <cstdint>
#include <stop_token>
#include <unordered_map>
#include <utility>

namespace zorvik::app {

// What the two clarity score stores (ModelClarityStore, FaceClarityStore)
// share: the scores and progress they publish, the batch generation that makes
// an older batch stale, and the spacing of publications while a batch runs.
// A store's load() decides how its photos are scored.
//
// Main thread only. A batch stays current while `generation` holds the value
// it took at its start; a newer batch or an invalidate() makes it stale, and
// a stale batch stops at its next check without publishing anything.
template <class Score>
class ClarityScoreStore {
public:
    using Scores = std::unordered_map<AssetReadRequest, Score>;

    ChangeSignal willChange;
    Published<Scores> scores{{}, &willChange};
    // Photos of the current batch that are done, and its length.
    Published<std::int64_t> completed{0, &willChange};
    Published<std::int64_t> total{0, &willChange};
    Published<bool> isRunning{false, &willChange};
    // Grows (wrapping) at every invalidate(): views key their reloads on it.
    Published<std::uint64_t> epoch{0, &willChange};

    // A running batch publishes its progress at most this often.
    static constexpr std::chrono::seconds publicationInterval{1};

    // The newest batch's identity; grows (wrapping) at every batch start and
    // every invalidate().
    std::uint64_t generation() const noexcept { return generation_; }

    // Makes every running batch stale and empties scores and progress.
    void invalidate() {
        ++generation_;
        isRunning = false;
        scores = Scores{};
        completed = 0;
        total = 0;
        epoch = epoch.value() + 1;
    }

    // Makes a running batch stale and clears the running flag, keeping the
    // scores: what closing a project and losing its source do.
    void stop() {
        ++generation_;
        isRunning = false;
    }

protected:
    // REQUIRES: `clock` outlives the store; it spaces out the publications
    // of a running batch.
    explicit ClarityScoreStore(Clock& clock) : clock_(clock) {}
    ~ClarityScoreStore() = default;
    ClarityScoreStore(const ClarityScoreStore&) = delete;
    ClarityScoreStore& operator=(const ClarityScoreStore&) = delete;

    // A batch of one load(): its generation, its scores so far and when they
    // were last published. `stop` is the loading task's stop token.
    class Batch {
    public:
        Batch(ClarityScoreStore& store, std::stop_token stop)
            : store_(store), stop_(std::move(stop)), generation_(++store.generation_),
              lastPublication_(store.clock_.now()) {}

        // True while the task runs on and no newer batch started, nor did
        // anything else make this one stale.
        bool current() const noexcept { return !stop_.stop_requested() && newest(); }

        // One more photo done: publishes the count and the scores at most
        // once a second.
        void countOne() {
            ++done_;
            if (store_.clock_.now() - lastPublication_ >= publicationInterval) {
                store_.completed = done_;
                store_.scores = local_;
                lastPublication_ = store_.clock_.now();
            }
        }

        // The publication at the end of a batch that ran to its end.
        void publishAll() {
            store_.completed = done_;
            store_.scores = std::move(local_);
        }

        // Clears the running flag unless a newer batch runs.
        void end() {
            if (newest()) {
                store_.isRunning = false;
            }
        }

        Scores& local() noexcept { return local_; }
        void setDone(std::int64_t done) noexcept { done_ = done; }
        std::int64_t done() const noexcept { return done_; }

    private:
        bool newest() const noexcept { return store_.generation_ == generation_; }

        ClarityScoreStore& store_;
        const std::stop_token stop_;
        const std::uint64_t generation_;
        Clock::TimePoint lastPublication_;
        Scores local_;
        std::int64_t done_ = 0;
    };

private:
    // Set at construction.
    Clock& clock_;
    // Main thread only.
    std::uint64_t generation_ = 0;
};

} // namespace zorvik::app
