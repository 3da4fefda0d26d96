#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <span>
#include <string>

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
};

// Puts the stalling file into a new card folder of `folder`, `padding`
// bytes long when given (zeros LibRaw's loop never reaches, which give the
// budget more work to allow). The paths are canonical, as a descriptor's
// link names them.
Place placeStall(const std::filesystem::path& folder, std::uintmax_t padding,
                 const std::string& models);

// The same with any `source` file, placed as P0001<its extension>.
Place placeFile(const std::filesystem::path& folder, const std::filesystem::path& source,
                std::uintmax_t padding, const std::string& models);

// What an export did: returned what it promises (a preview, a score, an
// analysis), failed with a message (for the catalogue steps: the error
// stored for the photo), or stopped.
struct Outcome {
    bool produced = false;
    bool stopped = false;
    std::string message;
};

// Hands the request's cancel from the thread that calls the export to the
// thread that stops it. The exports without a request never arm it.
class Stopper {
public:
    void arm(std::function<void()> cancel) { cancel_.set_value(std::move(cancel)); }
    std::function<void()> await() { return cancel_.get_future().get(); }

private:
    std::promise<std::function<void()>> cancel_;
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
