#pragma once

#include "ZorvikCore/ProjectModel/StableID.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace zorvik {

// The place of each photo group in a list read from the project database,
// by the group's identifier. A project of 50,000 photos looks groups up
// some 200,000 times per load and scan: this table keeps the 16 bytes and
// the place side by side in one array (open addressing, linear probing), so
// a lookup is nearly always one probe and an insert allocates nothing per
// group. A plain value; not thread-safe.
class GroupPositions {
public:
    // Room for `count` groups without growing.
    void reserve(std::size_t count);
    // Records `position` for `id`; an identifier already recorded keeps its
    // first position (and false is returned).
    bool insert(const GroupID& id, std::size_t position);
    std::optional<std::size_t> find(const GroupID& id) const;
    std::size_t size() const noexcept { return count_; }

private:
    struct Slot {
        UUID id;
        // The position plus one; 0 marks an empty slot.
        std::size_t positionPlusOne = 0;
    };

    std::size_t slotOf(const UUID& id) const noexcept;
    void grow(std::size_t slotCount);

    std::vector<Slot> slots_;
    std::size_t count_ = 0;
};

} // namespace zorvik
