#pragma once

#include "ZorvikApp/ProjectStores/UserPreferences.h"

#include <QString>

#include <cstdint>
#include <string_view>

namespace zorvik::app {

// The interface text for the preference "language" as it is stored now:
// `english` exactly when it is "en", `chinese` otherwise (also when unset).
QString viewText(const UserPreferences& preferences, std::string_view chinese,
                 std::string_view english);

// Whether the views show English now.
bool viewsShowEnglish(const UserPreferences& preferences);

// A count as plain decimal digits, whatever the process locale says.
QString decimalText(std::int64_t value);

} // namespace zorvik::app
