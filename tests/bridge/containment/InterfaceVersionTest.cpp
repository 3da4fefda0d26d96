// A host keeps calling the exports in the form it was built for. When the
// RAW display exports gained their error parameter under their old names,
// hosts built before loaded the new library through the development link
// libZorvikBridge.so and had a variable of theirs zeroed through the fifth
// argument register. Now the old names keep their old form and the new form
// has new names (ZorvikBridge.h, "Versions"); the one interface that gave
// the old names the new form (1) has its own soname, which this library
// does not answer to.
#include "Bridge/ZorvikBridge.h"
#include "tests/bridge/containment/ElfLinkage.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/RawFixtures.h"
#include "tests/support/TempDirectory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace zorvik::test {
namespace {

namespace fs = std::filesystem;

const std::string kSoname = "libZorvikBridge.so." + std::to_string(ZORVIK_BRIDGE_INTERFACE);

TEST(BridgeInterfaceVersion, TheLibraryIsNamedForTheInterfaceItsHeaderStates) {
    const fs::path library = ZORVIK_BRIDGE_LIBRARY;
    EXPECT_EQ(readElfLinkage(library).soname, kSoname);
    // The name the loader looks for, and the development link a build links
    // with, both lead to the built library.
    EXPECT_TRUE(fs::exists(library.parent_path() / kSoname) &&
                fs::equivalent(library.parent_path() / kSoname, library));
    EXPECT_TRUE(fs::exists(library.parent_path() / "libZorvikBridge.so") &&
                fs::equivalent(library.parent_path() / "libZorvikBridge.so", library));
    // A host linked with it needs it by its versioned name.
    const ElfLinkage host = readElfLinkage(ZORVIK_CURRENT_INTERFACE_HOST);
    EXPECT_THAT(host.needed, testing::Contains(kSoname));
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> found;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        found.push_back(line);
    }
    return found;
}

// A small RAW photo and the name of a file that is not there.
struct Photos {
    TempDirectory dir;
    fs::path photo = dir.path() / "photo.dng";
    fs::path missing = dir.path() / "missing.dng";
    Photos() {
        const std::vector<std::uint8_t> bytes = makeSyntheticDng(DngOptions{});
        std::ofstream(photo, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
};

// Every host runs against the build's own library folder as the build lays
// it out: the library, the name its soname gives and the development link
// libZorvikBridge.so. Hosts of interface 0, linked or opening the library by
// name, develop the photo in the four-argument form they were built for,
// as hosts of this interface do with the _v2 forms, and nothing of theirs
// is written through a fifth argument that is not there.
TEST(BridgeInterfaceVersion, HostsOfInterfaceZeroAndOfThisOneRunOnTheBuildsLibraryFolder) {
    const Photos photos;
    const std::vector<std::string> environment = {
        "LD_LIBRARY_PATH=" + fs::path(ZORVIK_BRIDGE_LIBRARY).parent_path().string()};
    const auto run = [&](const char* host) {
        return runProgram({host, photos.photo.string(), photos.missing.string()}, environment)
            .answer.value_or("");
    };
    const std::vector<std::string> current = lines(run(ZORVIK_CURRENT_INTERFACE_HOST));
    ASSERT_EQ(current.size(), 5u) << testing::PrintToString(current);
    // The photo develops the same by path, descriptor and snapshot.
    const std::string size = current[0].substr(current[0].find(':') + 2);
    EXPECT_THAT(size, testing::MatchesRegex("[1-9][0-9]* x [1-9][0-9]*"));
    const std::vector<std::string> developed = {"path: " + size, "descriptor: " + size,
                                                "snapshot: " + size, "missing file: nothing"};
    EXPECT_EQ(std::vector<std::string>(current.begin(), current.begin() + 4), developed);
    // Only the missing file gave a reason.
    EXPECT_EQ(current[4], "reasons 1 of 4");

    for (const char* host :
         {ZORVIK_PREVIOUS_INTERFACE_HOST, ZORVIK_PREVIOUS_INTERFACE_HOST_BY_NAME}) {
        SCOPED_TRACE(host);
        std::vector<std::string> expected = developed;
        expected.push_back("canary kept 4 of 4");
        EXPECT_EQ(lines(run(host)), expected);
    }
    // The linked host of interface 0 asks the loader for the unversioned
    // name, which only the development link answers.
    EXPECT_THAT(readElfLinkage(ZORVIK_PREVIOUS_INTERFACE_HOST).needed,
                testing::Contains("libZorvikBridge.so"));
}

// A host of interface 1 called zorvik_raw_display with five arguments and
// may read what the fifth received; that name has four again. Beside the
// build's library folder the host finds no library of its interface and
// does not start, and so calls nothing in a form it was not built for.
TEST(BridgeInterfaceVersion, AHostOfInterfaceOneFindsNoLibraryToLoad) {
    const Photos photos;
    EXPECT_THAT(readElfLinkage(ZORVIK_INTERFACE_ONE_HOST).needed,
                testing::Contains("libZorvikBridge.so.1"));
    const std::vector<std::string> environment = {
        "LD_LIBRARY_PATH=" + fs::path(ZORVIK_BRIDGE_LIBRARY).parent_path().string()};
    try {
        const ChildAnswer started =
            runProgram({ZORVIK_INTERFACE_ONE_HOST, photos.photo.string()}, environment);
        ADD_FAILURE() << "the host of interface 1 ran: " << started.answer.value_or("");
    } catch (const ChildFailed& failed) {
        EXPECT_THAT(failed.what(),
                    testing::HasSubstr("libZorvikBridge.so.1: cannot open shared object file"));
    }
}

} // namespace
} // namespace zorvik::test
