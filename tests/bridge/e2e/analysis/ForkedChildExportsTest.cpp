// A host that forks after calls of the library (a process pool, a server
// forking per request, a test runner forking per test): in the child every
// export works and takes its stop, whatever the parent's other threads were
// doing at the fork, and the parent's calls work on.
#include "Bridge/ZorvikBridge.h"
#include "native/core/jpeg/decode_memory_budget.h"
#include "native/optical/optical_state.h"
#include "tests/bridge/e2e/analysis/AnalysisFixtures.h"
#include "tests/bridge/e2e/analysis/StallingRawCalls.h"
#include "tests/support/RawFixtures.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zorvik::test::e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Text = std::unique_ptr<char, decltype(&zorvik_free)>;

// The photos the calls read: the portrait as a JPEG, a small DNG (named as
// a NEF file, which LibRaw reads all the same) with a preview, in one card
// folder.
struct Scene {
    fs::path folder;
    fs::path card;
    fs::path jpeg;
    fs::path dng;
    std::string models;
};

Scene makeScene(const fs::path& folder) {
    Scene scene;
    scene.folder = fs::canonical(folder);
    scene.card = scene.folder / "card";
    fs::create_directories(scene.card);
    scene.jpeg = scene.card / "P0001.jpg";
    scene.dng = scene.card / "P0002.NEF";
    const auto write = [](const fs::path& path, const std::vector<std::uint8_t>& bytes) {
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    };
    write(scene.jpeg, astronautJpeg());
    DngOptions dng;
    dng.preview = testJpeg(96, 64, 5);
    write(scene.dng, makeSyntheticDng(dng));
    scene.models = modelDirectory();
    return scene;
}

// A catalogue of its own for each process and round, so that every scan
// analyses the photos.
fs::path freshCatalog(const Scene& scene) {
    static std::atomic<int> round{0};
    return scene.folder /
           ("catalog-" + std::to_string(::getpid()) + "-" + std::to_string(++round) + ".sqlite");
}

std::string taken(char* error) {
    return error != nullptr ? takeMessage(error) : std::string("no message");
}

// One call of each kind of export: "" when it did what it promises, else
// what went wrong.
struct Call {
    const char* name;
    std::function<std::string(const Scene&)> run;
};

