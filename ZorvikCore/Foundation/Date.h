#pragma once

#include <chrono>
#include <compare>

namespace zorvik {

// A point in time as seconds since 2001-01-01 00:00:00 UTC, the form every
// stored value uses.
struct Date {
    // Seconds between the Unix epoch and 2001-01-01 00:00:00 UTC.
    static constexpr double unixToReferenceSeconds = 978307200.0;

    double secondsSinceReferenceDate = 0;

    static Date now() {
        const auto since = std::chrono::system_clock::now().time_since_epoch();
        return fromUnixSeconds(std::chrono::duration<double>(since).count());
    }
    static constexpr Date fromUnixSeconds(double seconds) {
        return Date{seconds - unixToReferenceSeconds};
    }
    constexpr double unixSeconds() const {
        return secondsSinceReferenceDate + unixToReferenceSeconds;
    }
    constexpr Date adding(double seconds) const {
        return Date{secondsSinceReferenceDate + seconds};
    }

    friend constexpr auto operator<=>(const Date&, const Date&) = default;
};

} // namespace zorvik
