#pragma once

#include "ZorvikApp/Images/DisplayResourceLedger.h"

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace zorvik::app {

// One displayed payload as a view or state holder keeps it: the payload and
// its registration with the display resource ledger under the holder's owner
// and role. Shared (std::shared_ptr<const DisplayResourceHolding<Value>>);
// the registration ends exactly once, when the last reference goes, on
// whatever thread drops it. Without an owner nothing is registered.
template <class Value>
class DisplayResourceHolding {
public:
    static std::shared_ptr<const DisplayResourceHolding>
    make(Value value, const std::optional<DisplayResourceOwner>& owner, DisplayResourceRole role,
         const std::vector<DisplayResourceDescriptor>& descriptors,
         std::shared_ptr<DisplayResourceLedger> ledger = DisplayResourceLedger::shared()) {
        return std::shared_ptr<const DisplayResourceHolding>(new DisplayResourceHolding(
            std::move(value), owner, role, descriptors, std::move(ledger)));
    }

    ~DisplayResourceHolding() {
        if (ledger_) {
            ledger_->release(id_);
        }
    }

    DisplayResourceHolding(const DisplayResourceHolding&) = delete;
    DisplayResourceHolding& operator=(const DisplayResourceHolding&) = delete;

    const Value& value() const noexcept { return value_; }
    // Whether the ledger recorded this holding (an owner was given and the
    // ledger did not refuse it).
    bool isRecorded() const noexcept { return id_.has_value(); }

private:
    DisplayResourceHolding(Value value, const std::optional<DisplayResourceOwner>& owner,
                           DisplayResourceRole role,
                           const std::vector<DisplayResourceDescriptor>& descriptors,
                           std::shared_ptr<DisplayResourceLedger> ledger)
        : value_(std::move(value)) {
        if (owner && ledger) {
            id_ = ledger->registerHolder(*owner, role, descriptors);
            ledger_ = std::move(ledger);
        }
    }

    const Value value_;
    // The registration: the ledger (kept alive by it) and the recorded id.
    std::shared_ptr<DisplayResourceLedger> ledger_;
    std::optional<UUID> id_;
};

} // namespace zorvik::app