const std::vector<Call>& calls() {
    static const std::vector<Call> table = {
        {"focus and face analysis",
         [](const Scene& s) -> std::string {
             const RequestHandle request = newRequest();
             char* error = nullptr;
             const AnalysisHandle analysis(zorvik_focus_face_analyze(
                 s.jpeg.c_str(), s.models.c_str(), request.get(), &error));
             return analysis != nullptr ? "" : taken(error);
         }},
        {"stopped focus and face analysis",
         [](const Scene& s) -> std::string {
             const RequestHandle request = newRequest();
             zorvik_focus_request_cancel(request.get());
             char* error = nullptr;
             const AnalysisHandle analysis(zorvik_focus_face_analyze(
                 s.jpeg.c_str(), s.models.c_str(), request.get(), &error));
             return analysis == nullptr && error == nullptr ? "" : "not stopped";
         }},
        {"clarity score",
         [](const Scene& s) -> std::string {
             const RequestHandle request = newRequest();
             const SnapshotHandle snapshot = snapshotOf(astronautJpeg(), s.folder, "clarity.jpg");
             double score = -1;
             char* error = nullptr;
             return zorvik_clarity_score_snapshot(snapshot.get(), 0, s.models.c_str(),
                                                  request.get(), &score, &error)
                        ? ""
                        : taken(error);
         }},
        {"RAW preview",
         [](const Scene& s) -> std::string {
             std::size_t length = 0;
             const Text preview(reinterpret_cast<char*>(zorvik_preview(s.dng.c_str(), &length)),
                                &zorvik_free);
             return preview != nullptr && length > 0 ? "" : "no preview";
         }},
        {"RAW display",
         [](const Scene& s) -> std::string {
             std::uint32_t width = 0, height = 0;
             std::size_t length = 0;
             char* error = nullptr;
             const Text display(reinterpret_cast<char*>(zorvik_raw_display_v2(
                                    s.dng.c_str(), &width, &height, &length, &error)),
                                &zorvik_free);
             return display != nullptr ? "" : taken(error);
         }},
        {"display histogram",
         [](const Scene&) -> std::string {
             const std::vector<std::uint8_t> pixels(16 * 16 * 4, 128);
             std::vector<std::uint64_t> bins(1024);
             char* error = nullptr;
             return zorvik_display_histogram(pixels.data(), pixels.size(), 16, 16, 64, nullptr,
                                             bins.data(), bins.size(), &error)
                        ? ""
                        : taken(error);
         }},
        {"catalogue analysis",
         [](const Scene& s) -> std::string {
             const fs::path catalog = freshCatalog(s);
             char* error = nullptr;
             ZorvikCatalogAnalysis* analysis =
                 zorvik_catalog_analysis_prepare(s.jpeg.c_str(), catalog.c_str(), &error);
             if (analysis == nullptr) {
                 return taken(error);
             }
             ZorvikScanRequest* request = zorvik_scan_request_create();
             const bool computed = zorvik_catalog_analysis_compute(analysis, request);
             const Text reply(zorvik_catalog_analysis_commit_json(analysis, catalog.c_str()),
                              &zorvik_free);
             zorvik_scan_request_free(request);
             zorvik_catalog_analysis_free(analysis);
             const std::string text = reply ? reply.get() : "";
             return computed && text.find("\"analyzed\":1") != std::string::npos ? "" : text;
         }},
        {"scan, catalogue and clustering",
         [](const Scene& s) -> std::string {
             const fs::path catalog = freshCatalog(s);
             ZorvikScanRequest* request = zorvik_scan_request_create();
             const Text scan(
                 zorvik_scan_request_json(s.card.c_str(), catalog.c_str(), request, nullptr, 0),
                 &zorvik_free);
             zorvik_scan_request_free(request);
             const std::string scanned = scan ? scan.get() : "";
             if (scanned.find("\"analyzed\":2") == std::string::npos) {
                 return "scan: " + scanned;
             }
             const Text rows(zorvik_catalog_json(catalog.c_str()), &zorvik_free);
             if (rows == nullptr ||
                 std::string(rows.get()).find("\"total\":2") == std::string::npos) {
                 return "catalogue: " + std::string(rows ? rows.get() : "");
             }
             const Text clusters(zorvik_cluster_json(catalog.c_str()), &zorvik_free);
             const std::string grouped = clusters ? clusters.get() : "";
             return grouped.find("\"photos\":2") != std::string::npos ? "" : "clusters: " + grouped;
         }},
        {"stopped scan",
         [](const Scene& s) -> std::string {
             const fs::path catalog = freshCatalog(s);
             ZorvikScanRequest* request = zorvik_scan_request_create();
             zorvik_scan_request_cancel(request);
             const Text scan(
                 zorvik_scan_request_json(s.card.c_str(), catalog.c_str(), request, nullptr, 0),
                 &zorvik_free);
             zorvik_scan_request_free(request);
             const std::string scanned = scan ? scan.get() : "";
             return scanned.find("\"cancelled\":true") != std::string::npos ? "" : scanned;
         }},
    };
    return table;
}

// Every call here; "" when all worked, else the first that did not.
std::string callEach(const Scene& scene) {
    for (const Call& call : calls()) {
        if (const std::string wrong = call.run(scene); !wrong.empty()) {
            return std::string(call.name) + ": " + wrong;
        }
    }
    return "";
}

// A child forked now, telling its parent its steps as bytes through a pipe.
struct ForkedChild {
    pid_t pid = -1;
    // The pipe's end the parent reads.
    int words = -1;
    // Why there is no child: "no pipe" or "no fork"; "" once it runs.
    std::string failure;
};

// Forks a child that runs `body` with the pipe's end it writes; `body` ends
// the child (exit or _exit) and never returns.
template <class Body>
ForkedChild forkTelling(Body&& body) {
    ForkedChild forked;
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) {
        forked.failure = "no pipe";
        return forked;
    }
    std::fflush(nullptr);
    forked.pid = ::fork();
    if (forked.pid < 0) {
        forked.failure = "no fork";
        return forked;
    }
    if (forked.pid == 0) {
        ::close(pipe[0]);
        body(pipe[1]);
        ::_exit(127);
    }
    ::close(pipe[1]);
    forked.words = pipe[0];
    return forked;
}

enum class Heard { Byte, Ended, Nothing };

