#pragma once

#include "ZorvikCore/Runtime/ManualExecutor.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

namespace zorvik::test {

// A gate the image-service tests put in front of a real decoder or count:
// it counts the calls and the most running at once, and while closed holds
// each call inside until it opens. `fail` makes every later call throw, as a
// failing native call would.
class DecodeGate {
public:
    DecodeGate() = default;
    // Opens and waits for every call inside to leave: a test that ends, or
    // stops at a failed assertion, with calls still held must neither leave
    // them waiting forever nor free the gate under them.
    ~DecodeGate() {
        std::unique_lock lock(mutex_);
        open_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return running_ == 0; });
    }
    DecodeGate(const DecodeGate&) = delete;
    DecodeGate& operator=(const DecodeGate&) = delete;

    // One call passing through: counted in on construction (after waiting
    // while the gate is closed), counted out when it ends.
    class Passage {
    public:
        explicit Passage(DecodeGate& gate) : gate_(gate) {
            std::unique_lock lock(gate_.mutex_);
            ++gate_.started_;
            ++gate_.running_;
            gate_.most_ = std::max(gate_.most_, gate_.running_);
            gate_.changed_.notify_all();
            gate_.changed_.wait(lock, [this] { return gate_.open_; });
            if (gate_.fails_) {
                --gate_.running_;
                gate_.changed_.notify_all();
                throw std::runtime_error("native call failed");
            }
        }
        ~Passage() {
            std::lock_guard lock(gate_.mutex_);
            --gate_.running_;
            gate_.changed_.notify_all();
        }
        Passage(const Passage&) = delete;
        Passage& operator=(const Passage&) = delete;

    private:
        DecodeGate& gate_;
    };

    int started() {
        std::lock_guard lock(mutex_);
        return started_;
    }
    int most() {
        std::lock_guard lock(mutex_);
        return most_;
    }
    void close() {
        std::lock_guard lock(mutex_);
        open_ = false;
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    void fail() {
        std::lock_guard lock(mutex_);
        fails_ = true;
    }
    // Runs `main` until `count` calls have begun.
    void awaitStart(ManualExecutor& main, int count) {
        for (;;) {
            main.runUntilIdle();
            std::unique_lock lock(mutex_);
            if (changed_.wait_for(lock, std::chrono::milliseconds(1),
                                  [this, count] { return started_ >= count; })) {
                return;
            }
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int started_ = 0;
    int running_ = 0;
    int most_ = 0;
    bool open_ = true;
    bool fails_ = false;
};

} // namespace zorvik::test
