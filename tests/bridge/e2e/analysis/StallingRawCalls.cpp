/*
 * Runs the bridge's exports on a photo placed in a folder and measures how soon a call returns
 * once it is told to stop. A table wraps the exports in one common shape: a function that takes
 * the place and a stopper and reduces the result to an outcome of success, stopped or message.
 * Entries whose export accepts a request arm the stopper with that request's cancel before they
 * make the call. The stop itself comes from a second thread, which waits for the arming, sleeps
 * until the call should be well under way, cancels and joins.
 */
#include "tests/bridge/e2e/analysis/StallingRawCalls.h"

#include "Bridge/ZorvikBridge.h"
#include "native/index/catalog/catalog.h"
#include "tests/bridge/e2e/analysis/AnalysisFixtures.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>

namespace zorvik::test::e2e {

namespace fs = std::filesystem;

namespace {

using ScanRequest = std::unique_ptr<ZorvikScanRequest, decltype(&zorvik_scan_request_free)>;
using Reply = std::unique_ptr<char, decltype(&zorvik_free)>;

// A request whose cancel the stopper holds while it lives.
template <typename Handle>
class Armed {
public:
    // Takes over the request but only refers to the stopper, which must therefore outlive this
    // object.
    Armed(Handle request, Stopper& stopper) : request_(std::move(request)), stopper_(stopper) {}
    Armed(const Armed&) = delete;
    Armed& operator=(const Armed&) = delete;
    // The destructor's body runs before the members are destroyed, so the stopper lets go of the
    // cancel before the request it points to is freed.
    ~Armed() { stopper_.disarm(); }
    auto get() const { return request_.get(); }

private:
    Handle request_;
    Stopper& stopper_;
};

Armed<ScanRequest> scanRequest(Stopper& stopper) {
    ScanRequest request(zorvik_scan_request_create(), &zorvik_scan_request_free);
    // Moving the unique_ptr leaves the request at the same address, so `raw` stays valid in the
    // object returned. Arming comes before the export is called, so a stop can be delivered from
    // here on.
    stopper.arm([raw = request.get()] { zorvik_scan_request_cancel(raw); });
    // Built in place from the braces: Armed can be neither copied nor moved, since a second owner
    // would disarm the stopper twice.
    return {std::move(request), stopper};
}

Armed<RequestHandle> focusRequest(Stopper& stopper) {
    RequestHandle request = newRequest();
    stopper.arm([raw = request.get()] { zorvik_focus_request_cancel(raw); });
    return {std::move(request), stopper};
}

// What the catalogue holds of the photo after a catalogue step that analysed
// it (`analysed`) or not.
Outcome stored(const Place& place, bool analysed) {
    // The flags are settled here; a catalogue that does not open or a missing row shows only in
    // the message.
    Outcome outcome{analysed, false, {}};
    auto catalog = Catalog::open(place.catalog.string());
    if (!catalog.ok()) {
        outcome.message = "catalogue: " + catalog.error();
        return outcome;
    }
    // The row is looked up by the photo's full path, so `place.file` must be spelled as the
    // catalogue step recorded it.
    auto record = catalog->getPhoto(place.file.string());
    if (!record.ok() || !record->has_value()) {
        outcome.message = "no row";
        return outcome;
    }
    outcome.message = (*record)->analysisError;
    outcome.rawError = (*record)->rawExposureError;
    outcome.rawFigures = (*record)->rawExposure.has_value();
    return outcome;
}

// An open descriptor of the file for one call.
struct Descriptor {
    // A fresh open for each call starts at offset 0 and shares its file position with no other
    // call.
    explicit Descriptor(const fs::path& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~Descriptor() { ::close(fd); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int fd;
};

// A snapshot of the file, made under `request` as the program makes it.
SnapshotHandle snapshot(const Place& place, const ZorvikFocusRequest* request) {
    // The descriptor is closed when this function returns, so callers go on with the snapshot
    // alone.
    const Descriptor file(place.file);
    return SnapshotHandle(zorvik_source_snapshot_create(file.fd, request, nullptr));
}

// `analysis` runs the export with the error out-parameter it is given.
Outcome focusFace(const std::function<ZorvikFocusFaceAnalysis*(char**)>& analysis) {
    char* error = nullptr;
    // The export must run before the message is taken, since it is the export that fills `error`.
    const AnalysisHandle owned(analysis(&error));
    const std::string message = takeMessage(error);
    // No analysis and no message means the call was stopped; no analysis with a message means it
    // failed.
    return Outcome{owned != nullptr, owned == nullptr && message.empty(), message};
}

// The snapshot is made before the request is handed out, so a stop always
// meets the score itself.
Outcome clarity(const Place& place, std::uint32_t raw, Stopper& stopper) {
    const auto frozen = snapshot(place, nullptr);
    const auto request = focusRequest(stopper);
    // Only whether a score was made is reported, not its value.
    double score = -1;
    char* error = nullptr;
    const bool scored = zorvik_clarity_score_snapshot(frozen.get(), raw, place.models.c_str(),
                                                      request.get(), &score, &error);
    const std::string message = takeMessage(error);
    // Read as in focusFace(): a failure without a message counts as a stop.
    return Outcome{scored, !scored && message.empty(), message};
}

// Made on first use: the benchmark registers its cases from the table while
// the program's statics are still being made.
std::span<const Export> exportTable() {
    // Static, so that the span returned stays valid after the function ends.
    static const Export exports[] = {
        {"scan",
         [](const Place& place, Stopper& stopper) {
             const auto request = scanRequest(stopper);
             const Reply reply(zorvik_scan_request_json(place.card.c_str(), place.catalog.c_str(),
                                                        request.get(), nullptr, 0),
                               &zorvik_free);
             // A null reply becomes empty text, which matches neither search below and is reported
             // as not analysed.
             const std::string text = reply ? reply.get() : "";
             // Checked before the catalogue is read, because a cancelled scan need not have left a
             // row.
             if (text.find(R"("cancelled":true)") != std::string::npos) {
                 return Outcome{false, true, {}};
             }
             // The card holds the one photo placed on it, so a count of 1 means that this photo
             // was analysed. The search is for exact text and relies on there being no space after
             // the colon.
             return stored(place, text.find(R"("analyzed":1)") != std::string::npos);
         },
         true, Export::Message::NamesTheFile},
        {"catalogue analysis: prepare, compute, commit",
         [](const Place& place, Stopper& stopper) {
             // Armed before prepare, although of the three steps only compute is given the request
             // and can be reached by a stop.
             const auto request = scanRequest(stopper);
             char* error = nullptr;
             const std::unique_ptr<ZorvikCatalogAnalysis, decltype(&zorvik_catalog_analysis_free)>
                 analysis(zorvik_catalog_analysis_prepare(place.file.c_str(), place.catalog.c_str(),
                                                          &error),
                          &zorvik_catalog_analysis_free);
             if (!analysis) {
                 // A failed prepare is reported as a failure with its message, not as a stop.
                 return Outcome{false, false, takeMessage(error)};
             }
             // False from compute is taken as a stop, and nothing is then committed.
             if (!zorvik_catalog_analysis_compute(analysis.get(), request.get())) {
                 return Outcome{false, true, {}};
             }
             const Reply committed(
                 zorvik_catalog_analysis_commit_json(analysis.get(), place.catalog.c_str()),
                 &zorvik_free);
             const std::string text = committed ? committed.get() : "";
             // The commit's reply tells whether the photo was analysed; its errors and RAW figures
             // are read back from the catalogue.
             return stored(place, text.find(R"("analyzed":1)") != std::string::npos);
         },
         true, Export::Message::NamesTheFile},
        {"preview by path",
         [](const Place& place, Stopper&) {
             std::size_t length = 0;
             // The cast lets the bytes share the Reply type, which hands them to zorvik_free.
             const Reply preview(
                 reinterpret_cast<char*>(zorvik_preview(place.file.c_str(), &length)),
                 &zorvik_free);
             // A buffer or a non-zero length counts as output, so a call passes as having given
             // nothing only when it leaves both empty. The other preview and RAW display entries
             // follow the same rule.
             return Outcome{preview != nullptr || length != 0, false, {}};
         },
         false, Export::Message::None},
        {"preview by descriptor",
         [](const Place& place, Stopper&) {
             const Descriptor file(place.file);
             std::size_t length = 0;
             const Reply preview(reinterpret_cast<char*>(zorvik_preview_fd(file.fd, &length)),
                                 &zorvik_free);
             return Outcome{preview != nullptr || length != 0, false, {}};
         },
         false, Export::Message::None},
        {"preview of a snapshot",
         [](const Place& place, Stopper&) {
             const auto frozen = snapshot(place, nullptr);
             std::size_t length = 0;
             const Reply preview(
                 reinterpret_cast<char*>(zorvik_preview_snapshot(frozen.get(), &length)),
                 &zorvik_free);
             return Outcome{preview != nullptr || length != 0, false, {}};
         },
         false, Export::Message::None},
        {"RAW display by path",
         [](const Place& place, Stopper&) {
             std::uint32_t width = 0, height = 0;
             std::size_t length = 0;
             char* error = nullptr;
             const Reply display(reinterpret_cast<char*>(zorvik_raw_display_v2(
                                     place.file.c_str(), &width, &height, &length, &error)),
                                 &zorvik_free);
             // The width and height are required by the export but are not part of the outcome.
             return Outcome{display != nullptr || length != 0, false, takeMessage(error)};
         },
         false, Export::Message::Any},
        {"RAW display by descriptor",
         [](const Place& place, Stopper&) {
             const Descriptor file(place.file);
             std::uint32_t width = 0, height = 0;
             std::size_t length = 0;
             char* error = nullptr;
             const Reply display(reinterpret_cast<char*>(zorvik_raw_display_fd_v2(
                                     file.fd, &width, &height, &length, &error)),
                                 &zorvik_free);
             return Outcome{display != nullptr || length != 0, false, takeMessage(error)};
         },
         false, Export::Message::Any},
        {"RAW display of a snapshot",
         [](const Place& place, Stopper&) {
             const auto frozen = snapshot(place, nullptr);
             std::uint32_t width = 0, height = 0;
             std::size_t length = 0;
             char* error = nullptr;
             const Reply display(reinterpret_cast<char*>(zorvik_raw_display_snapshot_v2(
                                     frozen.get(), &width, &height, &length, &error)),
                                 &zorvik_free);
             return Outcome{display != nullptr || length != 0, false, takeMessage(error)};
         },
         false, Export::Message::Any},
        {"orientation by descriptor",
         [](const Place& place, Stopper&) {
             const Descriptor file(place.file);
             // An orientation of 0 counts as none found.
             return Outcome{zorvik_raw_orientation_fd(file.fd) != 0, false, {}};
         },
         false, Export::Message::None},
        {"orientation of a snapshot",
         [](const Place& place, Stopper&) {
             const auto frozen = snapshot(place, nullptr);
             return Outcome{zorvik_raw_orientation_snapshot(frozen.get()) != 0, false, {}};
         },
         false, Export::Message::None},
        // The camera's focus point is read first of the focus and face analysis.
        {"focus and face analysis by path",
         [](const Place& place, Stopper& stopper) {
             // Declared outside the lambda, so the request stays armed until focusFace() has taken
             // the result and the message.
             const auto request = focusRequest(stopper);
             return focusFace([&](char** error) {
                 return zorvik_focus_face_analyze(place.file.c_str(), place.models.c_str(),
                                                  request.get(), error);
             });
         },
         true, Export::Message::NamesTheFile, true},
        {"focus and face analysis by descriptor",
         [](const Place& place, Stopper& stopper) {
             const auto request = focusRequest(stopper);
             const Descriptor file(place.file);
             return focusFace([&](char** error) {
                 // Unlike the path export, this one is told whether the file is a RAW, from
                 // `place.raw`.
                 return zorvik_focus_face_analyze_fd(file.fd, place.raw ? 1 : 0,
                                                     place.models.c_str(), request.get(), error);
             });
         },
         true, Export::Message::NamesTheFile, true},
        {"focus and face analysis of a snapshot",
         [](const Place& place, Stopper& stopper) {
             // Made before the request is armed, so the reading of the file is over when the wait
             // for the stop begins.
             const auto frozen = snapshot(place, nullptr);
             const auto request = focusRequest(stopper);
             return focusFace([&](char** error) {
                 return zorvik_focus_face_analyze_snapshot(
                     frozen.get(), place.raw ? 1 : 0, place.models.c_str(), request.get(), error);
             });
         },
         true, Export::Message::NamesTheFile},
        {"clarity score of a RAW snapshot",
         [](const Place& place, Stopper& stopper) { return clarity(place, 1, stopper); }, true,
         Export::Message::NamesTheFile},
        // Taken for a JPEG, the bytes fail at once in the JPEG decoder, whose
        // messages name no file.
        {"clarity score of the snapshot taken for a JPEG",
         [](const Place& place, Stopper& stopper) { return clarity(place, 0, stopper); }, false,
         Export::Message::Any},
    };
    return exports;
}

} // namespace

fs::path stallFixture() {
    // The environment variable takes precedence over the path compiled in.
    const char* fromTest = std::getenv("ZORVIK_SOURCE_DIR");
    const fs::path repository =
        fromTest != nullptr ? fs::path(fromTest) : fs::path(ZORVIK_REPOSITORY);
    return repository / "fuzz/corpus/WholeAnalysisFuzzer/raw-probe-stall.ARW";
}

Place placeStall(const fs::path& folder, std::uintmax_t padding, const std::string& models) {
    return placeFile(folder, stallFixture(), padding, models);
}

Place placeFile(const fs::path& folder, const fs::path& source, std::uintmax_t padding,
                const std::string& models) {
    Place place;
    fs::create_directories(folder / "card");
    // canonical() throws on a path that does not exist, so the folder is created first. The
    // resolved path also becomes part of the key under which stored() looks for the row.
    place.card = fs::canonical(folder / "card");
    // Keeps the source's extension: the stall fixture becomes P0001.ARW.
    place.file = place.card / ("P0001" + source.extension().string());
    fs::copy_file(source, place.file, fs::copy_options::overwrite_existing);
    // `padding` is the file's total size, not an amount added. A larger size extends the file with
    // zero bytes, a smaller one would cut it, and 0 leaves it as copied.
    if (padding != 0) {
        fs::resize_file(place.file, padding);
    }
    // Only the folder is resolved, as the catalogue may not exist yet. It lies beside the card, so
    // a scan of the card does not come across it.
    place.catalog = fs::canonical(folder) / "catalog.sqlite";
    place.models = models;
    return place;
}

Place placeFile(const fs::path& folder, const std::string& name,
                const std::vector<std::uint8_t>& bytes, const std::string& models) {
    Place place;
    fs::create_directories(folder / "card");
    place.card = fs::canonical(folder / "card");
    place.file = place.card / name;
    // The temporary stream closes the file at the end of this statement, so the bytes are on hand
    // for whichever call comes next.
    std::ofstream(place.file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    place.catalog = fs::canonical(folder) / "catalog.sqlite";
    place.models = models;
    // Anything not ending in exactly ".jpg" counts as RAW; the comparison is case-sensitive, so
    // "a.JPG" does too.
    place.raw = !name.ends_with(".jpg");
    return place;
}

std::span<const Export> stallingRawExports() {
    return exportTable();
}

StoppedCall stopDuring(const Export& call, const Place& place) {
    using Clock = std::chrono::steady_clock;
    // LibRaw starts at once, or after the export's read of the whole file,
    // which takes about as long as a snapshot of it takes here (a stop that
    // still meets the read is a stop all the same).
    auto delay = Clock::duration(std::chrono::milliseconds(100));
    if (call.readsTheFileFirst) {
        const auto readStart = Clock::now();
        // The snapshot is dropped at once; only the time it takes matters. A read of 300 ms makes
        // the delay 400 ms.
        snapshot(place, nullptr);
        delay += Clock::now() - readStart;
    }
    // Declared before the thread that uses it and still alive at the join, as are the outcome and
    // the time of return.
    Stopper stopper;
    StoppedCall stopped;
    Clock::time_point returned;
    // An exception leaving this thread would end the program, so the entries report failures
    // through their outcome.
    std::thread caller([&] {
        stopped.outcome = call.call(place, stopper);
        // Taken before the disarm, so that time spent in the stopper is not counted against the
        // call.
        returned = Clock::now();
        // Entries that ignore their stopper never arm it; for them this is the only call this
        // thread makes on it.
        stopper.disarm();
    });
    // The delay runs from the arming, so set-up done before it, such as making a snapshot, does
    // not shorten the wait.
    stopper.awaitArmed();
    std::this_thread::sleep_for(delay);
    // Taken before stop(), so the time the cancel itself needs counts towards the result.
    const auto stoppedAt = Clock::now();
    stopper.stop();
    // The join also makes the outcome and `returned`, written by the other thread, ready to be
    // read here.
    caller.join();
    // A call that returned before the stop returned at once after it.
    stopped.afterStop = std::max(returned - stoppedAt, Clock::duration::zero());
    return stopped;
}

} // namespace zorvik::test::e2e
