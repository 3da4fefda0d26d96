/*
 * Numbers each timed interval from a process-wide counter and attaches the number as its detail;
 * tracing being off at construction leaves 0, which attaches nothing.
 */
#include "ZorvikApp/Stores/UIProfileInterval.h"

#include "ZorvikCore/Foundation/NumberText.h"

#include <atomic>

namespace zorvik::app {

namespace {

std::uint64_t nextID() {
    if (!tracing::enabled()) {
        return 0;
    }
    static std::atomic<std::uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

} // namespace

UIProfileInterval::UIProfileInterval(std::string_view name)
    : name(name), id(nextID()), interval_(name) {
    if (id != 0) {
        interval_.setDetail(numberText::integer(id));
    }
}

} // namespace zorvik::app
