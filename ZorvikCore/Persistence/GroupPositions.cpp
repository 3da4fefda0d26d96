#include "ZorvikCore/Persistence/GroupPositions.h"

#include <algorithm>
#include <bit>
#include <utility>

namespace zorvik {

namespace {

// Slots are at most half used, so a probe sequence ends soon.
constexpr std::size_t minimumSlots = 16;

std::uint64_t halfOf(const UUID& id, std::size_t first) {
    std::uint64_t half = 0;
    for (std::size_t i = first; i < first + 8; ++i) {
        half = (half << 8) | id.bytes[i];
    }
    return half;
}

} // namespace

std::size_t GroupPositions::slotOf(const UUID& id) const noexcept {
    // Both halves mixed and the high bits of a multiplicative hash taken:
    // random identifiers need nothing more, and identifiers that differ in a
    // few bits (as tests write them) still spread.
    const std::uint64_t mixed =
        (halfOf(id, 0) ^ std::rotl(halfOf(id, 8), 29)) * 0x9e3779b97f4a7c15ULL;
    const auto bits = std::countr_zero(slots_.size());
    return static_cast<std::size_t>(mixed >> (64 - bits));
}

void GroupPositions::grow(std::size_t slotCount) {
    std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(slotCount));
    for (const auto& slot : old) {
        if (slot.positionPlusOne != 0) {
            const std::size_t mask = slots_.size() - 1;
            std::size_t at = slotOf(slot.id);
            while (slots_[at].positionPlusOne != 0) {
                at = (at + 1) & mask;
            }
            slots_[at] = slot;
        }
    }
}

void GroupPositions::reserve(std::size_t count) {
    const std::size_t wanted = std::bit_ceil(std::max(minimumSlots, count * 2));
    if (wanted > slots_.size()) {
        grow(wanted);
    }
}

bool GroupPositions::insert(const GroupID& id, std::size_t position) {
    reserve(count_ + 1);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = slotOf(id.value());; at = (at + 1) & mask) {
        auto& slot = slots_[at];
        if (slot.positionPlusOne == 0) {
            slot = Slot{id.value(), position + 1};
            ++count_;
            return true;
        }
        if (slot.id == id.value()) {
            return false;
        }
    }
}

std::optional<std::size_t> GroupPositions::find(const GroupID& id) const {
    if (slots_.empty()) {
        return std::nullopt;
    }
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = slotOf(id.value());; at = (at + 1) & mask) {
        const auto& slot = slots_[at];
        if (slot.positionPlusOne == 0) {
            return std::nullopt;
        }
        if (slot.id == id.value()) {
            return slot.positionPlusOne - 1;
        }
    }
}

} // namespace zorvik