// The child's next byte, read by `deadline`: Ended when its pipe ended
// first, Nothing when no byte came by then.
Heard hearByte(const ForkedChild& child, Clock::time_point deadline, unsigned char& byte) {
    pollfd ready{child.words, POLLIN, 0};
    int polled = 0;
    do {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        polled = left.count() > 0 ? ::poll(&ready, 1, static_cast<int>(left.count())) : 0;
    } while (polled < 0 && errno == EINTR);
    if (polled <= 0) {
        return Heard::Nothing;
    }
    return ::read(child.words, &byte, 1) == 1 ? Heard::Byte : Heard::Ended;
}

// Closes the pipe and reaps the child, killed first when `kill`; its status.
int reap(const ForkedChild& child, bool kill) {
    if (kill) {
        ::kill(child.pid, SIGKILL);
    }
    ::close(child.words);
    int status = 0;
    while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// What a forked child made of the calls: "" when every call worked and it
// ended at once, else which call failed or hung (the child is then killed).
// `first` runs in the child before the calls.
std::string forkAndCallEach(const Scene& scene, void (*first)() = nullptr) {
    // Each call may load the models or start a RAW worker on a loaded
    // machine; a child that waits for the parent's threads never returns.
    constexpr auto kCallLimit = std::chrono::seconds(60);
    // Process exit used to wait 10 s for the parent's calls in flight.
    constexpr auto kExitLimit = std::chrono::seconds(8);
    // The child tells each step it starts as one byte: the call's index,
    // then 255 as it exits. Exit status 0: every call worked.
    const ForkedChild child = forkTelling([&scene, first](int words) {
        if (first != nullptr) {
            first();
        }
        for (std::size_t index = 0; index < calls().size(); ++index) {
            const auto step = static_cast<unsigned char>(index);
            if (::write(words, &step, 1) != 1 || !calls()[index].run(scene).empty()) {
                ::_exit(static_cast<int>(10 + index));
            }
        }
        const unsigned char exiting = 255;
        const bool told = ::write(words, &exiting, 1) == 1;
        std::exit(told ? 0 : 1);
    });
    if (!child.failure.empty()) {
        return child.failure;
    }
    std::string step = "starting";
    auto deadline = Clock::now() + kCallLimit;
    std::string outcome;
    while (true) {
        unsigned char next = 0;
        const Heard heard = hearByte(child, deadline, next);
        if (heard == Heard::Nothing) {
            outcome = "hung in " + step;
            break;
        }
        if (heard == Heard::Ended) {
            break; // The child ended.
        }
        step = next == 255 ? std::string("exit") : std::string(calls().at(next).name);
        deadline = Clock::now() + (next == 255 ? kExitLimit : kCallLimit);
    }
    const int status = reap(child, !outcome.empty());
    if (!outcome.empty()) {
        return outcome;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        return "";
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) >= 10 &&
        static_cast<std::size_t>(WEXITSTATUS(status) - 10) < calls().size()) {
        return std::string("failed: ") + calls()[WEXITSTATUS(status) - 10].name;
    }
    return "ended with status " + std::to_string(status);
}

// This process's child processes (its RAW workers, once no forked child is
// left), each with its state letter.
std::vector<std::pair<pid_t, char>> children() {
    std::vector<std::pair<pid_t, char>> found;
    DIR* tasks = ::opendir("/proc/self/task");
    while (const dirent* task = ::readdir(tasks)) {
        if (task->d_name[0] == '.') {
            continue;
        }
        std::ifstream list(std::string("/proc/self/task/") + task->d_name + "/children");
        pid_t pid = 0;
        while (list >> pid) {
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string line;
            std::getline(stat, line);
            const auto close = line.rfind(')');
            found.emplace_back(
                pid, close != std::string::npos && close + 2 < line.size() ? line[close + 2] : '?');
        }
    }
    ::closedir(tasks);
    return found;
}

