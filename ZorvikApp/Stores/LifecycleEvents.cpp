/*
 * Keeps one signal per event, indexed by the event's numeric value, so send() reaches only that
 * event's observers and eventCount has to match the enumerators.
 */
#include "ZorvikApp/Stores/LifecycleEvents.h"

#include <cassert>

namespace zorvik::app {

Subscription LifecycleEventHub::observe(LifecycleEvent event, std::function<void()> observer) {
    const auto index = static_cast<std::size_t>(event);
    assert(index < eventCount);
    return signals_[index].subscribe(std::move(observer));
}

void LifecycleEventHub::send(LifecycleEvent event) {
    const auto index = static_cast<std::size_t>(event);
    assert(index < eventCount);
    signals_[index].send();
}

} // namespace zorvik::app
