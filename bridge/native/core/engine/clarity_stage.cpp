/*
 * Runs the clarity model over a plan of image windows and merges the resulting heads into one
 * clarity result in the record. runClarity builds the shared Stage, then either perTile or
 * HostBatch takes each window through pack, model and merge. With pipelining, packing and merging
 * run on the CPU queue while the calling thread makes the model calls; otherwise all steps run in
 * turn on the calling thread. Inputs are used in alternation, so a worker never fills one that the
 * model is reading, and a merge is awaited before the next one starts. Once the windows are done,
 * the merge is finished and, in mode 2, composed with the overview clarity.
 */
#include "native/core/engine/clarity_stage.h"

#include "native/optical/stage_marker.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <future>
#include <stdexcept>
#include <utility>

namespace zorvik::rawaf {

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

using Packing = std::shared_ptr<const focus::HalfPacking>;
using SharedMerge = std::shared_ptr<ClarityMerge>;

// What every path shares for one photo.
struct Stage {
    // Pack tasks hold their own reference to the image, so it lives as long as the last of them.
    std::shared_ptr<const OwnedImage> image;
    Engine& engine;
    CpuQueue* queue;
    const ScheduleOptions& options;
    Record& record;
    std::vector<DefocusHead>* headsOut;
    const ClarityInputs& inputs;
    TilePlan tiles;
    SharedMerge merge;
    Packing packing;
    bool pipelining = false;

    bool stopRequested() const { return options.stop.stop_requested(); }
    // Tasks return their durations instead of writing here, so only the calling thread touches the
    // record.
    double& timing(const char* name) { return record.timings[name]; }

    std::future<double> submitPack(std::size_t tile, std::size_t input, bool checkStop) {
        // The task captures copies of all it needs, including the input's shared pointer and the
        // tile origin, and so does not refer to the Stage. Without checkStop it gets an empty stop
        // token, which never reports a stop, and the window is always packed.
        return queue->submit(
            [image = image, input = inputs[input], origin = tiles[tile], packing = packing,
             vectorized = options.vectorized,
             stop = checkStop ? options.stop : std::stop_token{}](std::size_t) {
                if (stop.stop_requested()) {
                    return 0.0;
                }
                optical::StageMarker marker("RawAF.ClarityPack");
                const auto start = Clock::now();
                pack(*image, origin, *input, *packing, vectorized);
                return since(start);
            },
            true);
    }

