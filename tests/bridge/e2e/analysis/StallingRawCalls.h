#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

// Every export of ZorvikBridge.h that reads a photo, as one call each on the
// RAW file whose damaged container sends LibRaw round a loop of reads and
// seeks (fuzz/corpus/WholeAnalysisFuzzer/raw-probe-stall.ARW): the stall
// tests and the stall benchmark run the same table, and the crash tests run
// it on a file that crashes LibRaw.
namespace zorvik::test::e2e {

// The stalling file of the repository.
std::filesystem::path stallFixture();

// Where one call runs: the stalling file alone in a card folder, and a
// catalogue beside the folder.
struct Place {
    std::filesystem::path file;
    std::filesystem::path card;
    std::filesystem::path catalog;
    std::string models;
    // Whether the exports that are told the photo's kind are told it is a
    // RAW file (the descriptor and snapshot analyses).
    bool raw = true;
};

// Puts the stalling file into a new card folder of `folder`, `padding`
// bytes long when given (zeros LibRaw's loop never reaches, which give the
// budget more work to allow). The paths are canonical, as a descriptor's
// link names them.
Place placeStall(const std::filesystem::path& folder, std::uintmax_t padding,
                 const std::string& models);

// Puts `bytes` as `name` into a new card folder of `folder`, as placeStall
// does; a name ending in ".jpg" makes a JPEG place.
Place placeFile(const std::filesystem::path& folder, const std::string& name,
                const std::vector<std::uint8_t>& bytes, const std::string& models);

// The same with any `source` file, placed as P0001<its extension>.
Place placeFile(const std::filesystem::path& folder, const std::filesystem::path& source,
                std::uintmax_t padding, const std::string& models);

// What an export did: returned what it promises (a preview, a score, an
// analysis), failed with a message (for the catalogue steps: the error
// stored for the photo), or stopped.
struct Outcome {
    Outcome() = default;
    Outcome(bool produced, bool stopped, std::string message)
        : produced(produced), stopped(stopped), message(std::move(message)) {}

    bool produced = false;
    bool stopped = false;
    std::string message;
    // The catalogue steps: why the RAW clipping figures are missing, and
    // whether the catalogue holds them.
    std::string rawError;
    bool rawFigures = false;
};

// Hands the request's cancel from the thread that calls the export to the
// thread that stops it. The call takes its cancel back (disarm) before its
// request goes, so a stop that comes after the call returned does nothing;
// the exports without a request never arm it.
class Stopper {
public:
    void arm(std::function<void()> cancel) {
        const std::lock_guard lock(mutex_);
        cancel_ = std::move(cancel);
        armed_ = true;
        changed_.notify_all();
    }
    void disarm() {
        const std::lock_guard lock(mutex_);
        cancel_ = nullptr;
        disarmed_ = true;
        changed_.notify_all();
    }
    // Waits until the call armed the stopper, or took it back unarmed.
    void awaitArmed() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return armed_ || disarmed_; });
    }
    // Cancels the call's request while the call still holds it.
    void stop() {
        const std::lock_guard lock(mutex_);
        if (cancel_) {
            cancel_();
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::function<void()> cancel_;
    bool armed_ = false;
    bool disarmed_ = false;
};

struct Export {
    const char* name;
    std::function<Outcome(const Place&, Stopper&)> call;
    // Whether the export takes a stop request.
    bool stoppable;
    // The message a failure gives: the file's path follows the budget's
    // failure; the exports without messages fail with none.
    enum class Message { NamesTheFile, None, Any } message;
    // Whether the export reads the whole file before LibRaw opens it.
    bool readsTheFileFirst = false;
};

std::span<const Export> stallingRawExports();

// What a stopped call did, and how long it took to return after the stop.
struct StoppedCall {
    Outcome outcome;
    std::chrono::steady_clock::duration afterStop{};
};

// Runs `call` on `place` on a thread of its own and stops it in LibRaw's
// loop: a tenth of a second after it armed its stop, and as long again as a
// snapshot of the file takes here when the export reads the whole file
// first. REQUIRES: the export takes a stop request; the file is padded far
// enough that the budget's work takes longer than that.
StoppedCall stopDuring(const Export& call, const Place& place);

} // namespace zorvik::test::e2e
