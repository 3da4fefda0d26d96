#include "tests/bridge/e2e/analysis/StallingRawCalls.h"

#include "Bridge/ZorvikBridge.h"
#include "native/index/catalog/catalog.h"
#include "tests/bridge/e2e/analysis/AnalysisFixtures.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <thread>

namespace zorvik::test::e2e {

namespace fs = std::filesystem;

namespace {

using ScanRequest = std::unique_ptr<ZorvikScanRequest, decltype(&zorvik_scan_request_free)>;
using Reply = std::unique_ptr<char, decltype(&zorvik_free)>;

ScanRequest scanRequest(Stopper& stopper) {
    ScanRequest request(zorvik_scan_request_create(), &zorvik_scan_request_free);
    stopper.arm([raw = request.get()] { zorvik_scan_request_cancel(raw); });
    return request;
}

RequestHandle focusRequest(Stopper& stopper) {
    RequestHandle request = newRequest();
    stopper.arm([raw = request.get()] { zorvik_focus_request_cancel(raw); });
    return request;
}

std::string storedError(const Place& place) {
    auto catalog = Catalog::open(place.catalog.string());
    if (!catalog.ok()) {
        return "catalogue: " + catalog.error();
    }
    auto record = catalog->getPhoto(place.file.string());
    return record.ok() && record->has_value() ? (*record)->analysisError : "no row";
}

// An open descriptor of the file for one call.
struct Descriptor {
    explicit Descriptor(const fs::path& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~Descriptor() { ::close(fd); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int fd;
};

// A snapshot of the file, made under `request` as the program makes it.
SnapshotHandle snapshot(const Place& place, const ZorvikFocusRequest* request) {
    const Descriptor file(place.file);
    return SnapshotHandle(zorvik_source_snapshot_create(file.fd, request, nullptr));
}

// `analysis` runs the export with the error out-parameter it is given.
Outcome focusFace(const std::function<ZorvikFocusFaceAnalysis*(char**)>& analysis) {
    char* error = nullptr;
    const AnalysisHandle owned(analysis(&error));
    const std::string message = takeMessage(error);
    return Outcome{owned != nullptr, owned == nullptr && message.empty(), message};
}

// The snapshot is made before the request is handed out, so a stop always
// meets the score itself.
Outcome clarity(const Place& place, std::uint32_t raw, Stopper& stopper) {
    const auto frozen = snapshot(place, nullptr);
    const auto request = focusRequest(stopper);
    double score = -1;
    char* error = nullptr;
    const bool scored = zorvik_clarity_score_snapshot(frozen.get(), raw, place.models.c_str(),
                                                      request.get(), &score, &error);
    const std::string message = takeMessage(error);
    return Outcome{scored, !scored && message.empty(), message};
}

// Made on first use: the benchmark registers its cases from the table while
// the program's statics are still being made.
std::span<const Export> exportTable() {
    static const Export exports[] = {
        {"scan",
         [](const Place& place, Stopper& stopper) {
             const auto request = scanRequest(stopper);
             const Reply reply(zorvik_scan_request_json(place.card.c_str(), place.catalog.c_str(),
                                                        request.get(), nullptr, 0),
                               &zorvik_free);
             const std::string text = reply ? reply.get() : "";
             if (text.find(R"("cancelled":true)") != std::string::npos) {
                 return Outcome{false, true, {}};
             }
             return Outcome{text.find(R"("analyzed":1)") != std::string::npos, false,
                            storedError(place)};
         },
         true, Export::Message::NamesTheFile},
        {"catalogue analysis: prepare, compute, commit",
         [](const Place& place, Stopper& stopper) {
             const auto request = scanRequest(stopper);
             char* error = nullptr;
             const std::unique_ptr<ZorvikCatalogAnalysis, decltype(&zorvik_catalog_analysis_free)>
                 analysis(zorvik_catalog_analysis_prepare(place.file.c_str(), place.catalog.c_str(),
                                                          &error),
                          &zorvik_catalog_analysis_free);
             if (!analysis) {
                 return Outcome{false, false, takeMessage(error)};
             }
             if (!zorvik_catalog_analysis_compute(analysis.get(), request.get())) {
                 return Outcome{false, true, {}};
             }
             const Reply committed(
                 zorvik_catalog_analysis_commit_json(analysis.get(), place.catalog.c_str()),
                 &zorvik_free);
             const std::string text = committed ? committed.get() : "";
             return Outcome{text.find(R"("analyzed":1)") != std::string::npos, false,
                            storedError(place)};
         },
         true, Export::Message::NamesTheFile},
        {"preview by path",
         [](const Place& place, Stopper&) {
             std::size_t length = 0;
             const Reply preview(
                 reinterpret_cast<char*>(zorvik_preview(place.file.c_str(), &length)),
                 &zorvik_free);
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
             const Reply display(reinterpret_cast<char*>(zorvik_raw_display(
                                     place.file.c_str(), &width, &height, &length)),
                                 &zorvik_free);
             return Outcome{display != nullptr || length != 0, false, {}};
         },
         false, Export::Message::None},
        {"RAW display by descriptor",
         [](const Place& place, Stopper&) {
             const Descriptor file(place.file);
             std::uint32_t width = 0, height = 0;
             std::size_t length = 0;
             const Reply display(
                 reinterpret_cast<char*>(zorvik_raw_display_fd(file.fd, &width, &height, &length)),
                 &zorvik_free);
             return Outcome{display != nullptr || length != 0, false, {}};
         },
         false, Export::Message::None},
        {"RAW display of a snapshot",
         [](const Place& place, Stopper&) {
             const auto frozen = snapshot(place, nullptr);
             std::uint32_t width = 0, height = 0;
             std::size_t length = 0;
             const Reply display(reinterpret_cast<char*>(zorvik_raw_display_snapshot(
                                     frozen.get(), &width, &height, &length)),
                                 &zorvik_free);
             return Outcome{display != nullptr || length != 0, false, {}};
         },
         false, Export::Message::None},
        {"orientation by descriptor",
         [](const Place& place, Stopper&) {
             const Descriptor file(place.file);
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
                 return zorvik_focus_face_analyze_fd(file.fd, 1, place.models.c_str(),
                                                     request.get(), error);
             });
         },
         true, Export::Message::NamesTheFile, true},
        {"focus and face analysis of a snapshot",
         [](const Place& place, Stopper& stopper) {
             const auto frozen = snapshot(place, nullptr);
             const auto request = focusRequest(stopper);
             return focusFace([&](char** error) {
                 return zorvik_focus_face_analyze_snapshot(frozen.get(), 1, place.models.c_str(),
                                                           request.get(), error);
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
    place.card = fs::canonical(folder / "card");
    place.file = place.card / ("P0001" + source.extension().string());
    fs::copy_file(source, place.file, fs::copy_options::overwrite_existing);
    if (padding != 0) {
        fs::resize_file(place.file, padding);
    }
    place.catalog = fs::canonical(folder) / "catalog.sqlite";
    place.models = models;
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
        snapshot(place, nullptr);
        delay += Clock::now() - readStart;
    }
    Stopper stopper;
    StoppedCall stopped;
    Clock::time_point returned;
    std::thread caller([&] {
        stopped.outcome = call.call(place, stopper);
        returned = Clock::now();
    });
    const auto cancel = stopper.await();
    std::this_thread::sleep_for(delay);
    const auto stoppedAt = Clock::now();
    cancel();
    caller.join();
    stopped.afterStop = returned - stoppedAt;
    return stopped;
}

} // namespace zorvik::test::e2e