    void keepHead(const DefocusHead& head) {
        if (headsOut != nullptr) {
            headsOut->push_back(head);
        }
    }
};

// One window per model call; tile v uses input v mod 2.
bool perTile(Stage& s) {
    // When pipelining, three steps overlap: the model reads tile v while tile v + 1 is packed and
    // tile v - 1 is merged. Two inputs are enough, because tile 2 goes into input 0 only after the
    // model call on tile 0 has returned.
    const std::size_t count = s.tiles.size();
    std::future<double> packing;
    std::future<double> merging;
    if (s.pipelining) {
        packing = s.submitPack(0, 0, false);
    }
    bool stopped = false;
    for (std::size_t v = 0; v < count; ++v) {
        if (s.stopRequested()) {
            // Leaving the loop rather than returning lets the waits at the end collect the pack
            // and merge still running.
            stopped = true;
            break;
        }
        const auto tileStart = Clock::now();
        Input& input = *s.inputs[v % 2];
        if (s.pipelining) {
            // get() waits until this tile's input is filled and rethrows a failure of the pack
            // task.
            s.timing("clarity_pack") += packing.get();
            if (v + 1 < count) {
                packing = s.submitPack(v + 1, (v + 1) % 2, false);
            }
        } else {
            optical::StageMarker marker("RawAF.ClarityPack");
            pack(*s.image, s.tiles[v], input, *s.packing, s.options.vectorized);
            s.timing("clarity_pack") += since(tileStart);
        }

        const auto modelStart = Clock::now();
        // The head is shared because a queued merge may still read it after this iteration has
        // ended.
        auto head = std::make_shared<const DefocusHead>(s.engine.predictDefocus(input));
        s.timing("clarity_model") += since(modelStart);
        s.keepHead(*head);

        // Waiting for the previous merge keeps a single task at a time adding to the shared
        // ClarityMerge, in tile order.
        if (merging.valid()) {
            s.timing("clarity_cpu") += merging.get();
        }
        auto mergeOne = [merge = s.merge, head, origin = s.tiles[v],
                         vectorized = s.options.vectorized](std::size_t) {
            optical::StageMarker marker("RawAF.ClarityMerge");
            const auto start = Clock::now();
            merge->add(*head, origin, vectorized);
            return since(start);
        };
        if (s.pipelining) {
            merging = s.queue->submit(std::move(mergeOne), true);
        } else {
            s.timing("clarity_cpu") += mergeOne(0);
        }
    }
    // A future is no longer valid once read, so this waits only when a stop left the next tile's
    // pack unread.
    if (packing.valid()) {
        s.timing("clarity_pack") += packing.get();
    }
    if (merging.valid()) {
        s.timing("clarity_cpu") += merging.get();
    }
    return !stopped;
}

// A set of hostClarityBatch windows: tiles start .. start + count - 1 in
// inputs slot x B ...
struct Bank {
    std::size_t start = 0;
    std::size_t count = 0;
    // Window i of the bank uses input slot * B + i, where B is the batch size: with B = 4, window
    // 2 of slot 1 is packed into input 6.
    std::size_t slot = 0;
    std::vector<std::future<double>> packs;
};

class HostBatch {
public:
    explicit HostBatch(Stage& stage) : s_(stage), batch_(stage.options.hostClarityBatch) {}

    bool run() {
        try {
            return loop();
        } catch (...) {
            // Let every task finish before the failure leaves: they write
            // inputs and the merge that this call's caller owns.
            drain(nullptr);
            throw;
        }
    }

private:
    bool loop() {
        // The banks take the plan in consecutive runs: 10 windows in batches of 4 become 0-3, 4-7
        // and 8-9. An empty plan gives a first bank of count 0 and the loop does not start.
        const std::size_t count = s_.tiles.size();
        std::size_t current = 0;
        fill(banks_[0], 0, 0);
        bool stopped = false;
        while (banks_[current].count != 0) {
            Bank& bank = banks_[current];
            // The packs are awaited before the stop check, so a stop never leaves this bank's
            // tasks writing to its inputs.
            awaitPacks(bank, true);
            if (s_.stopRequested()) {
                stopped = true;
                break;
            }
            const std::size_t next = bank.start + bank.count;
            if (s_.pipelining && next < count) {
                // The next set goes into the other bank and the other half of the inputs, so the
                // workers can fill it while the model reads this one.
                fill(banks_[1 - current], next, 1 - bank.slot);
            }
            std::vector<Input*> inputs;
            for (std::size_t i = 0; i < bank.count; ++i) {
                inputs.push_back(s_.inputs[bank.slot * batch_ + i].get());
            }
            const auto modelStart = Clock::now();
            DefocusBatchResult result = s_.engine.predictDefocusBatch(inputs, s_.options.stop);
            s_.timing("clarity_model") += since(modelStart);
            // A stopped batch is dropped whole: its heads are neither kept nor merged.
            if (result.cancelled || s_.stopRequested()) {
                stopped = true;
                break;
            }
            // The number and size of the heads are checked before any is used, since merging pairs
            // head i with window i of the bank.
            const bool complete =
                result.heads.size() == bank.count &&
                std::all_of(result.heads.begin(), result.heads.end(),
                            [](const DefocusHead& h) { return h.size() == kDefocusValues; });
            if (!complete) {
                throw std::runtime_error("Incomplete host clarity outputs");
            }
            // The previous batch must be merged before the next is submitted, as merging_ tracks a
            // single task.
            if (merging_.valid()) {
                s_.timing("clarity_cpu") += merging_.get();
            }
            for (const DefocusHead& head : result.heads) {
                s_.keepHead(head);
            }
            mergeBatch(bank, std::move(result.heads));
            if (next >= count) {
                break;
            }
            if (s_.pipelining) {
                current = 1 - current;
            } else {
                // Without pipelining the model and merge for this set are finished, so the same
                // bank and the inputs of slot 0 are used again.
                fill(banks_[current], next, 0);
            }
        }
        std::exception_ptr failure;
        // After a stop, the other bank's packs and the last merge may still be running. Their
        // first failure is thrown from here; the second drain in run() then finds nothing left to
        // await.
        drain(&failure);
        if (failure) {
            std::rethrow_exception(failure);
        }
        return !stopped;
    }

