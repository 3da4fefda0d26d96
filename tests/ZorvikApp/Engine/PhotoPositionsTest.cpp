#include "ZorvikApp/Engine/PhotoPositions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace photo_positions_test {

using zorvik::app::PhotoPositions;
using Move = PhotoPositions::Move;

// The list itself, renumbered in full after every change: what the
// positions must answer.
std::unordered_map<std::string, std::int64_t> numbered(const std::vector<std::string>& list) {
    std::unordered_map<std::string, std::int64_t> positions;
    for (std::size_t i = 0; i < list.size(); ++i) {
        positions.try_emplace(list[i], static_cast<std::int64_t>(i));
    }
    return positions;
}

// A list changed at random (photos put in, taken out, blocks moved as a
// grouped presentation moves a group), past the moves kept before every
// entry is written anew: after every change each photo's position is the
// one a full renumbering gives, and the moves since any count still kept,
// made on that list, give the list as it is.
TEST(PhotoPositions, AnswerAsAFullRenumberingDoes) {
    for (const std::size_t start : {std::size_t{0}, std::size_t{1}, std::size_t{40}}) {
        SCOPED_TRACE("photos at the start: " + std::to_string(start));
        std::mt19937 random(static_cast<std::uint32_t>(7 + start));
        std::vector<std::string> list;
        PhotoPositions positions;
        int made = 0;
        for (std::size_t i = 0; i < start; ++i) {
            list.push_back("photo " + std::to_string(made++));
            positions.add(list.back(), static_cast<std::int64_t>(i));
        }
        // The list as it was at some move counts, for movesSince().
        std::vector<std::pair<std::uint64_t, std::vector<std::string>>> earlier;
        const std::size_t steps = PhotoPositions::kMostMoves * 2 + 50;
        for (std::size_t step = 0; step < steps; ++step) {
            if (step % 97 == 0) {
                earlier.emplace_back(positions.moveCount(), list);
            }
            const int kind = static_cast<int>(random() % 3);
            if (kind == 0 || list.empty()) {
                const auto at = static_cast<std::int64_t>(random() % (list.size() + 1));
                list.insert(list.begin() + at, "photo " + std::to_string(made++));
                positions.insert(list[static_cast<std::size_t>(at)], at);
            } else if (kind == 1) {
                const auto at = static_cast<std::int64_t>(random() % list.size());
                const std::string id = list[static_cast<std::size_t>(at)];
                list.erase(list.begin() + at);
                positions.erase(id);
            } else {
                const auto size = static_cast<std::int64_t>(1 + random() % 3);
                if (static_cast<std::int64_t>(list.size()) < size) {
                    continue;
                }
                const auto room = static_cast<std::int64_t>(list.size()) - size + 1;
                const auto at = static_cast<std::int64_t>(random()) % room;
                const auto to = static_cast<std::int64_t>(random()) % room;
                std::vector<std::string> block(list.begin() + at, list.begin() + at + size);
                list.erase(list.begin() + at, list.begin() + at + size);
                list.insert(list.begin() + to, block.begin(), block.end());
                positions.moveBlock(at, size, to);
            }
            if (positions.all() != numbered(list)) {
                ADD_FAILURE() << "positions differ from the list after step " << step;
                break;
            }
        }
        EXPECT_EQ(positions.size(), list.size());
        for (std::size_t i = 0; i < list.size(); ++i) {
            EXPECT_EQ(positions.find(list[i]), static_cast<std::int64_t>(i));
        }
        EXPECT_FALSE(positions.find("never listed"));
        // Replayed from a count still kept: the same list.
        int replayed = 0;
        for (const auto& [count, was] : earlier) {
            const auto moves = positions.movesSince(count);
            if (positions.moveCount() - count > PhotoPositions::kMostMoves) {
                EXPECT_FALSE(moves) << "moves since " << count << " are no longer kept";
            }
            if (!moves) {
                continue;
            }
            ++replayed;
            // Each photo of the earlier list carried through the moves.
            std::unordered_map<std::string, std::int64_t> carried = numbered(was);
            for (const Move& move : *moves) {
                std::string gone;
                for (auto& [id, position] : carried) {
                    if (move.kind == Move::Kind::erase && position == move.at) {
                        gone = id;
                    } else {
                        position = move.apply(position);
                    }
                }
                carried.erase(gone);
            }
            for (const auto& [id, position] : carried) {
                EXPECT_EQ(position, positions.find(id)) << id << " from count " << count;
            }
        }
        EXPECT_GT(replayed, 0);
    }
}

// A photo listed twice keeps its first position; clearing forgets every
// move made before.
TEST(PhotoPositions, FirstPositionAndClearing) {
    PhotoPositions positions;
    EXPECT_TRUE(positions.add("a", 0));
    EXPECT_TRUE(positions.add("b", 1));
    EXPECT_FALSE(positions.add("a", 2));
    EXPECT_EQ(positions.at("a"), 0);
    positions.insert("c", 0);
    EXPECT_EQ(positions.at("a"), 1);
    EXPECT_EQ(positions.at("b"), 2);
    const std::uint64_t count = positions.moveCount();
    positions.clear();
    EXPECT_TRUE(positions.empty());
    EXPECT_GT(positions.moveCount(), count);
    EXPECT_FALSE(positions.movesSince(count));
    EXPECT_EQ(positions.movesSince(positions.moveCount()), std::vector<Move>{});
}

} // namespace photo_positions_test
