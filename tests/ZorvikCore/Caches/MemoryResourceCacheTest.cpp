/*
 * Drives a cache of shared immutable objects through scripted steps and compares each answer and
 * the full set of counters with a table. A scenario sets the three limits, a small interpreter
 * turns each text step into one cache call, and the statistics are read straight after it, so a
 * wrong eviction shows at the step that caused it. Two further tests cover the lowest accepted
 * limits and the lifetime of objects a reader still holds. Step order matters in the tables, since
 * the counters and the order of use build up over a scenario.
 */
#include "ZorvikCore/Caches/MemoryResourceCache.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace zorvik {
namespace {

struct Bitmap {
    std::string name;
};

using Cache = MemoryResourceCache<const Bitmap>;

// Drives one cache by a small script against named objects:
//   insert <object> <key> <cost>   (expects the returned Boolean in `result`)
//   get <key>                      (result: the object's name, or "-")
//   remove <key> | clear
class Script {
public:
    // The order is bytes, objects, keys, as in Scenario. All three share one type, so swapped
    // arguments would still compile.
    Script(std::int64_t bytes, std::int64_t count, std::int64_t keys)
        : cache_(bytes, count, keys) {}

    // The second word is an object name for insert but a key for get and remove, so an insert
    // reads its key separately.
    std::string step(const std::string& line) {
        std::istringstream words(line);
        std::string verb, first, key;
        words >> verb >> first;
        if (verb == "insert") {
            std::int64_t cost = 0;
            words >> key >> cost;
            // The first mention of a name creates a null entry that is filled below. Later
            // mentions pass the same pointer, which is how a table binds a second key to one
            // object.
            auto& object = objects_[first];
            if (!object) {
                object = std::make_shared<const Bitmap>(Bitmap{first});
            }
            return cache_.insert(object, key, cost) ? "true" : "false";
        }
        if (verb == "get") {
            const auto found = cache_.value(first);
            return found ? found->name : "-";
        }
        if (verb == "remove") {
            cache_.removeValue(first);
            return "";
        }
        // Any verb other than the three above ends here; in the tables that is clear.
        cache_.removeAll();
        return "";
    }

