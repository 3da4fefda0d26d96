#pragma once

#include "ZorvikApp/Engine/NativeFocusRequest.h"

#include "ZorvikCore/Foundation/UUID.h"
#include "ZorvikCore/Runtime/SharedTask.h"

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace zorvik::app {

// What one unit of image work delivers to its consumers.
template <class Value>
struct ImageWorkResult {
    // Absent (or the service's empty value) when the work failed or was cancelled.
    Value value;
    // True: from the encoded disk cache; false: asked and missed; absent:
    // not consulted.
    std::optional<bool> diskHit;
    bool decodeAttempted = false;
};

// One registered unit of work for one cache key.
template <class Value>
struct SharedImageWork {
    // Fresh for every start: tells a newer registration under the same key
    // from an older one.
    UUID id;
    // Never fails; a cancelled work delivers quickly with an empty value.
    SharedTask<ImageWorkResult<Value>> task;
    // Handed to the work and every native call it makes.
    std::shared_ptr<NativeFocusRequest> cancellation;
    // The requests waiting for it, one fresh UUID each.
    std::unordered_set<UUID> consumers;

    bool cancelled() const { return task.stopToken().stop_requested(); }
};

// One service's table of running image work per cache key, so that however
// many views ask for one key at once, one unit of work runs: a request joins
// the registered work, or (in the same step, on the service's executor)
// registers a new one. Work is cancelled only when its last consumer leaves;
// cancelled work stays registered (and refuses joins) until the finish of one
// of its consumers removes it or a new registration replaces it. finish() and
// cancel() act only on the matching work id, so a consumer of older,
// cancelled work can never remove or cancel newer work under the same key.
//
// Owned by one serialised service and touched only on its executor: no lock.
template <class Value>
class SharedImageRequests {
public:
    using Work = SharedImageWork<Value>;

    // The work registered for `key` with `consumer` added, or absent when
    // there is none or it was cancelled (the consumer is then not added).
    std::optional<Work> join(const std::string& key, const UUID& consumer) {
        const auto found = work_.find(key);
        if (found == work_.end() || found->second.cancelled()) {
            return std::nullopt;
        }
        found->second.consumers.insert(consumer);
        return found->second;
    }

    // Registers new work (replacing whatever was registered) with its
    // starting consumer.
    void registerWork(const std::string& key, Work work) {
        work_.insert_or_assign(key, std::move(work));
    }

    // Removes the consumer from the work `id` (unregistering it when no
    // consumer is left). True exactly when the consumer was still waiting and
    // the work was not cancelled: only then may it publish the value. An
    // unknown key or another id changes nothing and gives false.
    bool finish(const std::string& key, const UUID& id, const UUID& consumer) {
        const auto found = work_.find(key);
        if (found == work_.end() || found->second.id != id) {
            return false;
        }
        const bool waiting = found->second.consumers.erase(consumer) > 0;
        const bool cancelled = found->second.cancelled();
        if (found->second.consumers.empty()) {
            work_.erase(found);
        }
        return waiting && !cancelled;
    }

    // The consumer leaves the work `id`; when it was the last, the work's task
    // and its native request are cancelled (the work stays registered).
    void cancel(const std::string& key, const UUID& id, const UUID& consumer) {
        const auto found = work_.find(key);
        if (found == work_.end() || found->second.id != id) {
            return;
        }
        found->second.consumers.erase(consumer);
        if (found->second.consumers.empty()) {
            cancelWork(found->second);
        }
    }

    // Whether work `id` is registered for `key` and not cancelled.
    bool isActive(const std::string& key, const UUID& id) const {
        const auto found = work_.find(key);
        return found != work_.end() && found->second.id == id && !found->second.cancelled();
    }

    // Clearing the caches: every registered work is cancelled, none
    // unregistered; the waiting consumers finish in the ordinary way.
    void cancelAll() {
        for (auto& [key, work] : work_) {
            cancelWork(work);
        }
    }

    std::size_t size() const { return work_.size(); }
    // The consumers waiting on every registered work.
    std::size_t consumers() const {
        std::size_t count = 0;
        for (const auto& [key, work] : work_) {
            count += work.consumers.size();
        }
        return count;
    }

private:
    static void cancelWork(const Work& work) {
        work.task.cancel();
        if (work.cancellation) {
            work.cancellation->cancel();
        }
    }

    std::unordered_map<std::string, Work> work_;
};

} // namespace zorvik::app
