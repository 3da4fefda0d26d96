// The library installed as C libraries are: `cmake --install` into a
// prefix of the test's own, a host compiled and linked with what the
// installed pkg-config file says, and the host run, its RAW worker found
// where it was installed.
#include "Bridge/ZorvikBridge.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/RawFixtures.h"
#include "tests/support/TempDirectory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace zorvik::test {
namespace {

namespace fs = std::filesystem;

// Any run of whitespace separates words, newlines included, so empty text gives an empty vector
// and an argument with a space in it comes apart in two.
std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> found;
    std::istringstream in(text);
    for (std::string word; in >> word;) {
        found.push_back(word);
    }
    return found;
}

// A program that gives no answer yields an empty string. No step fails here: callers notice
// through the files or words they then miss.
std::string run(const std::vector<std::string>& argv,
                const std::vector<std::string>& environment = {}) {
    return runProgram(argv, environment).answer.value_or("");
}

void install(const fs::path& prefix, const char* component) {
    run({ZORVIK_CMAKE, "--install", ZORVIK_BUILD_DIR, "--prefix", prefix.string(), "--component",
         component});
}

// The file type is asked first because a folder also passes the X_OK test.
bool executable(const fs::path& path) {
    return fs::is_regular_file(path) && ::access(path.c_str(), X_OK) == 0;
}

TEST(BridgeInstall, AHostBuiltWithTheInstalledPkgConfigFileDevelopsARaw) {
    const TempDirectory dir;
    const fs::path prefix = dir.path() / "prefix";
    const fs::path libraries = prefix / ZORVIK_INSTALL_LIBDIR;
    const fs::path worker = prefix / ZORVIK_INSTALL_LIBEXECDIR / "zorvik" / "zorvik-raw-worker";
    const fs::path header = prefix / ZORVIK_INSTALL_INCLUDEDIR / "ZorvikBridge.h";
    const fs::path pkgConfigFolder = libraries / "pkgconfig";
    // An interface number of 2 would give the soname "libZorvikBridge.so.2" and the real file
    // "libZorvikBridge.so.2.0.0".
    const std::string soname = "libZorvikBridge.so." + std::to_string(ZORVIK_BRIDGE_INTERFACE);

    // What hosts run with: the library by its soname, and its worker.
    install(prefix, "ZorvikBridge");
    EXPECT_TRUE(fs::is_symlink(libraries / soname));
    EXPECT_TRUE(fs::is_regular_file(libraries / (soname + ".0.0")));
    // exists follows the link and guards equivalent, which can throw on a path that leads nowhere
    // and so end the test early.
    EXPECT_TRUE(fs::exists(libraries / soname) &&
                fs::equivalent(libraries / soname, libraries / (soname + ".0.0")));
    EXPECT_TRUE(executable(worker)) << worker;
    // The unversioned name and the header belong to the development component, so the first
    // install must leave both out.
    EXPECT_FALSE(fs::exists(libraries / "libZorvikBridge.so"));
    EXPECT_FALSE(fs::exists(header));

    // What building a host needs besides.
    install(prefix, "ZorvikBridgeDevelopment");
    EXPECT_TRUE(fs::is_symlink(libraries / "libZorvikBridge.so"));
    EXPECT_TRUE(fs::exists(libraries / "libZorvikBridge.so") &&
                fs::equivalent(libraries / "libZorvikBridge.so", libraries / soname));
    EXPECT_TRUE(fs::is_regular_file(header));
    ASSERT_TRUE(fs::is_regular_file(pkgConfigFolder / "zorvik-bridge.pc"));

    // pkg-config searches this folder before its default ones, so a copy installed on the system
    // cannot answer instead.
    const std::vector<std::string> pkgConfig = {"PKG_CONFIG_PATH=" + pkgConfigFolder.string()};
    const std::vector<std::string> flags =
        words(run({ZORVIK_PKG_CONFIG, "--cflags", "--libs", "zorvik-bridge"}, pkgConfig));
    const std::vector<std::string> libdir =
        words(run({ZORVIK_PKG_CONFIG, "--variable=libdir", "zorvik-bridge"}, pkgConfig));
    // The element is read below, so a failed pkg-config (no words) must stop the test here.
    ASSERT_EQ(libdir.size(), 1u);
    // The folders are compared by identity, as the printed path may be spelled differently.
    EXPECT_TRUE(fs::exists(libdir[0]) && fs::equivalent(libdir[0], libraries)) << libdir[0];
    EXPECT_THAT(flags, testing::Contains("-lZorvikBridge"));

    const fs::path host = dir.path() / "host";
    std::vector<std::string> compile = {ZORVIK_C_COMPILER, ZORVIK_INSTALLED_HOST_SOURCE, "-o",
                                        host.string()};
    // The flags follow the source file: a linker that drops unneeded libraries would discard one
    // named before the code that uses it.
    compile.insert(compile.end(), flags.begin(), flags.end());
    // The prefix is no folder the loader searches by itself, so the host carries the path to its
    // library.
    compile.push_back("-Wl,-rpath," + libdir[0]);
    run(compile);

    const fs::path photo = dir.path() / "photo.dng";
    {
        const std::vector<std::uint8_t> bytes = makeSyntheticDng(DngOptions{});
        // The stream is a temporary, destroyed at the end of this statement, so the photo is
        // flushed and closed before the host reads it.
        std::ofstream(photo, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
    // No worker named from outside: the library finds the installed one.
    const std::vector<std::string> noWorkerNamed = {"ZORVIK_RAW_WORKER="};
    const std::string developed = run({host.string(), photo.string()}, noWorkerNamed);
    const std::vector<std::string> said = words(developed);
    // "v2: 64 x 48" is four words and "interface 0: 64 x 48" five. The widths and heights then
    // stand at fixed places, here said[1] and said[3].
    ASSERT_EQ(said.size(), 9u) << developed;
    const std::string size = said[1] + " x " + said[3];
    EXPECT_THAT(size, testing::MatchesRegex("[1-9][0-9]* x [1-9][0-9]*"));
    // Comparing the whole output with one size makes both forms of the call agree.
    EXPECT_EQ(developed, "v2: " + size + "\ninterface 0: " + size + "\n");

    // The installed worker is the one it ran: without it, none starts.
    fs::rename(worker, worker.parent_path() / "elsewhere");
    EXPECT_THAT(run({host.string(), photo.string()}, noWorkerNamed),
                testing::HasSubstr("v2: nothing: the RAW decoder could not be started"));
}

} // namespace
} // namespace zorvik::test