    Cache& cache() { return cache_; }

private:
    Cache cache_;
    // Keeps each named object alive after the cache drops it, so a later insert under the same
    // name passes the same pointer again.
    std::map<std::string, std::shared_ptr<const Bitmap>> objects_;
};

// The numbers are totals after the action, not changes made by it.
struct Step {
    const char* action;
    const char* result;
    // resources keys residentBytes hits misses evictions rejections
    std::vector<std::int64_t> statistics;
};

struct Scenario {
    const char* name;
    std::int64_t bytes, count, keys;
    std::vector<Step> steps;
};

// With room for one key, giving a cached object a second key evicts the object itself: the insert
// returns false, the cache ends empty, and an eviction is counted, not a rejection. Rejections
// count costs that cannot be accepted, such as 0, or 101 against a limit of 100, and a cost that
// differs from the one the object is stored with.
TEST(MemoryResourceCache, LimitsTable) {
    // In the byte limit scenario a, b and c hold 40 + 40 + 10 = 90 of 100. Adding d with 70 would
    // make 160; dropping a leaves 120 and dropping b leaves 80, so two evictions are counted and c
    // survives.
    const Scenario scenarios[] = {
        {"costs below 1 or above the byte limit are rejected; the limit itself fits",
         100,
         10,
         10,
         {{"insert a ka 0", "false", {0, 0, 0, 0, 0, 0, 1}},
          {"insert a ka -5", "false", {0, 0, 0, 0, 0, 0, 2}},
          {"insert a ka 101", "false", {0, 0, 0, 0, 0, 0, 3}},
          {"insert b kb 40", "true", {1, 1, 40, 0, 0, 0, 3}},
          {"insert a ka 100", "true", {1, 1, 100, 0, 0, 1, 3}},
          {"get kb", "-", {1, 1, 100, 0, 1, 1, 3}}}},
        {"a second key binds the same object once; another cost is refused",
         100,
         10,
         10,
         {{"insert a k1 30", "true", {1, 1, 30, 0, 0, 0, 0}},
          {"insert a k2 30", "true", {1, 2, 30, 0, 0, 0, 0}},
          {"insert a k3 31", "false", {1, 2, 30, 0, 0, 0, 1}},
          {"get k3", "-", {1, 2, 30, 0, 1, 0, 1}},
          {"get k2", "a", {1, 2, 30, 1, 1, 0, 1}}}},
        {"a key moves to another object; the first leaves without an eviction",
         100,
         10,
         10,
         {{"insert a k 30", "true", {1, 1, 30, 0, 0, 0, 0}},
          {"insert b k 20", "true", {1, 1, 20, 0, 0, 0, 0}},
          {"get k", "b", {1, 1, 20, 1, 0, 0, 0}}}},
        {"the count limit evicts the least recently used, reading refreshes",
         100,
         2,
         10,
         {{"insert a ka 10", "true", {1, 1, 10, 0, 0, 0, 0}},
          {"insert b kb 10", "true", {2, 2, 20, 0, 0, 0, 0}},
          {"get ka", "a", {2, 2, 20, 1, 0, 0, 0}},
          {"insert c kc 10", "true", {2, 2, 20, 1, 0, 1, 0}},
          {"get kb", "-", {2, 2, 20, 1, 1, 1, 0}},
          {"get ka", "a", {2, 2, 20, 2, 1, 1, 0}},
          {"get kc", "c", {2, 2, 20, 3, 1, 1, 0}}}},
        {"the byte limit evicts as many as needed, oldest first",
         100,
         10,
         10,
         {{"insert a ka 40", "true", {1, 1, 40, 0, 0, 0, 0}},
          {"insert b kb 40", "true", {2, 2, 80, 0, 0, 0, 0}},
          {"insert c kc 10", "true", {3, 3, 90, 0, 0, 0, 0}},
          {"insert d kd 70", "true", {2, 2, 80, 0, 0, 2, 0}},
          {"get kc", "c", {2, 2, 80, 1, 0, 2, 0}}}},
        {"with one key, a second key of a cached object evicts that object",
         100,
         10,
         1,
         {{"insert a k1 10", "true", {1, 1, 10, 0, 0, 0, 0}},
          {"insert a k2 10", "false", {0, 0, 0, 0, 0, 1, 0}},
          {"insert b k1 10", "true", {1, 1, 10, 0, 0, 1, 0}},
          {"insert c k2 10", "true", {1, 1, 10, 0, 0, 2, 0}}}},
        {"the key limit makes room for a new object's key",
         100,
         10,
         3,
         {{"insert a k1 10", "true", {1, 1, 10, 0, 0, 0, 0}},
          {"insert a k2 10", "true", {1, 2, 10, 0, 0, 0, 0}},
          {"insert b k3 10", "true", {2, 3, 20, 0, 0, 0, 0}},
          {"insert c k4 10", "true", {2, 2, 20, 0, 0, 1, 0}},
          {"get k1", "-", {2, 2, 20, 0, 1, 1, 0}}}},
        {"removing keys keeps the object until its last key goes",
         100,
         10,
         10,
         {{"insert a k1 10", "true", {1, 1, 10, 0, 0, 0, 0}},
          {"insert a k2 10", "true", {1, 2, 10, 0, 0, 0, 0}},
          {"remove k1", "", {1, 1, 10, 0, 0, 0, 0}},
          {"remove nothing", "", {1, 1, 10, 0, 0, 0, 0}},
          {"get k2", "a", {1, 1, 10, 1, 0, 0, 0}},
          {"remove k2", "", {0, 0, 0, 1, 0, 0, 0}},
          {"get k2", "-", {0, 0, 0, 1, 1, 0, 0}}}},
        {"removeAll empties the cache and keeps the counters",
         100,
         10,
         10,
         {{"insert a k1 10", "true", {1, 1, 10, 0, 0, 0, 0}},
          {"insert b k2 0", "false", {1, 1, 10, 0, 0, 0, 1}},
          {"get k1", "a", {1, 1, 10, 1, 0, 0, 1}},
          {"get zz", "-", {1, 1, 10, 1, 1, 0, 1}},
          {"clear", "", {0, 0, 0, 1, 1, 0, 1}},
          {"insert a k1 10", "true", {1, 1, 10, 1, 1, 0, 1}}}},
    };
    for (const Scenario& scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        // A new cache for each scenario, so its counters start at zero.
        Script script(scenario.bytes, scenario.count, scenario.keys);
        for (const Step& step : scenario.steps) {
            SCOPED_TRACE(step.action);
            // The step has to run before the statistics are read below, because a get changes the
            // hit or miss count too.
            EXPECT_EQ(script.step(step.action), step.result);
            const MemoryCacheStatistics s = script.cache().statistics();
            // Must keep the order of Step::statistics, as the two vectors are compared position by
            // position.
            const std::vector<std::int64_t> seen = {s.resources,
                                                    s.keys,
                                                    s.residentBytes,
                                                    static_cast<std::int64_t>(s.hits),
                                                    static_cast<std::int64_t>(s.misses),
                                                    static_cast<std::int64_t>(s.evictions),
                                                    static_cast<std::int64_t>(s.rejections)};
            EXPECT_EQ(seen, step.statistics);
            EXPECT_EQ(s.byteLimit, scenario.bytes);
        }
    }
}

TEST(MemoryResourceCache, LimitsBelowTheMinimumAreAProgrammingError) {
    EXPECT_THROW(Cache(-1, 1, 1), std::invalid_argument);
    EXPECT_THROW(Cache(0, 0, 1), std::invalid_argument);
    EXPECT_THROW(Cache(0, 1, 0), std::invalid_argument);
    // Zero bytes is a legal limit, but the smallest accepted cost is 1, so such a cache refuses
    // every insert.
    Cache empty(0, 1, 1);
    EXPECT_FALSE(empty.insert(std::make_shared<const Bitmap>(), "k", 1));
    EXPECT_FALSE(empty.insert(nullptr, "k", 1));
}

// Objects handed out outlive their eviction; dropping a long list is done
// without deep recursion.
TEST(MemoryResourceCache, SharedObjectsOutliveTheCacheAndLongListsRelease) {
    std::shared_ptr<const Bitmap> kept;
    {
        // With cost 1 each the objects use 200,000 of 1,000,000 bytes and exactly reach the count
        // and key limits, so nothing is evicted and key-7 is still there to be read.
        Cache cache(1'000'000, 200'000, 200'000);
        for (int i = 0; i < 200'000; ++i) {
            cache.insert(std::make_shared<const Bitmap>(Bitmap{std::to_string(i)}),
                         "key-" + std::to_string(i), 1);
        }
        kept = cache.value("key-7");
        EXPECT_EQ(cache.statistics().resources, 200'000);
    }
    // The cache is destroyed by now, which leaves this pointer as the owner of the object.
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->name, "7");
}

} // namespace
} // namespace zorvik
