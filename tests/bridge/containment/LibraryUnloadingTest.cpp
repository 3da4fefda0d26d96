// The library's threads (the RAW worker pool's, the analysis' model threads)
// run past the calls that started them and end only with the process: a host
// that unloads the library must not have their code unmapped under them. The
// library is linked so that dlclose keeps it mapped (DF_1_NODELETE); the test
// BridgeUnload (tests/bridge/unload) runs such a host.
#include "tests/bridge/containment/ElfLinkage.h"

#include <elf.h>

#include <gtest/gtest.h>

namespace zorvik::test {
namespace {

TEST(BridgeLinkage, UnloadingKeepsTheLibraryMapped) {
    const ElfLinkage library = readElfLinkage(ZORVIK_BRIDGE_LIBRARY);
    EXPECT_NE(library.flags1 & DF_1_NODELETE, 0u)
        << "DT_FLAGS_1 of " << ZORVIK_BRIDGE_LIBRARY << " is " << library.flags1;
}

} // namespace
} // namespace zorvik::test
