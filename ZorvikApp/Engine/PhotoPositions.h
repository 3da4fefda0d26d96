#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace zorvik::app {

// The position of each photo in a list of shown photos, by Photo::id(), kept
// as photos are put into the list and taken out of it without writing every
// later photo's position again: a folder change that moves one photo out of
// a list of 25,000 would otherwise walk all their entries. Each entry keeps
// its position as it was when written and the count of moves made then;
// asked for, it is carried through the moves made since (at most
// kMostMoves, after which every entry is written anew at once).
//
// A value: copies are independent. Main thread or any one thread at a time.
class PhotoPositions {
public:
    // Moves kept before every entry is written anew: a look-up costs at most
    // this many comparisons, a rewrite one pass over the entries.
    static constexpr std::size_t kMostMoves = 512;

    // One change of the list's places, as the list makes it.
    struct Move {
        enum class Kind {
            // A photo put in at `at`: it and every later photo move up one.
            insert,
            // The photo at `at` taken out: every later photo moves down one.
            erase,
            // The `size` photos from `at` moved to begin at `to` (counted
            // in the list as it is afterwards), those between shifted over.
            block,
        };
        Kind kind;
        std::int64_t at = 0;
        std::int64_t size = 1;
        std::int64_t to = 0;

        // Where a photo at `position` before the move is after it (a photo
        // taken out is asked for no more).
        std::int64_t apply(std::int64_t position) const;
        friend bool operator==(const Move&, const Move&) = default;
    };

    std::size_t size() const noexcept { return entries_.size(); }
    bool empty() const noexcept { return entries_.empty(); }
    void reserve(std::size_t count) { entries_.reserve(count); }
    bool contains(const std::string& id) const { return entries_.contains(id); }
    // The photo's position; absent when it is not listed.
    std::optional<std::int64_t> find(const std::string& id) const;
    // The position of a photo that is listed. REQUIRES: contains(id).
    std::int64_t at(const std::string& id) const;

    // Records `id` at `position` of the list as it is, unless it is already
    // listed (the first position of a photo listed twice is kept). Moves
    // nothing else.
    bool add(const std::string& id, std::int64_t position);
    // The photo `id`, listed, was taken out of the list: it goes, and every
    // later photo moves down one.
    void erase(const std::string& id);
    // A photo was put in at `position`: that and every later photo move up
    // one, and `id` is recorded there.
    void insert(const std::string& id, std::int64_t position);
    // The list moved a block of photos (Move::Kind::block).
    void moveBlock(std::int64_t at, std::int64_t size, std::int64_t to);
    void clear();

    // How many moves were made since this value was made (never fewer after
    // any change), and those made since `count` when all are still kept: a
    // view that placed its items by the list at `count` moves them the
    // same. Absent when they are not (too many since, or a clear()).
    std::uint64_t moveCount() const noexcept { return moveCount_; }
    std::optional<std::vector<Move>> movesSince(std::uint64_t count) const;

    // Every photo with its position: for comparisons, not for the list's
    // own work.
    std::unordered_map<std::string, std::int64_t> all() const;
    friend bool operator==(const PhotoPositions& a, const PhotoPositions& b) {
        return a.all() == b.all();
    }

private:
    struct Entry {
        std::int64_t position = 0;
        // moveCount_ when `position` was written.
        std::uint64_t written = 0;
    };
    std::int64_t current(const Entry& entry) const;
    void record(Move move);

    std::unordered_map<std::string, Entry> entries_;
    // The moves since firstMove_ (a count of moves), in order.
    std::vector<Move> moves_;
    std::uint64_t firstMove_ = 0;
    std::uint64_t moveCount_ = 0;
};

} // namespace zorvik::app
