#pragma once

// The names a header needs to declare a type's JSON coding, without the JSON
// library itself: nlohmann/json.hpp is among the costliest headers to
// compile, and most files that see a stored type never code it. A type's
// header declares
//     Json toJson() const;  static T fromJson(const Json&);
// (or a JsonCoding<T> specialisation whose members are defined elsewhere)
// and the files that code values include ZorvikCore/Foundation/Json.h.

#include <nlohmann/json_fwd.hpp>

namespace zorvik {

using Json = nlohmann::json;

template <class T>
struct JsonCoding;

} // namespace zorvik