    void fill(Bank& bank, std::size_t start, std::size_t slot) {
        bank.packs.clear();
        bank.start = start;
        bank.slot = slot;
        bank.count = std::min<std::size_t>(batch_, s_.tiles.size() - start);
        // A stop can cut this short and leave inputs unpacked while count stays at its full value.
        // The loop checks for a stop before each model call, so such a bank never reaches the
        // model.
        for (std::size_t i = 0; i < bank.count && !s_.stopRequested(); ++i) {
            const std::size_t input = slot * batch_ + i;
            if (s_.pipelining) {
                bank.packs.push_back(s_.submitPack(start + i, input, true));
            } else {
                const auto packStart = Clock::now();
                pack(*s_.image, s_.tiles[start + i], *s_.inputs[input], *s_.packing,
                     s_.options.vectorized);
                s_.timing("clarity_pack") += since(packStart);
            }
        }
    }

    // Awaits every pack of the bank, adding the durations; the first
    // failure is thrown (when `rethrow`) once all have been awaited.
    void awaitPacks(Bank& bank, bool rethrow, std::exception_ptr* firstFailure = nullptr) {
        std::exception_ptr failure;
        for (std::future<double>& pack : bank.packs) {
            // Each failure is caught so that the remaining packs are still awaited; throwing at
            // once would leave them writing to the inputs.
            try {
                s_.timing("clarity_pack") += pack.get();
            } catch (...) {
                if (!failure) {
                    failure = std::current_exception();
                }
            }
        }
        bank.packs.clear();
        // A failure already held by the caller is kept, so drain reports the earlier bank's error
        // when both banks fail.
        if (firstFailure != nullptr && !*firstFailure) {
            *firstFailure = failure;
        }
        if (failure && rethrow) {
            std::rethrow_exception(failure);
        }
    }

    void mergeBatch(const Bank& bank, std::vector<DefocusHead> heads) {
        // The origins are copied for the task, because this bank may be refilled for a later set
        // while the merge is still running.
        TilePlan origins(s_.tiles.begin() + static_cast<std::ptrdiff_t>(bank.start),
                         s_.tiles.begin() + static_cast<std::ptrdiff_t>(bank.start + bank.count));
        if (s_.pipelining) {
            merging_ = s_.queue->submit(
                [merge = s_.merge,
                 heads = std::make_shared<std::vector<DefocusHead>>(std::move(heads)),
                 origins = std::move(origins), vectorized = s_.options.vectorized](std::size_t) {
                    optical::StageMarker marker("RawAF.ClarityMerge");
                    const auto start = Clock::now();
                    for (std::size_t i = 0; i < heads->size(); ++i) {
                        merge->add((*heads)[i], origins[i], vectorized);
                    }
                    return since(start);
                },
                true);
        } else {
            const auto start = Clock::now();
            for (std::size_t i = 0; i < heads.size(); ++i) {
                s_.merge->add(heads[i], origins[i], s_.options.vectorized);
            }
            s_.timing("clarity_cpu") += since(start);
        }
    }

