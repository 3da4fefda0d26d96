#pragma once

#include "ZorvikCore/Caches/MemoryCacheStatistics.h"

#include <cstdint>
#include <iterator>
#include <list>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace zorvik {

// An in-memory least-recently-used cache of shared, immutable objects (preview
// bitmaps, decoded images, histograms, analyses) in front of a decoder. An
// object is identified by its address, never by equality, and may be reachable
// under several keys (a request key and a key of the physical file version,
// say). Each object carries a byte cost given by the caller; the sum of the
// costs, the number of objects and the number of keys stay within three
// limits, the least recently used objects leaving first.
//
// Nothing fails: an object that cannot be cached (cost below 1 or above the
// byte limit, another cost than the one it is cached with, or no object at
// all) is a rejection, answered with false and counted.
//
// Not thread-safe: each instance belongs to one serialised owner (an actor)
// and is used only on its strand. The shared pointers handed out stay valid
// whatever the cache does later. Lookups, insertions of a key, recency updates
// and removal of one object take constant time; releasing the cache walks its
// list in a loop, never by recursion.
template <class Object>
class MemoryResourceCache {
public:
    using Pointer = std::shared_ptr<Object>;

    // Throws std::invalid_argument (a programming error) unless
    // byteLimit >= 0, countLimit >= 1 and keyLimit >= 1.
    MemoryResourceCache(std::int64_t byteLimit, std::int64_t countLimit, std::int64_t keyLimit)
        : byteLimit_(byteLimit), countLimit_(countLimit), keyLimit_(keyLimit) {
        if (byteLimit < 0 || countLimit < 1 || keyLimit < 1) {
            throw std::invalid_argument("Invalid memory cache limits");
        }
    }
    ~MemoryResourceCache() { removeAll(); }

    MemoryResourceCache(const MemoryResourceCache&) = delete;
    MemoryResourceCache& operator=(const MemoryResourceCache&) = delete;

    // The object bound to `key`, made the most recently used; null on a miss.
    Pointer value(const std::string& key) {
        const auto found = aliases_.find(key);
        if (found == aliases_.end()) {
            ++misses_;
            return nullptr;
        }
        ++hits_;
        touch(found->second);
        return found->second->value;
    }

    // Binds `key` to `object` and makes it the most recently used, evicting
    // the least recently used objects as the limits require. A key bound to
    // another object moves (that object leaves, uncounted, when it had no
    // other key). Returns whether `object` is cached afterwards: false for a
    // rejection, and when the key limit evicted the object itself.
    bool insert(Pointer object, const std::string& key, std::int64_t cost) {
        if (object == nullptr || cost < 1 || cost > byteLimit_) {
            ++rejections_;
            return false;
        }
        const Object* identity = object.get();
        auto existing = entries_.find(identity);
        if (existing != entries_.end() && existing->second->cost != cost) {
            ++rejections_;
            return false;
        }
        const auto bound = aliases_.find(key);
        if (bound != aliases_.end() && bound->second->value.get() != identity) {
            removeAlias(key, bound->second);
        }
        if (existing != entries_.end()) {
            const auto entry = existing->second;
            entry->keys.insert(key);
            aliases_.insert_or_assign(key, entry);
            touch(entry);
        } else {
            while (!list_.empty() && !(residentBytes_ + cost <= byteLimit_ &&
                                       static_cast<std::int64_t>(entries_.size()) < countLimit_ &&
                                       static_cast<std::int64_t>(aliases_.size()) < keyLimit_)) {
                remove(list_.begin(), true);
            }
            list_.push_back(Entry{std::move(object), cost, {key}});
            const auto entry = std::prev(list_.end());
            entries_.emplace(identity, entry);
            aliases_.insert_or_assign(key, entry);
            residentBytes_ += cost;
        }
        while (static_cast<std::int64_t>(aliases_.size()) > keyLimit_ && !list_.empty()) {
            remove(list_.begin(), true);
        }
        return entries_.contains(identity);
    }

    // Unbinds `key`; its object stays while it has other keys. An unbound key
    // changes and counts nothing.
    void removeValue(const std::string& key) {
        const auto bound = aliases_.find(key);
        if (bound != aliases_.end()) {
            removeAlias(key, bound->second);
        }
    }

    // Drops every object and key; the counters keep their values.
    void removeAll() {
        aliases_.clear();
        entries_.clear();
        // std::list releases its nodes in a loop.
        list_.clear();
        residentBytes_ = 0;
    }

    MemoryCacheStatistics statistics() const {
        return MemoryCacheStatistics{byteLimit_,
                                     residentBytes_,
                                     static_cast<std::int64_t>(entries_.size()),
                                     static_cast<std::int64_t>(aliases_.size()),
                                     hits_,
                                     misses_,
                                     evictions_,
                                     rejections_};
    }

private:
    struct Entry {
        Pointer value;
        std::int64_t cost = 0;
        // Never empty while the entry is cached.
        std::unordered_set<std::string> keys;
    };
    // Front: least recently used; back: most recently used.
    using List = std::list<Entry>;
    using Position = typename List::iterator;

    void touch(Position entry) { list_.splice(list_.end(), list_, entry); }

    void removeAlias(const std::string& key, Position entry) {
        entry->keys.erase(key);
        aliases_.erase(key);
        if (entry->keys.empty()) {
            remove(entry, false);
        }
    }

    void remove(Position entry, bool evicted) {
        for (const std::string& key : entry->keys) {
            aliases_.erase(key);
        }
        entries_.erase(entry->value.get());
        residentBytes_ -= entry->cost;
        list_.erase(entry);
        if (evicted) {
            ++evictions_;
        }
    }

    // Set at construction.
    const std::int64_t byteLimit_;
    const std::int64_t countLimit_;
    const std::int64_t keyLimit_;

    List list_;
    std::unordered_map<const Object*, Position> entries_;
    std::unordered_map<std::string, Position> aliases_;
    std::int64_t residentBytes_ = 0;
    std::uint64_t hits_ = 0;
    std::uint64_t misses_ = 0;
    std::uint64_t evictions_ = 0;
    std::uint64_t rejections_ = 0;
};

} // namespace zorvik
