// A host that forks after calls of the library (a process pool, a server
// forking per request, a test runner forking per test): in the child every
// export works and takes its stop, whatever the parent's other threads were
// doing at the fork, and the parent's calls work on.
#include "Bridge/ZorvikBridge.h"
#include "native/core/jpeg/decode_memory_budget.h"
#include "native/optical/optical_state.h"
#include "tests/bridge/e2e/analysis/AnalysisFixtures.h"
#include "tests/bridge/e2e/analysis/CatalogueFamilies.h"
#include "tests/bridge/e2e/analysis/StallingRawCalls.h"
#include "tests/support/RawFixtures.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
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

// The processor time of `pid` and of every process below it (the RAW
// workers a child starts), in clock ticks.
unsigned long long treeTicks(pid_t pid) {
    unsigned long long ticks = processTime(pid).ticks;
    std::error_code failed;
    for (const auto& task :
         fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", failed)) {
        std::ifstream list(task.path() / "children");
        pid_t below = 0;
        while (list >> below) {
            ticks += treeTicks(below);
        }
    }
    return ticks;
}

// The child's next byte. A child that works (it, or a RAW worker of its,
// gains processor time) is waited for however long a loaded machine makes
// its work last; Nothing once it has gained none for `still`: it waits for
// something that will never come. As the RAW worker pool judges a worker.
Heard hearByteWhileWorking(const ForkedChild& child, std::chrono::seconds still,
                           unsigned char& byte) {
    unsigned long long seen = treeTicks(child.pid);
    auto stillSince = Clock::now();
    while (true) {
        const Heard heard = hearByte(child, Clock::now() + std::chrono::seconds(1), byte);
        if (heard != Heard::Nothing) {
            return heard;
        }
        if (const unsigned long long now = treeTicks(child.pid); now != seen) {
            seen = now;
            stillSince = Clock::now();
        } else if (Clock::now() - stillSince >= still) {
            return Heard::Nothing;
        }
    }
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
    // A call may load the models or start a RAW worker, for minutes on a
    // loaded machine; a child that waits for the parent's threads gains no
    // processor time and never returns.
    constexpr auto kStillLimit = std::chrono::seconds(20);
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
    std::string outcome;
    while (true) {
        unsigned char next = 0;
        const Heard heard = step == "exit" ? hearByte(child, Clock::now() + kExitLimit, next)
                                           : hearByteWhileWorking(child, kStillLimit, next);
        if (heard == Heard::Nothing) {
            outcome = "hung in " + step;
            break;
        }
        if (heard == Heard::Ended) {
            break; // The child ended.
        }
        step = next == 255 ? std::string("exit") : std::string(calls().at(next).name);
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

// What a child forked now made of `family`'s call and a read of the
// catalogue it made: "" when both worked within `limit`, else what went
// wrong (a child past the limit is killed).
std::string forkAndCallFamily(const CatalogueFamily& family, const fs::path& card,
                              const fs::path& catalog, std::chrono::seconds limit) {
    const ForkedChild child = forkTelling([&](int words) {
        const bool worked = family.call(card, catalog).empty() &&
                            catalogueFamilies()[0].call(card, catalog).empty();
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
    for (const CatalogueFamily& family : catalogueFamilies()) {
        SCOPED_TRACE(family.name);
        std::atomic<bool> stop{false};
        std::atomic<int> calls{0};
        std::vector<std::string> failures(kCallingThreads);
        JoinedThreads threads([&stop] { stop = true; });
        for (int thread = 0; thread < kCallingThreads; ++thread) {
            const fs::path catalog = base / ("parent-" + std::to_string(++catalogues) + ".sqlite");
            threads.start([&, catalog, thread] {
                // The catalogue holds the photo before the loop.
                failures[thread] = catalogueFamilies()[1].call(card, catalog);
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

// What a child (forked, or started by fork and exec) wrote before it ended:
// "" when it ended with status 0 having written nothing; else what it wrote,
// how it ended, or that it hung (stopped working before it ended; it is
// killed then).
std::string hearOutcome(const ForkedChild& child) {
    // The busy timeout of a catalogue call is 5 s; its wait gains no
    // processor time.
    constexpr auto kStillLimit = std::chrono::seconds(20);
    std::string told;
    unsigned char byte = 0;
    Heard heard = Heard::Nothing;
    while ((heard = hearByteWhileWorking(child, kStillLimit, byte)) == Heard::Byte) {
        told.push_back(static_cast<char>(byte));
    }
    const int status = reap(child, heard == Heard::Nothing);
    if (heard == Heard::Nothing) {
        return "hung after \"" + told + "\"";
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return told.empty() ? "ended with status " + std::to_string(status) : told;
    }
    return told;
}

// A forked child that waits until the pipe `go` (when given) has a byte,
// then does what callBesideOthers does, writing what went wrong.
ForkedChild forkBesideOthers(const CatalogueFamily& family, const fs::path& card,
                             const fs::path& catalog, const int* go = nullptr) {
    return forkTelling([&family, &card, &catalog, go](int words) {
        unsigned char started = 0;
        // Ends with the parent's end of the pipe, if the parent ends first.
        if (go != nullptr && (::close(go[1]) != 0 || ::read(go[0], &started, 1) != 1)) {
            ::_exit(3);
        }
        const std::string wrong = callBesideOthers(family, card, catalog);
        const bool told = wrong.empty() || ::write(words, wrong.data(), wrong.size()) ==
                                               static_cast<ssize_t>(wrong.size());
        ::_exit(wrong.empty() && told ? 0 : 1);
    });
}

// The same in a host started by fork and exec (hosts/catalogue_caller.cpp),
// which shares nothing with this process but the files.
ForkedChild startBesideOthers(const CatalogueFamily& family, const fs::path& card,
                              const fs::path& catalog) {
    ForkedChild started;
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) {
        started.failure = "no pipe";
        return started;
    }
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, pipe[1], 1);
    std::string program = ZORVIK_CATALOGUE_CALLER;
    std::string familyName = family.name;
    std::string cardPath = card.string();
    std::string catalogPath = catalog.string();
    char* arguments[] = {program.data(), familyName.data(), cardPath.data(), catalogPath.data(),
                         nullptr};
    const int spawned =
        ::posix_spawn(&started.pid, program.c_str(), &actions, nullptr, arguments, environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[1]);
    if (spawned != 0) {
        ::close(pipe[0]);
        started.failure = "no start";
        return started;
    }
    started.words = pipe[0];
    return started;
}

// Forked while other threads of the parent are inside calls on the very
// catalogue the child then uses. SQLite's file system keeps, per process, a
// list of the database files open with their lock state and a mutex each;
// a child inherits it but not the parent's locks, and its calls on that
// catalogue used to fail "database is locked" after the busy timeout, or
// wait for ever for a mutex a parent thread held at the fork, also when the
// child called only once the parent's threads had ended. Four parent threads
// keep calling one family of exports each row on one catalogue, in the
// rollback journal or in WAL mode; twenty children forked among their calls,
// and one that waits until they have ended, read the catalogue, call the
// family, remove the photo and read again; hosts started by fork and exec
// beside every fifth do the same.
TEST(ForkedChildExports, CatalogueCallsWorkInAChildOnTheCatalogueOfTheParentsCalls) {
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
    constexpr int kForks = 20;
    constexpr int kStartedEvery = 5;
    constexpr int kCallingThreads = 4;
    // Each family on a catalogue in the rollback journal (SQLite's default,
    // which the library keeps) and on one a host turned to WAL mode.
    struct Row {
        const CatalogueFamily* family;
        bool wal;
    };
    std::vector<Row> rows;
    for (const bool wal : {false, true}) {
        for (const CatalogueFamily& family : catalogueFamilies()) {
            rows.push_back({&family, wal});
        }
    }
    int catalogues = 0;
    for (const Row& row : rows) {
        const CatalogueFamily& family = *row.family;
        SCOPED_TRACE(std::string(family.name) + (row.wal ? ", WAL" : ", rollback journal"));
        const fs::path catalog = base / ("shared-" + std::to_string(++catalogues) + ".sqlite");
        // The catalogue holds the photo before the calls.
        ASSERT_EQ(catalogueFamilies()[1].call(card, catalog), "");
        if (row.wal) {
            sqlite3* db = nullptr;
            ASSERT_EQ(sqlite3_open(catalog.c_str(), &db), SQLITE_OK);
            const int turned =
                sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
            sqlite3_close(db);
            ASSERT_EQ(turned, SQLITE_OK);
        }
        std::atomic<bool> stop{false};
        std::atomic<int> calls{0};
        std::vector<std::string> failures(kCallingThreads);
        JoinedThreads threads([&stop] { stop = true; });
        for (int thread = 0; thread < kCallingThreads; ++thread) {
            threads.start([&, thread] {
                while (!stop && failures[thread].empty()) {
                    failures[thread] = family.call(card, catalog);
                    ++calls;
                }
            });
        }
        ASSERT_TRUE(awaitState([&] { return calls.load() >= kCallingThreads; }));
        std::vector<std::string> wrong;
        int go[2];
        ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
        ForkedChild waiting;
        for (int fork = 0; fork < kForks; ++fork) {
            // Each child a call or three after the last, so that the forks
            // meet the parent's calls at different steps.
            const int before = calls.load();
            if (!awaitState([&] { return calls.load() >= before + 1 + fork % 3; })) {
                wrong.push_back("the parent's calls stand still before child " +
                                std::to_string(fork));
            }
            const ForkedChild child = forkBesideOthers(family, card, catalog);
            if (fork == kForks / 2) {
                waiting = forkBesideOthers(family, card, catalog, go);
            }
            const std::optional<ForkedChild> started =
                fork % kStartedEvery == 0
                    ? std::optional<ForkedChild>(startBesideOthers(family, card, catalog))
                    : std::nullopt;
            const std::string childOutcome =
                child.failure.empty() ? hearOutcome(child) : child.failure;
            if (!childOutcome.empty()) {
                wrong.push_back("child " + std::to_string(fork) + ": " + childOutcome);
            }
            if (started) {
                const std::string startedOutcome =
                    started->failure.empty() ? hearOutcome(*started) : started->failure;
                if (!startedOutcome.empty()) {
                    wrong.push_back("started " + std::to_string(fork) + ": " + startedOutcome);
                }
            }
        }
        threads.join();
        const unsigned char letGo = 1;
        EXPECT_EQ(::write(go[1], &letGo, 1), 1);
        const std::string waited = waiting.failure.empty() ? hearOutcome(waiting) : waiting.failure;
        if (!waited.empty()) {
            wrong.push_back("child waiting for the parent's calls: " + waited);
        }
        ::close(go[0]);
        ::close(go[1]);
        EXPECT_EQ(wrong, std::vector<std::string>{});
        EXPECT_EQ(failures, std::vector<std::string>(kCallingThreads, ""));
    }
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
