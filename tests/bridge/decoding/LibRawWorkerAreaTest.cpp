// The RAW workers hand results over in output areas they keep from call to
// call and read files in memory from input areas (libraw_worker_area.h): a
// result borrowed from an area must keep its bytes while later calls run,
// while the idle areas are given back and after its worker died, and every
// result must equal what LibRaw gives in this process, whatever the areas
// held before.
#include "native/core/arw/descriptor_datastream.h"
#include "native/core/arw/libraw_adapter.h"
#include "native/core/arw/libraw_in_process.h"
#include "native/core/arw/libraw_worker_pool.h"
#include "tests/support/JpegFixture.h"
#include "tests/support/RawFixtures.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace zorvik {
namespace lib_raw_worker_area_test {

// A RAW file on disk (unlinked) and in memory.
struct RawFile {
    RawFile(int previewWidth, std::uint32_t sensorWidth, std::uint32_t seed) {
        test::JpegOptions jpeg;
        jpeg.width = previewWidth;
        jpeg.height = previewWidth * 2 / 3;
        jpeg.seed = seed;
        test::ArwOptions options;
        options.preview = test::makeJpeg(jpeg);
        options.rawWidth = sensorWidth;
        options.rawHeight = sensorWidth * 3 / 4;
        bytes = test::makeSyntheticArw(options);
        char name[] = "/tmp/zorvik-worker-area-XXXXXX";
        descriptor = ::mkstemp(name);
        ::unlink(name);
        if (descriptor < 0 ||
            ::write(descriptor, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
            throw std::runtime_error("cannot write the RAW file");
        }
    }
    RawFile(const RawFile&) = delete;
    RawFile& operator=(const RawFile&) = delete;
    ~RawFile() { ::close(descriptor); }

    FileView view() const { return FileView{bytes.data(), bytes.size()}; }
    DescriptorDatastream stream() const {
        return DescriptorDatastream(descriptor, bytes.size(), {});
    }

    std::vector<std::uint8_t> bytes;
    int descriptor = -1;
};

// Files of growing results: a small preview, a preview of some megabytes,
// and sensor data of a few megabytes (each past the areas' growth step).
const RawFile& smallFile() {
    static const RawFile file(320, 160, 1);
    return file;
}
const RawFile& largePreviewFile() {
    static const RawFile file(2400, 160, 2);
    return file;
}
const RawFile& largeSensorFile() {
    static const RawFile file(320, 1600, 3);
    return file;
}

std::vector<std::uint8_t> copyOf(std::span<const std::uint8_t> bytes) {
    return {bytes.begin(), bytes.end()};
}

// The container's preview through a worker, borrowed.
LibRawBorrowedContainer borrowContainer(const RawFile& file) {
    auto stream = file.stream();
    auto container = inspectAndBorrowPreviewWithLibRaw(stream);
    if (!container) {
        throw std::runtime_error(container.error());
    }
    return container.take();
}

std::vector<std::uint8_t> expectedPreview(const RawFile& file) {
    auto preview = in_process::extractJpegPreviewWithLibRaw(file.view());
    if (!preview) {
        throw std::runtime_error(preview.error());
    }
    return preview.take();
}

std::vector<std::uint16_t> sensorOf(const LibRawBorrowedImage& image) {
    const auto& view = image.view();
    return {view.data, view.data + view.count};
}

std::vector<std::uint16_t> expectedSensor(const RawFile& file) {
    auto stream = file.stream();
    auto image = in_process::decodeBorrowedWithLibRaw(stream);
    if (!image) {
        throw std::runtime_error(image.error());
    }
    return sensorOf(*image);
}

// The RAW workers among this process's children.
std::vector<pid_t> rawWorkers() {
    std::vector<pid_t> workers;
    DIR* tasks = ::opendir("/proc/self/task");
    while (const dirent* task = tasks != nullptr ? ::readdir(tasks) : nullptr) {
        std::ifstream children(std::string("/proc/self/task/") + task->d_name + "/children");
        pid_t pid = 0;
        while (children >> pid) {
            std::ifstream name("/proc/" + std::to_string(pid) + "/comm");
            std::string command;
            if (std::getline(name, command) && command.rfind("zorvik-raw-work", 0) == 0) {
                workers.push_back(pid);
            }
        }
    }
    if (tasks != nullptr) {
        ::closedir(tasks);
    }
    return workers;
}

TEST(LibRawWorkerArea, ResultsEqualLibRawsWhateverTheAreasHeldBefore) {
    const std::vector<const RawFile*> files = {&smallFile(),       &largePreviewFile(),
                                               &largeSensorFile(), &smallFile(),
                                               &largeSensorFile(), &largePreviewFile()};
    // Growing, shrinking and growing again, as previews and sensor data, as
    // borrowed and copied results, from streams and from bytes in memory.
    for (std::size_t round = 0; round < 2; ++round) {
        for (const RawFile* file : files) {
            const auto preview = expectedPreview(*file);
            EXPECT_EQ(copyOf(borrowContainer(*file).preview.bytes()), preview);
            const auto copied = extractJpegPreviewWithLibRaw(file->view());
            ASSERT_TRUE(copied) << copied.error();
            EXPECT_EQ(*copied, preview);
            const auto thumbnail = readThumbnailWithLibRaw(file->view(), {});
            ASSERT_TRUE(thumbnail) << thumbnail.error();
            EXPECT_EQ(copyOf(thumbnail->bytes.bytes()), preview);
            const auto info = inspectWithLibRaw(file->view());
            ASSERT_TRUE(info) << info.error();
            EXPECT_EQ(info->rawWidth, in_process::inspectWithLibRaw(file->view())->rawWidth);

            auto stream = file->stream();
            const auto sensor = decodeBorrowedWithLibRaw(stream);
            ASSERT_TRUE(sensor) << sensor.error();
            EXPECT_EQ(sensorOf(*sensor), expectedSensor(*file));
            const auto decoded = decodeWithLibRaw(file->view());
            ASSERT_TRUE(decoded) << decoded.error();
            EXPECT_EQ(decoded->pixels, expectedSensor(*file));
        }
        // The second round runs on areas whose pages were given back.
        libraw_worker::giveBackIdleAreas();
    }
}

TEST(LibRawWorkerArea, BorrowedResultKeepsItsBytesWhileLaterCallsRun) {
    const auto smallPreview = expectedPreview(smallFile());
    const auto largePreview = expectedPreview(largePreviewFile());
    const auto sensor = expectedSensor(largeSensorFile());

    const auto held = borrowContainer(largePreviewFile());
    auto sensorStream = largeSensorFile().stream();
    const auto heldSensor = decodeBorrowedWithLibRaw(sensorStream);
    ASSERT_TRUE(heldSensor) << heldSensor.error();
    // Later calls on one thread, then on several at once, each with a larger
    // result than the held ones would leave room for.
    for (int call = 0; call < 4; ++call) {
        EXPECT_EQ(copyOf(borrowContainer(smallFile()).preview.bytes()), smallPreview);
        auto stream = largeSensorFile().stream();
        const auto later = decodeBorrowedWithLibRaw(stream);
        ASSERT_TRUE(later) << later.error();
    }
    std::vector<std::thread> threads;
    for (int thread = 0; thread < 4; ++thread) {
        threads.emplace_back([&] {
            for (int call = 0; call < 3; ++call) {
                EXPECT_EQ(copyOf(borrowContainer(largePreviewFile()).preview.bytes()),
                          largePreview);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // Giving back the idle areas' pages passes over lent ones.
    libraw_worker::giveBackIdleAreas();
    EXPECT_EQ(copyOf(held.preview.bytes()), largePreview);
    EXPECT_EQ(sensorOf(*heldSensor), sensor);
}

TEST(LibRawWorkerArea, BorrowedResultOutlivesItsWorker) {
    const auto preview = expectedPreview(largePreviewFile());
    const auto held = borrowContainer(largePreviewFile());
    const auto workers = rawWorkers();
    ASSERT_FALSE(workers.empty());
    for (const pid_t worker : workers) {
        ::kill(worker, SIGKILL);
    }
    EXPECT_EQ(copyOf(held.preview.bytes()), preview);
    // The next calls find their idle workers dead and start fresh ones.
    for (int call = 0; call < 3; ++call) {
        EXPECT_EQ(copyOf(borrowContainer(largePreviewFile()).preview.bytes()), preview);
    }
    EXPECT_EQ(copyOf(held.preview.bytes()), preview);
}

TEST(LibRawWorkerArea, IdleAreasGiveTheirPagesBack) {
    const auto preview = expectedPreview(largePreviewFile());
    libraw_worker::setIdleBeforeGivingBack(std::chrono::seconds(1));
    // A result in an output area, and a file in an input area.
    EXPECT_EQ(copyOf(borrowContainer(largePreviewFile()).preview.bytes()), preview);
    const auto copied = extractJpegPreviewWithLibRaw(largePreviewFile().view());
    ASSERT_TRUE(copied) << copied.error();
    EXPECT_GE(libraw_worker::idleAreaBytes(), largePreviewFile().bytes.size() + preview.size());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (libraw_worker::idleAreaBytes() > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(libraw_worker::idleAreaBytes(), 0u);
    libraw_worker::setIdleBeforeGivingBack(std::chrono::milliseconds(0));
    // The areas fill again.
    EXPECT_EQ(copyOf(borrowContainer(largePreviewFile()).preview.bytes()), preview);
}

} // namespace lib_raw_worker_area_test
} // namespace zorvik