// Waits (up to a minute) until `ready` holds.
bool awaitState(const std::function<bool()>& ready) {
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (!ready()) {
        if (Clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::size_t leasedSlots() {
    std::size_t active = 0;
    zorvik_decoded_source_statistics(&active, nullptr, nullptr, nullptr, nullptr);
    return active;
}

// A latch the parent's holding threads wait on.
class Release {
public:
    void open() {
        {
            const std::lock_guard lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }
    void await() {
        std::unique_lock lock(mutex_);
        opened_.wait(lock, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

// After one call of each export, with nothing running, a forked child's
// calls of every export work, and the parent's after it.
TEST(ForkedChildExports, EveryExportWorksInAChildOfAnIdleParent) {
    const TempDirectory folder;
    const Scene scene = makeScene(folder.path());
    ASSERT_EQ(callEach(scene), "");
    EXPECT_EQ(forkAndCallEach(scene), "");
    EXPECT_EQ(callEach(scene), "");
}

// The threads of a test, let go of and joined however the test ends, also
// when a failed assertion returns from it early.
class JoinedThreads {
public:
    explicit JoinedThreads(std::function<void()> letGo) : letGo_(std::move(letGo)) {}
    JoinedThreads(const JoinedThreads&) = delete;
    JoinedThreads& operator=(const JoinedThreads&) = delete;
    ~JoinedThreads() { join(); }

    void start(std::function<void()> body) { threads_.emplace_back(std::move(body)); }
    void join() {
        if (letGo_) {
            std::exchange(letGo_, nullptr)();
        }
        for (std::thread& thread : threads_) {
            if (thread.joinable()) {
                thread.join();
            }
        }
    }

private:
    std::function<void()> letGo_;
    std::vector<std::thread> threads_;
};

// One family of catalogue exports: a call on `catalog` (made by the call
// when missing), "" when it did what it promises. The photos are those of
// `jpegCard`, a folder holding the portrait alone.
struct CatalogueFamily {
    const char* name;
    std::string (*call)(const fs::path& jpegCard, const fs::path& catalog);
};

std::string jsonCall(char* reply, const char* promised) {
    const Text text(reply, &zorvik_free);
    const std::string got = text ? text.get() : "no reply";
    return got.find(promised) != std::string::npos ? "" : got;
}

const CatalogueFamily kCatalogueFamilies[] = {
    {"catalogue read",
     [](const fs::path&, const fs::path& catalog) {
         return jsonCall(zorvik_catalog_json(catalog.c_str()), "\"total\":");
     }},
    {"scan",
     [](const fs::path& card, const fs::path& catalog) {
         ZorvikScanRequest* request = zorvik_scan_request_create();
         std::string outcome =
             jsonCall(zorvik_scan_request_json(card.c_str(), catalog.c_str(), request, nullptr, 0),
                      "\"discovered\":1,");
         zorvik_scan_request_free(request);
         return outcome;
     }},
    {"catalogue analysis",
     [](const fs::path& card, const fs::path& catalog) -> std::string {
         const fs::path photo = card / "P0001.jpg";
         char* error = nullptr;
         ZorvikCatalogAnalysis* analysis =
             zorvik_catalog_analysis_prepare(photo.c_str(), catalog.c_str(), &error);
         if (analysis == nullptr) {
             return taken(error);
         }
         ZorvikScanRequest* request = zorvik_scan_request_create();
         std::string outcome;
         if (zorvik_catalog_analysis_needed(analysis)) {
             outcome =
                 zorvik_catalog_analysis_compute(analysis, request)
                     ? jsonCall(zorvik_catalog_analysis_commit_json(analysis, catalog.c_str()),
                                "\"analyzed\":1")
                     : "not computed";
         }
         zorvik_scan_request_free(request);
         zorvik_catalog_analysis_free(analysis);
         return outcome;
     }},
    {"clustering",
     [](const fs::path&, const fs::path& catalog) {
         return jsonCall(zorvik_cluster_json(catalog.c_str()), "\"photos\":");
     }},
    {"photo removal",
     [](const fs::path& card, const fs::path& catalog) {
         const Text removed(zorvik_remove_photo(catalog.c_str(), (card / "P0001.jpg").c_str()),
                            &zorvik_free);
         return removed ? std::string(removed.get()) : std::string("no reply");
     }},
};

// What a child forked now made of `family`'s call and a read of the
// catalogue it made: "" when both worked within `limit`, else what went
// wrong (a child past the limit is killed).
std::string forkAndCallFamily(const CatalogueFamily& family, const fs::path& card,
                              const fs::path& catalog, std::chrono::seconds limit) {
    const ForkedChild child = forkTelling([&](int words) {
        const bool worked =
            family.call(card, catalog).empty() && kCatalogueFamilies[0].call(card, catalog).empty();
        const unsigned char done = worked ? 1 : 0;
        ::_exit(::write(words, &done, 1) == 1 ? 0 : 1);
    });
    if (!child.failure.empty()) {
        return child.failure;
    }
    unsigned char done = 0;
    const Heard heard = hearByte(child, Clock::now() + limit, done);
    reap(child, heard != Heard::Byte);
    if (heard != Heard::Byte) {
        return heard == Heard::Ended ? "ended without a word" : "hung";
    }
    return done == 1 ? "" : "failed";
}

// Forked while other threads of the parent are inside catalogue calls: the
// child's catalogue calls work. SQLite keeps process-wide mutexes (one taken
// by every allocation, one by every open and close of a database file); a
// child forked while a parent thread held one once waited for it for ever
// in its first catalogue call. Four parent threads keep calling one family
// of exports each row, each on a catalogue of its own, through ten forks a
// row: 50 forks.
TEST(ForkedChildExports, CatalogueCallsWorkInAChildForkedDuringCatalogueCalls) {
    const TempDirectory folder;
    const fs::path base = fs::canonical(folder.path());
    const fs::path card = base / "card";
    fs::create_directories(card);
    {
        const std::vector<std::uint8_t> bytes = astronautJpeg();
        std::ofstream(card / "P0001.jpg", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
    // A child's two calls take milliseconds; seconds on a loaded machine.
    constexpr auto kChildLimit = std::chrono::seconds(30);
    constexpr int kForks = 10;
    constexpr int kCallingThreads = 4;
    int catalogues = 0;
    for (const CatalogueFamily& family : kCatalogueFamilies) {
        SCOPED_TRACE(family.name);
        std::atomic<bool> stop{false};
        std::atomic<int> calls{0};
        std::vector<std::string> failures(kCallingThreads);
        JoinedThreads threads([&stop] { stop = true; });
        for (int thread = 0; thread < kCallingThreads; ++thread) {
            const fs::path catalog = base / ("parent-" + std::to_string(++catalogues) + ".sqlite");
            threads.start([&, catalog, thread] {
                // The catalogue holds the photo before the loop.
                failures[thread] = kCatalogueFamilies[1].call(card, catalog);
                while (!stop && failures[thread].empty()) {
                    failures[thread] = family.call(card, catalog);
                    ++calls;
                }
            });
        }
        ASSERT_TRUE(awaitState([&] { return calls.load() >= kCallingThreads; }));
        std::string outcome;
        int fork = 0;
        for (; fork < kForks && outcome.empty(); ++fork) {
            const fs::path catalog = base / ("child-" + std::to_string(++catalogues) + ".sqlite");
            outcome = forkAndCallFamily(family, card, catalog, kChildLimit);
        }
        threads.join();
        EXPECT_EQ(outcome, "") << "child " << fork << " of " << kForks;
        EXPECT_EQ(failures, std::vector<std::string>(kCallingThreads, ""));
    }
}

// The processor time (user and system, in clock ticks) a process has spent,
// and its state letter; '?' once it is gone.
struct ProcessTime {
    char state = '?';
    unsigned long long ticks = 0;
};

ProcessTime processTime(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos) {
        return {};
    }
    std::istringstream fields(line.substr(close + 2));
    ProcessTime time;
    std::string field;
    fields >> time.state;
    // utime and stime are the 14th and 15th fields; the state is the 3rd.
    for (int skipped = 4; skipped <= 13; ++skipped) {
        fields >> field;
    }
    unsigned long long user = 0, system = 0;
    fields >> user >> system;
    time.ticks = user + system;
    return time;
}

// The children of this process that run the stand-in RAW worker.
std::vector<pid_t> standInWorkers() {
    std::error_code failed;
    const fs::path standIn = fs::canonical(ZORVIK_LYING_RAW_WORKER, failed);
    std::vector<pid_t> found;
    for (const auto& [pid, state] : children()) {
        if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", failed) == standIn) {
            found.push_back(pid);
        }
    }
    return found;
}

// The RAW workers this process starts are stand-ins computing for ten
// minutes with a fifth of a processor before they answer (a worker of a
// heavily loaded machine developing a large photo), until the scope ends.
class ComputingStandInWorkers {
public:
    ComputingStandInWorkers() {
        for (std::size_t index = 0; index < kVariables.size(); ++index) {
            const char* value = std::getenv(kVariables[index]);
            saved()[index] = value != nullptr ? std::optional<std::string>(value) : std::nullopt;
        }
        ::setenv("ZORVIK_RAW_WORKER", ZORVIK_LYING_RAW_WORKER, 1);
        ::setenv("ZORVIK_LYING_WORKER", "computes-slowly", 1);
        ::setenv("ZORVIK_LYING_WORKER_DELAY_MS", "600000", 1);
    }
    ComputingStandInWorkers(const ComputingStandInWorkers&) = delete;
    ComputingStandInWorkers& operator=(const ComputingStandInWorkers&) = delete;
    ~ComputingStandInWorkers() { realWorkers(); }

    // The workers of before again (also in a forked child, before its
    // calls).
    static void realWorkers() {
        for (std::size_t index = 0; index < kVariables.size(); ++index) {
            if (const std::optional<std::string>& value = saved()[index]) {
                ::setenv(kVariables[index], value->c_str(), 1);
            } else {
                ::unsetenv(kVariables[index]);
            }
        }
    }

private:
    static constexpr std::array<const char*, 3> kVariables = {
        "ZORVIK_RAW_WORKER", "ZORVIK_LYING_WORKER", "ZORVIK_LYING_WORKER_DELAY_MS"};
    static std::array<std::optional<std::string>, 3>& saved() {
        static std::array<std::optional<std::string>, 3> values;
        return values;
    }
};

// Forked while the parent's other threads are in the middle of long calls:
// two focus and face analyses hold both decoded-source slots and wait for
// the decode memory a JPEG decode holds, a model run holds the model lock,
// and a RAW display waits for its worker, which computes. The child waits
// for none of them (its analyses once waited for ever for a slot, the model
// lock or decode memory, and its exit 10 s for the parent's analyses); the
// parent's calls finish once released, and its later calls work.
TEST(ForkedChildExports, EveryExportWorksInAChildOfABusyParent) {
    const TempDirectory folder;
    const Scene scene = makeScene(folder.path());
    ASSERT_EQ(callEach(scene), "");
    // The display is to start a worker of its own: the idle ones the calls
    // left go first (the pool reaps a worker killed while idle).
    for (const auto& [pid, state] : children()) {
        ::kill(pid, SIGKILL);
    }
    ASSERT_TRUE(awaitState([] { return children().empty(); })) << "idle workers left";
    const ComputingStandInWorkers computing;

    Release release;
    JoinedThreads threads([&release] {
        release.open();
        // The display's worker would compute for ten minutes: it is ended as
        // a crash would end it, and the display fails at once.
        for (const pid_t worker : standInWorkers()) {
            ::kill(worker, SIGKILL);
        }
    });
    // A JPEG decode holding the whole decode memory budget, as a large
    // progressive photo's does.
    DecodeMemoryBudget& budget = DecodeMemoryBudget::process();
    std::atomic<bool> budgetHeld{false};
    threads.start([&] {
        const auto admission = budget.admit(budget.limit());
        budgetHeld = true;
        release.await();
    });
    ASSERT_TRUE(awaitState([&] { return budgetHeld.load(); }));
    // A model run, which holds the model lock while the models compute.
    std::atomic<bool> modelsHeld{false};
    threads.start([&] {
        const std::lock_guard lock(optical::opticalState().modelLock);
        modelsHeld = true;
        release.await();
    });
    // Two analyses, each in a slot and waiting for decode memory.
    std::vector<std::string> analysed(2, "not run");
    for (std::string& outcome : analysed) {
        threads.start([&scene, &outcome] { outcome = calls()[0].run(scene); });
    }
    // A RAW display whose worker computes.
    std::atomic<bool> displayed{false};
    threads.start([&scene, &displayed] {
        std::uint32_t width = 0, height = 0;
        std::size_t length = 0;
        zorvik_free(zorvik_raw_display(scene.dng.c_str(), &width, &height, &length));
        displayed = true;
    });
    ASSERT_TRUE(awaitState([&] { return modelsHeld.load() && leasedSlots() == 2; }));
    pid_t worker = 0;
    ASSERT_TRUE(awaitState([&worker] {
        const std::vector<pid_t> workers = standInWorkers();
        worker = workers.size() == 1 ? workers.front() : 0;
        return worker != 0;
    })) << "the display started no worker";
    const unsigned long long started = processTime(worker).ticks;
    ASSERT_TRUE(awaitState([&] { return processTime(worker).ticks > started; }))
        << "the display's worker does not compute";
    ASSERT_FALSE(displayed.load()) << "the display ended before the fork";

    const std::string child = forkAndCallEach(scene, &ComputingStandInWorkers::realWorkers);

    threads.join();
    EXPECT_TRUE(displayed.load());
    EXPECT_EQ(child, "");
    EXPECT_EQ(analysed, std::vector<std::string>(2, ""));
    ComputingStandInWorkers::realWorkers();
    EXPECT_EQ(callEach(scene), "");
}

} // namespace
} // namespace zorvik::test::e2e
