// What a move across file systems reads of its outputs, counted in the
// system calls of a real run: on a slow card every full read of a photo
// costs seconds. Each output is read in full (a proof starts with a read at
// offset 0) three times: the proof of the copy after its commit rename, the
// one proof at the removal of its own source, and the proof of the finished
// operation. Before, every source's removal proved every output of the group
// again and the removal proved its own output once more: six or seven reads
// of each output of a three-member group.

#include "tests/ZorvikCore/FileOperationCrash/CrashScenario.h"

#include <gtest/gtest.h>

#include <map>

namespace zorvik {
namespace {

TEST(MoveReads, EachOutputIsReadOnceForTheRemovalOfItsSource) {
    if (const auto why = test::tracingUnavailable(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const test::CrashFixture fixture(test::CrashScenario::moveAcrossFileSystems);
    ASSERT_EQ(fixture.members.size(), 3u);
    const test::TraceRun run = test::traced(fixture.command(), {"pread64", "", {}});
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    std::map<std::string, int> fullReads;
    for (const auto& call : run.calls) {
        const std::vector<std::string> arguments = call.argumentList();
        if (arguments.size() == 4 && arguments[3] == "0") {
            if (const auto path = call.descriptorPath(0)) {
                ++fullReads[*path];
            }
        }
    }
    for (const auto& member : fixture.members) {
        EXPECT_EQ(fullReads[member.output.string()], 3) << member.relative;
    }
    EXPECT_EQ(fixture.diskProblems(true), std::vector<std::string>{});
}

} // namespace
} // namespace zorvik
