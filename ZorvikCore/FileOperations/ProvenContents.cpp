#include "ZorvikCore/FileOperations/ProvenContents.h"

#include <algorithm>
#include <limits>

#include <time.h>

namespace zorvik {

namespace {

std::int64_t nanoseconds(const FileTimestamp& time) {
    // A time beyond the range never counts as settled.
    return time.totalNanoseconds().value_or(std::numeric_limits<std::int64_t>::max());
}

} // namespace

std::int64_t ProvenContents::coarseNow() {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

bool ProvenContents::settled(const FileStatus& status, std::int64_t tick) {
    return nanoseconds(status.changed) < tick;
}

void ProvenContents::settle(const FileStatus& status) {
    const std::int64_t changed = nanoseconds(status.changed);
    struct timespec resolution {};
    ::clock_getres(CLOCK_REALTIME_COARSE, &resolution);
    const std::int64_t tick =
        static_cast<std::int64_t>(resolution.tv_sec) * 1'000'000'000 + resolution.tv_nsec;
    if (tick <= 0) {
        return;
    }
    // The coarse clock lags the fine one that stamps some changes by up to
    // about a tick and a half. A change time further ahead is not one the
    // clock will reach soon (a clock set back, a file from elsewhere):
    // nothing is kept for it anyway, so there is nothing to wait for. The
    // coarse clock moves only at ticks: look again every quarter tick.
    const struct timespec pause { 0, static_cast<long>(std::max<std::int64_t>(tick / 4, 1)) };
    for (std::int64_t now = coarseNow(); now <= changed && changed - now <= 4 * tick;
         now = coarseNow()) {
        ::nanosleep(&pause, nullptr);
    }
}

void ProvenContents::remember(const FileStatus& status, std::string sha256) {
    std::lock_guard lock(mutex_);
    entries_.insert_or_assign(std::pair(status.device, status.inode),
                              Entry{status, std::move(sha256)});
}

std::optional<std::string> ProvenContents::recall(const FileStatus& status) const {
    std::lock_guard lock(mutex_);
    const auto found = entries_.find(std::pair(status.device, status.inode));
    if (found == entries_.end() || found->second.status != status) {
        return std::nullopt;
    }
    return found->second.sha256;
}

} // namespace zorvik
