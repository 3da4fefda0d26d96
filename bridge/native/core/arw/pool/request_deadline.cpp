/*
 * Works out how long a request may run from a base time for its kind of operation plus time for
 * its size. The size counts by file bytes or by sensor pixels, whichever takes longer, and the sum
 * is cut to the adjustable hang limit. The wall-clock bound is derived from that result, so a
 * lowered hang limit shortens both.
 */
#include "native/core/arw/pool/request_deadline.h"

#include "native/core/arw/pool/bound_setting.h"

#include <algorithm>

namespace zorvik::libraw_worker {

namespace {

constinit BoundSetting hangLimit{kLongestRequest};

} // namespace

std::chrono::milliseconds requestDeadline(const Request& request, std::uint64_t sensorPixels) {
    struct Work {
        std::uint64_t milliseconds;
        // The bytes of the file that add a second.
        std::uint64_t bytesPerSecond;
        // The sensor's pixels that add a second (0: none do).
        std::uint64_t pixelsPerSecond = 0;
    };
    Work work{3'000, std::uint64_t{32} << 20};
    // A value outside these cases keeps the light allowance set above.
    switch (request.operation) {
    case Operation::Inspect:
    case Operation::ExtractPreview:
    case Operation::InspectAndExtractPreview:
    case Operation::InspectAndBorrowPreviewFromStream:
    case Operation::ExtractPreviewFromStream:
    case Operation::CameraFocusLocation:
    case Operation::ReadThumbnail:
        break;
    case Operation::Decode:
    case Operation::DecodeBorrowed:
    case Operation::DecodeBorrowedFromStream:
        work = Work{10'000, std::uint64_t{2} << 20, 2'000'000};
        break;
    case Operation::RenderDisplay:
    case Operation::RenderDisplayTo:
        work = Work{20'000, std::uint64_t{1} << 20, 500'000};
        break;
    }
    // Without overflow for any size.
    const auto per = [](std::uint64_t amount, std::uint64_t perSecond) {
        // Dividing first keeps the multiplication small: 3 MiB at 2 MiB a second gives 1000 + 500
        // = 1500 ms.
        return perSecond == 0 ? 0
                              : amount / perSecond * 1000 + amount % perSecond * 1000 / perSecond;
    };
    const std::uint64_t perFile = std::max(per(request.fileBytes, work.bytesPerSecond),
                                           per(sensorPixels, work.pixelsPerSecond));
    const auto longest = static_cast<std::uint64_t>(hangLimit.get().count());
    // The limit cuts the base time too: at 500 ms, even a 3 s inspection gets 500 ms.
    return std::chrono::milliseconds(static_cast<std::int64_t>(
        std::min(work.milliseconds + std::min(perFile, longest), longest)));
}

std::chrono::milliseconds requestWallDeadline(const Request& request, std::uint64_t sensorPixels) {
    // The explicit type lets std::min compare milliseconds with minutes. From 150 s of processor
    // time on, the ten-minute cap decides.
    return std::min<std::chrono::milliseconds>(
        requestDeadline(request, sensorPixels) * kWallPerProcessorTime, kLongestWait);
}

void setHangLimit(std::chrono::milliseconds limit) {
    hangLimit.set(limit);
}

} // namespace zorvik::libraw_worker
