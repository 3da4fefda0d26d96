/*
 * Builds what the store tests run on: a job loop stepped by the test, a gate that parks one file
 * operation, and a project over JPEG files written to disk. The project's constructor writes the
 * photos, registers the project and reconciles it, so its readers can look groups up by file key
 * straight away. Those readers block on the repository through syncWait and don't step the main
 * executor.
 */
#include "tests/ZorvikApp/Stores/StoreTestSupport.h"

#include "tests/support/ExifBuilder.h"
#include "tests/support/JpegFixture.h"

#include "ZorvikCore/Runtime/CancellationError.h"
#include "ZorvikCore/Runtime/SyncWait.h"
#include "ZorvikCore/Sources/SourceLocator.h"

#include <algorithm>
#include <gtest/gtest.h>

#include <cstdio>
#include <stop_token>

namespace fs = std::filesystem;

namespace zorvik::test {

void StoreRuntime::runUntil(const std::function<bool()>& done) {
    // The condition is tested again after each job, so jobs still queued once it holds stay
    // queued.
    while (!done()) {
        if (!main.runOne()) {
            main.waitForWork();
        }
    }
}

std::function<Task<void>(FileOperationBoundary)> BoundaryGate::hook() {
    // The lambda is no coroutine itself: the gate pointer is copied into the frame of pass, so a
    // suspended pass doesn't depend on the std::function staying alive.
    return [this](FileOperationBoundary point) {
        return pass(this, point);
    };
}

Task<void> BoundaryGate::pass(BoundaryGate* gate, FileOperationBoundary point) {
    // The point is compared first, so an arrival at another boundary doesn't use up the gate.
    if (!(point == gate->at_) || gate->used_.exchange(true)) {
        co_return;
    }
    const std::stop_token stop = co_await this_task::stopToken();
    const OneShot<> open = gate->open_;
    // Cancellation resumes the same one-shot as open(), so only the check after the wait tells the
    // two apart.
    std::stop_callback wake(stop, [open] { open.resume(); });
    // Set before the post, so a test woken by the empty job finds reached() true.
    gate->reached_.store(true);
    gate->main_.post([] {});
    co_await open;
    co_await this_task::checkCancellation();
}

std::string capturedJpeg(std::uint32_t seed, const std::string& captureTime, std::size_t padding) {
    ExifBuilder exif;
    exif.make("SONY").model("ILCE-7M4").orientation(1).dateTimeOriginal(captureTime);
    JpegOptions options;
    options.seed = seed;
    options.exif = exif.app1Payload();
    const auto jpeg = makeJpeg(options);
    std::string bytes(jpeg.begin(), jpeg.end());
    std::uint32_t state = seed * 2654435761u + 11;
    bytes.reserve(bytes.size() + padding);
    for (std::size_t i = 0; i < padding; ++i) {
        state = state * 1664525u + 1013904223u;
        bytes.push_back(static_cast<char>(state >> 24));
    }
    return bytes;
}

std::string ShootProject::key(int photo) {
    // Sixteen bytes hold even the longest int: 4 for the prefix, 11 for -2147483648 and the
    // terminator.
    char name[16];
    std::snprintf(name, sizeof name, "IMG_%04d", photo);
    return name;
}

ShootProject::ShootProject(int photos, std::size_t firstPhotoBytes, SelectedAction action,
                           RejectedAction rejected)
    : source(disk.makeDirectory("Shoot")),
      output(disk / "Out/Selected"), project{.id = ProjectID::random(),
                                             .name = "Shoot",
                                             .source = SourceLocator::capture(source.string()),
                                             .createdAt = Date{740'000'000.5}},
      rules(ProjectRules::make(1, action, output.string(), rejected, std::nullopt)) {
    for (int photo = 1; photo <= photos; ++photo) {
        // The photo number becomes the seconds, 10:00:07 for photo 7, so times are valid only up
        // to photo 59.
        const std::string time =
            "2024:05:01 10:00:" + std::string(photo < 10 ? "0" : "") + std::to_string(photo);
        std::string bytes = capturedJpeg(static_cast<std::uint32_t>(photo), time);
        // firstPhotoBytes is the total wanted: 1000 over a plain JPEG of 800 asks for 200 bytes of
        // padding. A smaller total changes nothing.
        if (photo == 1 && firstPhotoBytes > bytes.size()) {
            bytes = capturedJpeg(1, time, firstPhotoBytes - bytes.size());
        }
        disk.write("Shoot/" + key(photo) + ".JPG", bytes);
    }
    registry = openRegistry();
    repository = syncWait(registry->create(project, rules));
    syncWait(repository->reconcile(discoverSource(project), true));
}

GroupID ShootProject::group(int photo) const {
    return groupWithKey(*repository, key(photo)).id;
}

std::string ShootProject::decision(int photo) const {
    // A stored decision without a value also reads as undecided.
    const auto stored = groupWithKey(*repository, key(photo)).decision;
    return stored && stored->value ? std::string(rawValue(*stored->value)) : "undecided";
}

std::vector<FileOperationRecord> ShootProject::journal() const {
    return syncWait(repository->operations(std::nullopt));
}

bool ShootProject::journalHasNothingToRun() const {
    const std::vector<FileOperationRecord> records = journal();
    // An empty journal gives true as well.
    return std::none_of(records.begin(), records.end(), [](const FileOperationRecord& record) {
        return record.state == FileOperationState::queued ||
               record.state == FileOperationState::running;
    });
}

FileOperationRecord ShootProject::record(const OperationID& id) const {
    return syncWait(repository->operation(id));
}

} // namespace zorvik::test
