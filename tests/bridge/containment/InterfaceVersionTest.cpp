// A host built against one form of the library's interface never loads a
// library of another. When the RAW display exports gained their error
// parameter under the same unversioned name, hosts built before loaded the
// new library without complaint and crashed (or had their memory written)
// at their first display. The library is now named for the interface
// version its header states, and a host records that name when it links.
#include "Bridge/ZorvikBridge.h"
#include "tests/bridge/containment/ElfLinkage.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDirectory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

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

// Beside the library as a machine that runs hosts holds it (the file its
// soname names, without the development link), a host of this interface
// starts, and one built against the previous interface (linked with a
// library named libZorvikBridge.so, whose RAW display had no error
// parameter) does not start at all, instead of calling the display wrongly.
TEST(BridgeInterfaceVersion, AHostOfThePreviousInterfaceFindsNoLibraryToLoad) {
    const TempDirectory installed;
    const fs::path library = ZORVIK_BRIDGE_LIBRARY;
    fs::copy_file(library, installed.path() / readElfLinkage(library).soname);
    const std::vector<std::string> environment = {"LD_LIBRARY_PATH=" + installed.path().string()};

    EXPECT_EQ(runProgram({ZORVIK_CURRENT_INTERFACE_HOST}, environment).answer,
              "interface " + std::to_string(ZORVIK_BRIDGE_INTERFACE) + "\n");
    try {
        const ChildAnswer started =
            runProgram({ZORVIK_PREVIOUS_INTERFACE_HOST, "missing.NEF"}, environment);
        ADD_FAILURE() << "the previous interface's host ran: " << started.answer.value_or("");
    } catch (const ChildFailed& failed) {
        EXPECT_THAT(failed.what(),
                    testing::HasSubstr("libZorvikBridge.so: cannot open shared object file"));
    }
}

} // namespace
} // namespace zorvik::test
