#include "native/core/engine/engine.h"
#include "native/core/io/discovery.h"
#include "native/core/jpeg/decode_memory_budget.h"
#include "native/core/jpeg/guarded_jpeg_decompress.h"
#include "native/core/jpeg/turbo_decoder.h"
#include "tests/support/JpegFixture.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <optional>
#include <thread>
#include <turbojpeg.h>

namespace zorvik {
namespace {

namespace fs = std::filesystem;
using test::TempDirectory;

// A progressive 4:4:4 JPEG of smooth gradients: small on disk, yet its decode
// holds the coefficients of every pixel of three full-size components.
fs::path progressiveJpeg(const TempDirectory& dir, const std::string& name, int side) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(side) * side * 3);
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * side + x) * 3];
            p[0] = static_cast<std::uint8_t>(x * 255 / side);
            p[1] = static_cast<std::uint8_t>(y * 255 / side);
            p[2] = static_cast<std::uint8_t>((x + y) * 127 / side);
        }
    }
    test::JpegOptions options;
    options.width = side;
    options.height = side;
    options.subsampling = TJSAMP_444;
    options.progressive = true;
    const auto bytes = test::encodeJpeg(pixels.data(), options);
    const fs::path path = dir / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
}

std::uint64_t statusKb(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0) {
            return std::stoull(line.substr(std::string(key).size()));
        }
    }
    return 0;
}

// Lowers the process budget for one test and puts it back.
class SmallBudget {
public:
    explicit SmallBudget(std::uint64_t bytes) : saved_(DecodeMemoryBudget::process().limit()) {
        DecodeMemoryBudget::process().setLimit(bytes);
    }
    ~SmallBudget() { DecodeMemoryBudget::process().setLimit(saved_); }

private:
    std::uint64_t saved_;
};

TEST(DecodeMemoryBudget, APictureNeedingMoreThanTheWholeBudgetIsRefused) {
    TempDirectory dir;
    const auto path = progressiveJpeg(dir, "large.jpg", 2000);
    const SmallBudget budget(16'000'000);
    auto photo = inspectPhotoPath(path.string());
    ASSERT_TRUE(photo.ok()) << photo.error();
    auto analysis = analyzePhoto(*photo, EngineOptions{});
    ASSERT_FALSE(analysis.ok());
    // 3 components x 250 x 250 blocks x 128 bytes, and the 256 x 256 output.
    EXPECT_EQ(analysis.error(), "photo is too large to decode: " + path.string() +
                                    " (JPEG turbo decode: progressive 2000x2000 picture needs "
                                    "about 26 MB to decode, more than the decode memory limit of "
                                    "16 MB)")
        << "the expected size changed: adjust the budget so the case stays over it";
}

// Four such files analysed at once, as a scan on four cores does, hold no
// more than the budget: VmHWM (the peak resident set, reset first) grows by
// about one decode, not four.
TEST(DecodeMemoryBudget, ParallelProgressiveDecodesStayWithinTheBudget) {
    TempDirectory dir;
    // 4100 pixels: each component's coefficients (34 MB) are allocated apart
    // from the heap and returned when freed, so the peak shows what is held.
    const auto first = progressiveJpeg(dir, "a.jpg", 4100);
    std::vector<SourcePhoto> photos;
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"}) {
        if (fs::path(dir / name) != first) {
            fs::copy_file(first, dir / name);
        }
        auto photo = inspectPhotoPath((dir / name).string());
        ASSERT_TRUE(photo.ok()) << photo.error();
        photos.push_back(*photo);
    }
    constexpr std::uint64_t kBudget = 120'000'000; // one decode (about 102 MB) at a time
    const SmallBudget budget(kBudget);
    {
        std::ofstream clear("/proc/self/clear_refs");
        clear << "5"; // VmHWM := VmRSS
    }
    const std::uint64_t baseKb = statusKb("VmRSS:");
    std::vector<std::string> errors(photos.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < photos.size(); ++i) {
        threads.emplace_back([&, i] {
            auto analysis = analyzePhoto(photos[i], EngineOptions{});
            errors[i] = analysis.ok() ? "" : analysis.error();
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    const std::uint64_t peakKb = statusKb("VmHWM:");
    for (const auto& error : errors) {
        EXPECT_EQ(error, "");
    }
    const double growthMb = static_cast<double>(peakKb - baseKb) / 1024.0;
    std::cout << "peak resident growth of 4 parallel progressive 4100x4100 decodes: " << growthMb
              << " MiB (budget " << kBudget / 1'000'000 << " MB)" << std::endl;
    EXPECT_LE(DecodeMemoryBudget::process().peak(), kBudget);
    // One decode plus the four file copies and the threads; four decodes at
    // once would take over 400 MB.
    EXPECT_LT(growthMb, 200.0);
}

// A stop asked from another thread, counting the questions.
struct CountedStop {
    std::atomic<bool> stop{false};
    std::atomic<int> asked{0};
};

bool countedStopProbe(void* context) {
    auto& counted = *static_cast<CountedStop*>(context);
    ++counted.asked;
    return counted.stop.load();
}

// A decode waiting for memory that other decodes hold asks its stop while it
// waits: it returns at once after the stop, not once the memory is free.
TEST(DecodeMemoryBudget, AStopEndsADecodeWaitingForMemory) {
    using Clock = std::chrono::steady_clock;
    const auto jpeg = test::testJpeg(640, 480);
    const SmallBudget budget(16'000'000);
    std::optional<DecodeMemoryBudget::Admission> held =
        DecodeMemoryBudget::process().admit(16'000'000);
    CountedStop stop;
    Clock::time_point stoppedAt;
    std::promise<void> returned;
    std::thread other([&, done = returned.get_future()] {
        // The decode asks once before it waits for memory, then at every
        // turn of its wait: a second question means it waits.
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (stop.asked.load() < 2 && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_GE(stop.asked.load(), 2) << "the decode never waited for memory";
        stoppedAt = Clock::now();
        stop.stop = true;
        // A hang guard: a decode deaf to the stop gets the memory later.
        done.wait_for(std::chrono::seconds(10));
        held.reset();
    });
    const auto decoded = decodeJpegTurbo(jpeg, 0, FileReadCancellation{&countedStopProbe, &stop});
    const auto late = Clock::now() - stoppedAt;
    returned.set_value();
    other.join();
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error(), kJpegDecodeCancelled);
    EXPECT_LT(late, std::chrono::seconds(5));
    EXPECT_EQ(DecodeMemoryBudget::process().inUse(), 0u);
}

} // namespace
} // namespace zorvik
