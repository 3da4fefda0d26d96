#include "ZorvikApp/PhotoCanvas/DetailReadAhead.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace detail_read_ahead_test {

using zorvik::app::DetailReadAhead::indices;

// The photos read ahead follow the steps' direction, nearest first, then the
// one behind; the list's ends cut them short, and a photo outside the list
// reads nothing ahead.
TEST(DetailReadAhead, TheNextFewInTheStepsDirectionThenTheOneBehind) {
    struct Case {
        const char* name;
        std::size_t count;
        std::size_t current;
        bool forward;
        std::vector<std::size_t> expected;
    };
    const Case kCases[] = {
        {"forward in the middle", 20, 10, true, {11, 12, 13, 14, 9}},
        {"backward in the middle", 20, 10, false, {9, 8, 7, 6, 11}},
        {"forward from the first", 20, 0, true, {1, 2, 3, 4}},
        {"forward near the end", 20, 17, true, {18, 19, 16}},
        {"forward on the last", 20, 19, true, {18}},
        {"backward near the start", 20, 2, false, {1, 0, 3}},
        {"backward on the first", 20, 0, false, {1}},
        {"one photo", 1, 0, true, {}},
        {"outside the list", 3, 3, true, {}},
        {"empty list", 0, 0, false, {}},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(indices(c.count, c.current, c.forward), c.expected) << c.name;
    }
}

} // namespace detail_read_ahead_test