    // Awaits the packs of both banks and the outstanding merge; keeps the
    // first failure in `failure` (dropped when null).
    void drain(std::exception_ptr* failure) {
        std::exception_ptr first;
        for (Bank& bank : banks_) {
            awaitPacks(bank, false, &first);
        }
        if (merging_.valid()) {
            try {
                // A merge failure is recorded only if no pack failed before it.
                s_.timing("clarity_cpu") += merging_.get();
            } catch (...) {
                if (!first) {
                    first = std::current_exception();
                }
            }
        }
        if (failure != nullptr) {
            *failure = first;
        }
    }

    Stage& s_;
    const std::size_t batch_;
    Bank banks_[2];
    // The one merge in flight when pipelining; it is not valid before the first batch and after
    // each get().
    std::future<double> merging_;
};

} // namespace

bool runClarity(std::shared_ptr<const OwnedImage> image, Engine& engine, CpuQueue* queue,
                const ScheduleOptions& options, Record& record, std::vector<DefocusHead>* headsOut,
                const ClarityInputs& inputs) {
    // The dimensions are read first because image is moved into the Stage below and is null
    // afterwards.
    const int width = static_cast<int>(image->width);
    const int height = static_cast<int>(image->height);
    const bool full = options.clarityMode == 1;
    Stage s{std::move(image), engine, queue, options, record, headsOut, inputs, {}, {}, {}, false};
    // Mode 1 covers the whole picture; any other mode plans windows around the selected point.
    s.tiles = full ? fullClarityPlan(width, height)
                   : clarityPlan({record.selection.x, record.selection.y}, width, height);
    record.clarityTiles = s.tiles;
    s.merge = std::make_shared<ClarityMerge>(s.tiles, full ? width : 0, full ? height : 0);
    s.packing = std::make_shared<const focus::HalfPacking>(engine.packing());
    if (headsOut != nullptr && headsOut->capacity() < s.tiles.size()) {
        headsOut->reserve(s.tiles.size());
    }
    s.pipelining = options.pipeline && queue != nullptr;

    // A batch size of 0 or 1 selects the per-tile path.
    const bool hostBatch = options.hostClarityBatch >= 2;
    // Batches of 4 need 8 inputs with pipelining, one set per bank, and 4 without; the per-tile
    // path needs 2 either way.
    const std::size_t needed =
        hostBatch ? std::size_t{options.hostClarityBatch} * (s.pipelining ? 2 : 1) : 2;
    // The size is tested first, so the null check never runs past the end of the inputs.
    if (inputs.size() < needed ||
        std::any_of(inputs.begin(), inputs.begin() + static_cast<std::ptrdiff_t>(needed),
                    [](const std::shared_ptr<Input>& input) { return input == nullptr; })) {
        throw std::invalid_argument("Too few clarity inputs");
    }

    const bool completed = hostBatch ? HostBatch(s).run() : perTile(s);
    // A stop that arrives after the last window still counts, and the merge is then not finished.
    // The tile plan and the timings are already in the record by that time.
    if (!completed || s.stopRequested()) {
        return false;
    }

    {
        optical::StageMarker marker("RawAF.ClarityFinish");
        const auto start = Clock::now();
        // Both paths await their last merge before returning, so no task is adding to the merge
        // any more.
        record.clarity = s.merge->finish(width, height, options.vectorized);
        record.lazyClarity = false;
        s.timing("clarity_cpu") += since(start);
    }
    if (options.clarityMode == 2) {
        optical::StageMarker marker("RawAF.ClarityCompose");
        const auto start = Clock::now();
        // The merged windows are kept on their own as well, so that composing can be put off.
        record.composedClarity = record.clarity;
        if (options.composeNow) {
            record.clarity = composeClarity(record.overviewClarity, *record.composedClarity, width,
                                            height, options.vectorized);
        } else {
            // With composing deferred, clarity is left empty and lazyClarity tells a reader of the
            // record that it has yet to be composed.
            record.clarity.reset();
            record.lazyClarity = true;
        }
        s.timing("clarity_compose") = since(start);
    }
    return true;
}

} // namespace zorvik::rawaf
