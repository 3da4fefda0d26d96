#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace zorvik {

// Observable state for objects that live on one thread (the program's main
// thread, or a test's manual executor). Nothing here locks: an object and its
// observers are touched only from that one thread.
//
// The rules the views rely on:
// - every assignment notifies, also when the value does not change;
// - observers hear of a change before it happens: an owner's `ChangeSignal`
//   fires first, then each subscriber receives the new value, and only then
//   does the property take it;
// - a subscription delivers the current value at once.
// Observers may subscribe, cancel (their own or other subscriptions) and
// assign again while being notified; a subscription cancelled during a
// notification receives nothing more, one added during it waits for the next.

// Ends its subscription when cancelled or destroyed. Move-only; outliving the
// observed object is allowed and then does nothing.
class Subscription {
public:
    Subscription() noexcept = default;
    explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    Subscription(Subscription&& other) noexcept : cancel_(std::exchange(other.cancel_, {})) {}
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
            cancel();
            cancel_ = std::exchange(other.cancel_, {});
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { cancel(); }

    void cancel() noexcept {
        if (auto cancel = std::exchange(cancel_, {})) {
            cancel();
        }
    }
    explicit operator bool() const noexcept { return static_cast<bool>(cancel_); }

private:
    std::function<void()> cancel_;
};

namespace detail {

// The observer list behind a signal or a property. Shared with the
// subscriptions (weakly), so a subscription may outlive its list.
template <class... Args>
class ObserverList : public std::enable_shared_from_this<ObserverList<Args...>> {
public:
    Subscription add(std::function<void(const Args&...)> observer) {
        auto entry = std::make_shared<Entry>(Entry{std::move(observer), true});
        entries_.push_back(entry);
        std::weak_ptr<ObserverList> list = this->shared_from_this();
        std::weak_ptr<Entry> weakEntry = entry;
        return Subscription([list, weakEntry] {
            auto strong = weakEntry.lock();
            if (!strong) {
                return;
            }
            strong->active = false;
            if (auto owner = list.lock()) {
                std::erase(owner->entries_, strong);
            }
        });
    }

    void notify(const Args&... args) {
        // A snapshot: observers may change the list while being called.
        const auto snapshot = entries_;
        for (const auto& entry : snapshot) {
            if (entry->active) {
                entry->observer(args...);
            }
        }
    }

    bool empty() const noexcept { return entries_.empty(); }

private:
    struct Entry {
        std::function<void(const Args&...)> observer;
        bool active;
    };
    std::vector<std::shared_ptr<Entry>> entries_;
};

} // namespace detail

// "This object is about to change": what a view subscribes to when it redraws
// from several properties of one object.
class ChangeSignal {
public:
    ChangeSignal() : list_(std::make_shared<detail::ObserverList<>>()) {}
    ChangeSignal(const ChangeSignal&) = delete;
    ChangeSignal& operator=(const ChangeSignal&) = delete;

    [[nodiscard]] Subscription subscribe(std::function<void()> observer) {
        return list_->add(std::move(observer));
    }
    void send() { list_->notify(); }

private:
    std::shared_ptr<detail::ObserverList<>> list_;
};

// One published property. `owner`, when given, is the holder's change signal,
// fired before every assignment; it must outlive the property (declare it
// first in the holder).
template <class T>
class Published {
public:
    explicit Published(T initial = T{}, ChangeSignal* owner = nullptr)
        : value_(std::move(initial)), owner_(owner),
          list_(std::make_shared<detail::ObserverList<T>>()) {}
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    const T& value() const noexcept { return value_; }
    const T& operator*() const noexcept { return value_; }
    const T* operator->() const noexcept { return &value_; }

    void set(T value) {
        if (owner_ != nullptr) {
            owner_->send();
        }
        list_->notify(value);
        value_ = std::move(value);
    }
    // set(), handing back the value it replaced instead of destroying it
    // (a large one can then be freed elsewhere).
    T exchange(T value) {
        if (owner_ != nullptr) {
            owner_->send();
        }
        list_->notify(value);
        return std::exchange(value_, std::move(value));
    }
    // Changes the value in place and then notifies as set() does, the
    // observers receiving the changed value: for a large value of which
    // little changes.
    template <class Change>
    void update(Change&& change) {
        if (owner_ != nullptr) {
            owner_->send();
        }
        std::forward<Change>(change)(value_);
        list_->notify(value_);
    }
    Published& operator=(T value) {
        set(std::move(value));
        return *this;
    }

    // Delivers the current value at once, then every later value before the
    // property takes it.
    [[nodiscard]] Subscription subscribe(std::function<void(const T&)> observer) {
        observer(value_);
        return list_->add(std::move(observer));
    }

private:
    T value_;
    ChangeSignal* owner_;
    std::shared_ptr<detail::ObserverList<T>> list_;
};

} // namespace zorvik
