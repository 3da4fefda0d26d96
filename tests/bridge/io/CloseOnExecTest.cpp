// Every file the library opens is closed on exec: a host that starts a
// program (fork and exec, from any thread, at any moment) hands it none of
// the library's descriptors, not even one held for an instant. Photos opened
// for a mapping, and files written whole, were once opened without
// O_CLOEXEC. The child below opens through each path the library has (the
// photo readers, discovery, a folder scan with its catalogue, a written
// file) under strace, and every open of the test's files must ask for
// close-on-exec.
#include "Bridge/ZorvikBridge.h"
#include "native/core/io/discovery.h"
#include "native/core/io/file_snapshot.h"
#include "native/core/io/mapped_file.h"
#include "native/core/io/write_file.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/JpegFixture.h"
#include "tests/support/SyscallTrace.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace zorvik;
namespace fs = std::filesystem;

// Opens the photo of `folder`/card by every reader, discovers and scans the
// card into a catalogue, and writes a file.
std::string openEveryWay(const std::vector<std::string>& arguments) {
    const fs::path folder = arguments.at(0);
    const std::string photo = (folder / "card" / "P0001.jpg").string();
    if (!MappedFile::open(photo)) {
        throw std::runtime_error("no mapping");
    }
    if (!FileSnapshot::readPath(photo, FileSnapshot::kMaximumBytes, {})) {
        throw std::runtime_error("no snapshot");
    }
    if (!discoverPhotos((folder / "card").string())) {
        throw std::runtime_error("no discovery");
    }
    ZorvikScanRequest* request = zorvik_scan_request_create();
    const std::unique_ptr<char, decltype(&zorvik_free)> scan(
        zorvik_scan_request_json((folder / "card").c_str(), (folder / "catalog.sqlite").c_str(),
                                 request, nullptr, 0),
        &zorvik_free);
    zorvik_scan_request_free(request);
    if (!scan || std::string(scan.get()).find("\"analyzed\":1") == std::string::npos) {
        throw std::runtime_error(std::string("scan: ") + (scan ? scan.get() : "no reply"));
    }
    const std::string bytes = "written whole";
    if (const std::string failed =
            writeFile((folder / "written.bin").string(),
                      FileView{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
        !failed.empty()) {
        throw std::runtime_error(failed);
    }
    return "done";
}

const test::ChildEntryRegistration openings("close-on-exec-openings", openEveryWay);

TEST(CloseOnExec, EveryFileTheLibraryOpensIsClosedOnExec) {
    if (const std::string why = test::tracingUnavailable(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const test::TempDirectory folder;
    const fs::path base = fs::canonical(folder.path());
    test::JpegOptions jpeg;
    jpeg.width = 64;
    jpeg.height = 48;
    const std::vector<std::uint8_t> photo = test::makeJpeg(jpeg);
    folder.write("card/P0001.jpg", photo.data(), photo.size());

    test::TraceOptions options;
    options.calls = "open,openat,openat2,creat";
    const test::TraceRun run =
        test::traced(test::childEntryCommand("close-on-exec-openings", {base.string()}), options);
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    std::size_t opened = 0;
    for (const test::TracedCall& call : run.calls) {
        // strace names the descriptor an open returned by its path.
        const std::optional<std::string> path = call.descriptorPath(std::nullopt);
        if (!path || !path->starts_with(base.string())) {
            continue;
        }
        ++opened;
        EXPECT_NE(call.arguments.find("O_CLOEXEC"), std::string::npos) << call.text();
    }
    // The photo (three readers and the scan's), the catalogue and its
    // journal, the folder, the written file.
    EXPECT_GE(opened, 6u);
}

} // namespace
