/*
 * Checks that a Result hands out either its value or its failure message, also when the value can
 * only be moved or the failure has to travel on to another value type.
 */
#include "native/core/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using zorvik::Failure;
using zorvik::Result;

Result<std::unique_ptr<int>> makeOwned(bool fail) {
    if (fail) {
        return Failure{"database path missing"};
    }
    return std::make_unique<int>(7);
}

Result<int> passOn(bool fail) {
    auto owned = makeOwned(fail);
    if (!owned) {
        // Only the message crosses here: a failure carries no pointer, so it fits a Result of int
        // too.
        return owned.failure();
    }
    return *owned.take();
}

TEST(Result, CarriesAMoveOnlyValueOrAMessage) {
    auto good = makeOwned(false);
    ASSERT_TRUE(good.ok());
    EXPECT_TRUE(good.error().empty());
    auto value = good.take();
    EXPECT_EQ(*value, 7);

    auto bad = makeOwned(true);
    EXPECT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "database path missing");
}

TEST(Result, PassesAFailureOnToAnotherValueType) {
    EXPECT_EQ(passOn(false).value(), 7);
    EXPECT_EQ(passOn(true).error(), "database path missing");
    const auto empty = zorvik::success();
    EXPECT_TRUE(empty.ok());
}

} // namespace
