#pragma once

// What the window benchmarks share: figures as text, the photo names of a
// generated folder, the machine's load, and waits that keep Qt's event loop
// turning (the window paints while a bench waits).

#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>

namespace zorvik::bench {

inline double ms(std::chrono::steady_clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

inline std::string decimal(double value, int digits = 1) {
    char text[32];
    const auto end =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, digits).ptr;
    return std::string(text, end);
}

inline std::string integer(std::int64_t value) {
    char text[24];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

// "IMG_00001.JPG" for 1.
inline std::string photoName(int index) {
    std::string digits = integer(index);
    digits.insert(0, 5 - std::min<std::size_t>(5, digits.size()), '0');
    return "IMG_" + digits + ".JPG";
}

// The three load averages, "1.46, 3.08, 5.90".
inline std::string loadAverage() {
    std::ifstream file("/proc/loadavg");
    std::string one;
    std::string five;
    std::string fifteen;
    file >> one >> five >> fifteen;
    return one + ", " + five + ", " + fifteen;
}

inline void require(bool condition, const std::string& what) {
    if (!condition) {
        throw std::runtime_error(what);
    }
}

// Turns the event loop until `done` holds (asked every `pollMilliseconds`)
// or `milliseconds` have passed; whether it holds.
inline bool waitForState(const std::function<bool()>& done, int milliseconds,
                         int pollMilliseconds) {
    if (done()) {
        return true;
    }
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(pollMilliseconds);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done()) {
            loop.quit();
        }
    });
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    poll.start();
    loop.exec();
    return done();
}

// Turns the event loop for `milliseconds`.
inline void pause(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace zorvik::bench
