// A RAW file on a disk that wakes from standby (a USB disk spinning up, a
// network share reconnecting, a card reader coming back): its first read
// waits seconds, in which its worker spends no processor time. Once the
// worker was given up as standing still after 5 s, and the scan stored
// "RAW file could not be read in reasonable time" as the photo's analysis
// error (a first read of 6 s or more: 8 of 8). The real worker, with its
// first read of the file held back by a preloaded stand-in
// (stand_in/SlowFirstRead.cpp), as a waking disk holds it.
#include "Bridge/ZorvikBridge.h"
#include "native/index/catalog/catalog.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/RawFixtures.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace zorvik {
namespace waking_disk_test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The child: scans a card folder holding one RAW file whose first read
// waits `arguments[0]` milliseconds; says how long the scan took and the
// analysis error the catalogue stored for the photo.
std::string scanOfAWakingDisk(const std::vector<std::string>& arguments) {
    const test::TempDirectory folder;
    const fs::path card = folder / "card";
    fs::create_directories(card);
    const fs::path file = fs::canonical(card) / "DSC00001.ARW";
    const auto bytes = test::makeSyntheticArw(test::ArwOptions{});
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    const fs::path catalog = folder / "catalog.sqlite";

    ::setenv("ZORVIK_RAW_WORKER", ZORVIK_REAL_RAW_WORKER, 1);
    ::setenv("LD_PRELOAD", ZORVIK_SLOW_FIRST_READ, 1);
    ::setenv("ZORVIK_SLOW_FILE", file.c_str(), 1);
    ::setenv("ZORVIK_SLOW_FIRST_READ_MS", arguments.at(0).c_str(), 1);

    const std::unique_ptr<ZorvikScanRequest, decltype(&zorvik_scan_request_free)> request(
        zorvik_scan_request_create(), &zorvik_scan_request_free);
    const auto start = Clock::now();
    const std::unique_ptr<char, decltype(&zorvik_free)> reply(
        zorvik_scan_request_json(card.c_str(), catalog.c_str(), request.get(), nullptr, 0),
        &zorvik_free);
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();

    std::string stored = "no catalogue";
    if (auto opened = Catalog::open(catalog.string()); opened.ok()) {
        auto record = opened->getPhoto(file.string());
        stored = !record.ok()                       ? "no record: " + record.error()
                 : !record->has_value()             ? std::string("no row")
                 : (*record)->analysisError.empty() ? std::string("analysed")
                                                    : (*record)->analysisError;
    }
    std::ostringstream out;
    out << took << '\n' << stored << '\n' << (reply ? reply.get() : "no reply");
    return out.str();
}

const test::ChildEntryRegistration wakingDisk("waking-disk-scan", scanOfAWakingDisk);

// A first read that waits 8 s, past the 5 s a worker may stand still: the
// photo is analysed, and the scan waited for the disk.
TEST(WakingDisk, AFirstReadThatWaitsSecondsIsNoStallAndThePhotoIsAnalysed) {
    constexpr int kFirstReadMilliseconds = 8000;
    const auto answer = test::runProgram(
        test::childEntryCommand("waking-disk-scan", {std::to_string(kFirstReadMilliseconds)}));
    ASSERT_TRUE(answer.answer) << answer.reason;
    std::istringstream in(*answer.answer);
    long long took = 0;
    std::string stored;
    std::string reply;
    in >> took;
    in.ignore(1);
    std::getline(in, stored);
    std::getline(in, reply, '\0');
    EXPECT_EQ(stored, "analysed") << reply;
    // The read did wait: the stand-in held it back.
    EXPECT_GE(took, kFirstReadMilliseconds) << reply;
}

} // namespace waking_disk_test
} // namespace zorvik
