/*
 * Builds, once per process, a private home in which the real program has created and analysed a
 * project for the benchmark shoot, and sets up the environment that finds it again. A marker file
 * in the cache decides between reuse and a fresh build. For a build the running binary spawns
 * itself with a setup variable; that second run reaches the same entry point, drives the
 * application through its stores, and exits with a code. The marker is written only after that
 * code is zero, so a failed or interrupted build is repeated next time.
 */
#include "bench/ZorvikApp/support/BenchPhotoLibrary.h"
#include "bench/ZorvikApp/support/BenchShoot.h"

#include "ZorvikApp/Engine/EngineRuntime.h"
#include "ZorvikApp/Program/ZorvikApp.h"
#include "ZorvikApp/Shell/AppLifecycle.h"
#include "ZorvikApp/Stores/ProjectAppStore.h"
#include "ZorvikApp/Stores/ProjectStore.h"
#include "ZorvikApp/Stores/WindowStore.h"

#include <QApplication>
#include <QTest>

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace zorvik::bench {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kPhotos = benchShootPhotos;
// Set in the environment of the run that makes the project.
constexpr const char* kSetupVariable = "ZORVIK_BENCH_LIBRARY_SETUP";
// The program's background analysis of 10,000 photos on a loaded machine.
constexpr int kSetupMilliseconds = 2 * 60 * 60 * 1000;

fs::path cacheFolder() {
    return fs::path(ZORVIK_BENCH_CACHE);
}

// `value` in decimal, zero-padded to `width` digits.
std::string padded(std::size_t value, std::size_t width) {
    // A 64-bit value has at most 20 digits, so the conversion cannot run out of room. 7 at width 5
    // gives "00007"; 12345 at width 3 keeps all its digits.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    std::string text(digits, end);
    if (text.size() < width) {
        text.insert(0, width - text.size(), '0');
    }
    return text;
}

// Qt events are processed while waiting, so work queued on this thread can proceed between checks.
// Returns false when the time runs out.
bool waitFor(const std::function<bool()>& done) {
    return QTest::qWaitFor(done, kSetupMilliseconds);
}

// The run that makes the project: the program as main() makes it creates
// the folder's project (as Open folder does, without the rules sheet), opens
// it in a window and lets its background analysis finish; then it quits as
// the user does. Returns the process's exit code.
int makeProject(const PhotoLibrary& library) {
    // The home and platform variables must be set before QApplication is constructed, which reads
    // the platform choice.
    useLibraryHome(library);
    useOffscreenScreen();
    int argc = 1;
    char name[] = "ZorvikBenchLibrary";
    char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    app::ZorvikApp program(application);
    if (!program.start()) {
        std::fprintf(stderr, "library: another program runs in %s\n", library.home.c_str());
        return 3;
    }
    const std::shared_ptr<app::ProjectAppStore> store = program.store();
    if (!waitFor([&] { return store->ready.value(); })) {
        return 4;
    }
    SharedTask<std::vector<ProjectSummary>> resolved =
        spawn(app::EngineRuntime::shared().main, store->resolveFolder(library.photos.string()));
    if (!waitFor([&] { return resolved.isDone(); })) {
        return 5;
    }
    // The folder must resolve to exactly one project, as front() is what gets opened below. get()
    // also rethrows a failure of the task.
    const std::vector<ProjectSummary> projects = resolved.get();
    if (projects.size() != 1) {
        std::fprintf(stderr, "library: %s projects for the folder\n",
                     padded(projects.size(), 1).c_str());
        return 6;
    }
    (void)store->finishFolder(projects.front(), nullptr,
                              [&program](const WindowID& id) { program.openProjectWindow(id); });
    if (!waitFor([&] { return store->windows->size() == 1; })) {
        return 7;
    }
    const std::shared_ptr<app::ProjectStore> project =
        store->windows->begin()->second->project.value();
    // rfind with position 0 is a prefix test, so this wait ends on any final count. The exact
    // comparison below then demands that every photo was analysed and none failed.
    const bool analysed = waitFor(
        [&] { return !project->scanning.value() && project->status->rfind("已分析 ", 0) == 0; });
    std::fprintf(stderr, "library: %s\n", project->status->c_str());
    const std::string expected = "已分析 " + padded(kPhotos, 1) + "，失败 0";
    if (!analysed || project->status.value() != expected) {
        return 8;
    }
    program.lifecycle().requestQuit();
    return QApplication::exec();
}

// Runs this binary again to make the project, and waits for it.
void runProjectMaker() {
    std::vector<std::string> variables;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        variables.emplace_back(*variable);
    }
    variables.push_back(std::string(kSetupVariable) + "=1");
    std::vector<char*> environment;
    // These pointers refer into the strings of `variables`, which must therefore stay unchanged
    // and alive until the spawn returns. The list ends with a null pointer, as posix_spawn
    // requires.
    for (auto& variable : variables) {
        environment.push_back(variable.data());
    }
    environment.push_back(nullptr);
    char self[] = "/proc/self/exe";
    char* argv[] = {self, nullptr};
    pid_t child = 0;
    if (posix_spawn(&child, self, nullptr, nullptr, argv, environment.data()) != 0) {
        throw std::runtime_error("library: cannot run the project maker");
    }
    int status = 0;
    // A signal can interrupt the wait while the child still runs, so only errors other than EINTR
    // end it.
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            throw std::runtime_error("library: lost the project maker");
        }
    }
    // The message carries the raw wait status, not the exit code: on Linux, exit code 3 shows as
    // 768 (3 * 256).
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("library: the project maker failed (wait status " +
                                 padded(static_cast<std::size_t>(status), 1) + ")");
    }
}

