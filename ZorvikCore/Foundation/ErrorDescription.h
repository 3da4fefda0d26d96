#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace zorvik {

// The description of any failure as the user is shown it: a ProjectError's
// message (its what()), another exception's what(), and `unknown` for
// anything thrown that is not a std::exception.
std::string errorDescription(const std::exception_ptr& error,
                             std::string_view unknown = "Unknown error");

} // namespace zorvik
