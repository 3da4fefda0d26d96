/*
 * Resolves an operator name from a native model description to the factory that builds it, by an
 * exact match over a constant table.
 */
#include "native/model_runtime/native_operators.h"

#include "native/model_runtime/cascade_face_operator.h"

namespace zorvik::modelrt {

namespace {

struct Registration {
    std::string_view name;
    NativeOperatorFactory factory;
};

// An operator can be loaded only with a row here; the names need to be distinct, since the first
// match wins.
constexpr Registration registrations[] = {
    {cascadeface::operatorName, &cascadeface::load},
};

} // namespace

NativeOperatorFactory findNativeOperator(std::string_view name) {
    for (const auto& registration : registrations) {
        if (registration.name == name) {
            return registration.factory;
        }
    }
    return nullptr;
}

} // namespace zorvik::modelrt
