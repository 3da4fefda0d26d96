#include "ZorvikCore/Sources/ParallelStatusReader.h"
#include "ZorvikCore/Foundation/NumberText.h"
#include "ZorvikCore/Foundation/SystemCallError.h"
#include "ZorvikCore/Platform/FileSystemCalls.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace zorvik {
namespace {

namespace fs = std::filesystem;

// What a read on the calling thread alone finds, as the reader reports it.
ParallelStatusReader::Outcome expectedOutcome(int directory, const std::string& name) {
    ParallelStatusReader::Outcome outcome;
    try {
        outcome.status = fileStatusAt(directory, name, false);
    } catch (const SystemCallError& error) {
        outcome.error = error.code();
    }
    return outcome;
}

// Each outcome is the one its name has, in the order of the names, whether the
// batch is read by the calling thread alone or by the helpers too, and again
// with the same helpers: files, folders, links (not followed), names that are
// gone and names the kernel refuses.
TEST(ParallelStatusReader, EveryNameGetsItsOwnOutcome) {
    test::TempDirectory directory;
    std::vector<std::string> all;
    for (int i = 0; i < 400; ++i) {
        const std::string name = "DSC" + numberText::integer(10'000 + i) + ".ARW";
        directory.write(name, std::string(static_cast<std::size_t>(i), 'x'));
        all.push_back(name);
        if (i % 50 == 0) {
            all.push_back("gone-" + numberText::integer(i) + ".JPG");
        }
    }
    directory.makeDirectory("folder.JPG");
    fs::create_symlink(directory / "DSC10001.ARW", directory / "link.ARW");
    all.insert(all.begin() + 7, {"folder.JPG", "link.ARW", std::string(300, 'n')});
    const auto folder = openDirectoryAt(AT_FDCWD, directory.path(), DirectoryAccess::read);

    ParallelStatusReader reader(3);
    for (const std::size_t count : {std::size_t{5}, ParallelStatusReader::kParallelFrom - 1,
                                    ParallelStatusReader::kParallelFrom, all.size(), all.size()}) {
        SCOPED_TRACE(count);
        const std::vector<std::string> names(all.begin(),
                                             all.begin() + static_cast<std::ptrdiff_t>(count));
        const auto outcomes = reader.read(folder.get(), names);
        ASSERT_EQ(outcomes.size(), names.size());
        for (std::size_t i = 0; i < names.size(); ++i) {
            SCOPED_TRACE(names[i]);
            const auto expected = expectedOutcome(folder.get(), names[i]);
            EXPECT_EQ(outcomes[i].error, expected.error);
            EXPECT_EQ(outcomes[i].status, expected.status);
        }
    }
    EXPECT_EQ(reader.read(folder.get(), {}).size(), 0u);
}

} // namespace
} // namespace zorvik
