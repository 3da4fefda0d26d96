/*
 * Answers where a photo stands in a list by storing an old position and replaying the list changes
 * made since. Each entry carries the move count at which it was written, and record() appends a
 * move and raises that count. Look-ups go through current(), which applies the later moves in
 * order. When the log is full, record() brings all entries up to date and empties it, so an entry
 * is never older than the first move kept.
 */
#include "ZorvikApp/Engine/PhotoPositions.h"

#include <algorithm>
#include <cassert>

namespace zorvik::app {

std::int64_t PhotoPositions::Move::apply(std::int64_t position) const {
    switch (kind) {
    case Kind::insert:
        return position >= at ? position + 1 : position;
    case Kind::erase:
        return position > at ? position - 1 : position;
    case Kind::block: {
        // Moving 3 photos from 2 to 5 sends positions 2, 3, 4 to 5, 6, 7.
        if (position >= at && position < at + size) {
            return position + (to - at);
        }
        // Only places between the two ends of the move shift. In the same example the span is 2 up
        // to but not including 8, so 5, 6, 7 drop by 3 to 2, 3, 4, and the rest stay.
        const std::int64_t low = std::min(at, to);
        const std::int64_t high = std::max(at, to) + size;
        if (position < low || position >= high) {
            return position;
        }
        return to < at ? position + size : position - size;
    }
    }
    return position;
}

std::int64_t PhotoPositions::current(const Entry& entry) const {
    std::int64_t position = entry.position;
    for (std::uint64_t move = entry.written; move < moveCount_; ++move) {
        // The log starts at firstMove_, so a move's index is its number less that.
        position = moves_[static_cast<std::size_t>(move - firstMove_)].apply(position);
    }
    return position;
}

std::optional<std::int64_t> PhotoPositions::find(const std::string& id) const {
    const auto found = entries_.find(id);
    if (found == entries_.end()) {
        return std::nullopt;
    }
    return current(found->second);
}

std::int64_t PhotoPositions::at(const std::string& id) const {
    const auto found = find(id);
    assert(found);
    return *found;
}

bool PhotoPositions::add(const std::string& id, std::int64_t position) {
    return entries_.try_emplace(id, Entry{position, moveCount_}).second;
}

void PhotoPositions::record(Move move) {
    if (moves_.size() == kMostMoves) {
        // Every entry written at the present count: the moves kept so far
        // are no longer needed by any.
        for (auto& [id, entry] : entries_) {
            // This must run before the log is cleared, because current() still reads it.
            entry = Entry{current(entry), moveCount_};
        }
        moves_.clear();
        firstMove_ = moveCount_;
    }
    moves_.push_back(move);
    ++moveCount_;
}

void PhotoPositions::erase(const std::string& id) {
    const auto found = entries_.find(id);
    if (found == entries_.end()) {
        return;
    }
    // The position is worked out while the entry exists and before the removal is logged.
    const std::int64_t position = current(found->second);
    entries_.erase(found);
    record({Move::Kind::erase, position, 1, 0});
}

void PhotoPositions::insert(const std::string& id, std::int64_t position) {
    // The move is logged first so that the new entry is stamped after it. In the other order, a
    // photo inserted at 4 would be shifted by its own move and read as 5.
    record({Move::Kind::insert, position, 1, 0});
    entries_.insert_or_assign(id, Entry{position, moveCount_});
}

void PhotoPositions::moveBlock(std::int64_t at, std::int64_t size, std::int64_t to) {
    if (at == to || size <= 0) {
        return;
    }
    record({Move::Kind::block, at, size, to});
}

void PhotoPositions::clear() {
    entries_.clear();
    moves_.clear();
    // Raising the count puts every earlier count below firstMove_, so movesSince() reports them as
    // lost instead of returning an empty list.
    ++moveCount_;
    firstMove_ = moveCount_;
}

std::optional<std::vector<PhotoPositions::Move>>
PhotoPositions::movesSince(std::uint64_t count) const {
    // A count equal to moveCount_ passes and gives an empty list: nothing has changed since.
    if (count < firstMove_ || count > moveCount_) {
        return std::nullopt;
    }
    return std::vector<Move>(moves_.begin() + static_cast<std::ptrdiff_t>(count - firstMove_),
                             moves_.end());
}

std::unordered_map<std::string, std::int64_t> PhotoPositions::all() const {
    std::unordered_map<std::string, std::int64_t> positions;
    positions.reserve(entries_.size());
    for (const auto& [id, entry] : entries_) {
        positions.emplace(id, current(entry));
    }
    return positions;
}

} // namespace zorvik::app
