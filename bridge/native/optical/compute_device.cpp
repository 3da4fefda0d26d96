#include "native/optical/compute_device.h"

#include <mutex>
#include <utility>

namespace zorvik::optical::compute {

namespace {

// Never destroyed: a score running on another thread at exit may still ask.
struct Registry {
    std::mutex mutex;
    std::shared_ptr<Device> device;
};

Registry& registry() {
    static Registry* const instance = new Registry();
    return *instance;
}

} // namespace

std::shared_ptr<Device> defaultDevice() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return r.device;
}

std::shared_ptr<Device> setDefaultDevice(std::shared_ptr<Device> device) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return std::exchange(r.device, std::move(device));
}

} // namespace zorvik::optical::compute
