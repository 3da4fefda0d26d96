// What the undo of a copy reads of the user's originals, counted in the
// system calls of a real run: on a slow card every full read of an original
// costs seconds per Ctrl+Z, so an original is opened once for the proof at
// the removal of its copy and once more when its row is pointed back at it.

#include "tests/ZorvikCore/FileOperationCrash/UndoCrashScenario.h"

#include <gtest/gtest.h>

#include <map>

namespace zorvik {
namespace {

TEST(CopyUndoReads, EachOriginalIsOpenedOnceForTheRemovalAndOnceForItsRow) {
    if (const auto why = test::tracingUnavailable(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const test::UndoCrashFixture fixture(test::UndoCrashScenario::completedCopy);
    const test::TraceRun run = test::traced(fixture.command(), {"openat", "", {}});
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    std::map<std::string, int> opens;
    for (const auto& call : run.calls) {
        if (const auto path = call.descriptorPath(std::nullopt)) {
            ++opens[*path];
        }
    }
    for (const auto& member : fixture.members) {
        EXPECT_EQ(opens[member.source.string()], 2) << member.relative;
    }
}

} // namespace
} // namespace zorvik