PhotoLibrary makeLibrary() {
    PhotoLibrary library{benchShootFolder(), cacheFolder() / "home", kPhotos};
    // Checked before the marker, so the setup run never spawns a further copy of itself.
    if (std::getenv(kSetupVariable) != nullptr) {
        std::exit(makeProject(library));
    }
    // The marker names the folder the project was made of: a project of
    // another folder is made anew.
    const fs::path projectDone = cacheFolder() / "project.done";
    // Without a marker the string stays empty, differs from the shoot's path, and the project is
    // made.
    std::string madeOf;
    std::getline(std::ifstream(projectDone), madeOf);
    if (madeOf != library.photos.string()) {
        // What an interrupted earlier attempt left is made anew.
        fs::remove_all(library.home);
        std::fprintf(stderr, "library: the program creates and scans the project in %s\n",
                     library.home.c_str());
        // Throws on failure, which keeps the marker below from being written for an incomplete
        // project.
        runProjectMaker();
        std::ofstream(projectDone) << library.photos.string() << '\n';
    }
    return library;
}

std::int64_t statusKilobytes(const std::string& text, std::string_view key) {
    const std::size_t at = text.find(key);
    if (at == std::string::npos) {
        return 0;
    }
    const char* begin = text.data() + at + key.size();
    const char* end = text.data() + text.size();
    // from_chars does not skip leading blanks itself. For "VmRSS:\t  2048 kB" it parses 2048 and
    // stops at the next space; without digits the result stays 0.
    while (begin != end && (*begin == ' ' || *begin == '\t')) {
        ++begin;
    }
    std::int64_t kilobytes = 0;
    std::from_chars(begin, end, kilobytes);
    return kilobytes;
}

} // namespace

const PhotoLibrary& photoLibrary() {
    // The static runs makeLibrary() once; if that throws, the next call tries again.
    static const PhotoLibrary library = makeLibrary();
    return library;
}

void useLibraryHome(const PhotoLibrary& library) {
    useHome(library.home);
}

void useHome(const fs::path& home) {
    const fs::path runtime = home / "run";
    fs::create_directories(runtime);
    // A runtime directory must be accessible to its owner alone, so the mode is set to 0700
    // whatever the umask gave.
    fs::permissions(runtime, fs::perms::owner_all);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
}

void useOffscreenScreen() {
    const fs::path configuration = cacheFolder() / "offscreen.json";
    fs::create_directories(cacheFolder());
    // The temporary stream closes at the end of this statement, so the file is complete before Qt
    // is pointed at it.
    std::ofstream(configuration)
        << R"({"screens": [{"name": "screen", "x": 0, "y": 0, "width": 1920, "height": 1080,)"
        << R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})";
    ::setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + configuration.string()).c_str(), 1);
}

// If the file cannot be read the text is empty and both figures are 0. The kernel reports kB,
// hence the factor 1024.
ProcessMemory processMemory() {
    std::ifstream file("/proc/self/status");
    std::stringstream text;
    text << file.rdbuf();
    const std::string status = text.str();
    return {statusKilobytes(status, "VmRSS:") * 1024, statusKilobytes(status, "VmHWM:") * 1024};
}

} // namespace zorvik::bench
