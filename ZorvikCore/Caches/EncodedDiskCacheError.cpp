/*
 * Turns cache failures into short text for the record. An error's own text is built once, at
 * construction, so text() and the noexcept what() just hand out the stored string.
 */
#include "ZorvikCore/Caches/EncodedDiskCacheError.h"

#include "ZorvikCore/Foundation/NumberText.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"

namespace zorvik {

namespace {

std::string kindText(EncodedDiskCacheError::Kind kind, int errorNumber) {
    switch (kind) {
    case EncodedDiskCacheError::Kind::io:
        return "io(" + numberText::integer(errorNumber) + ")";
    case EncodedDiskCacheError::Kind::unsafeDirectory:
        return "unsafeDirectory";
    case EncodedDiskCacheError::Kind::busy:
        return "busy";
    case EncodedDiskCacheError::Kind::limit:
        return "limit";
    case EncodedDiskCacheError::Kind::invalidPayload:
        return "invalidPayload";
    }
    // Reached only if the value matches none of the enumerators, which a cast could produce.
    return "unknown";
}

} // namespace

EncodedDiskCacheError::EncodedDiskCacheError(Kind kind, int errorNumber)
    : kind_(kind), errorNumber_(errorNumber), text_(kindText(kind, errorNumber)) {}

// Rethrows the stored exception to learn its type, so the pointer must not be null. The specific
// handlers stand before std::exception, which would otherwise catch an EncodedDiskCacheError
// first.
std::string encodedCacheFailureText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const EncodedDiskCacheError& failure) {
        return failure.text();
    } catch (const ProjectError& failure) {
        return std::string(kindName(failure.kind())) + "(\"" + failure.message() + "\")";
    } catch (const std::exception& failure) {
        return failure.what();
    } catch (...) {
        return "unknown error";
    }
}

} // namespace zorvik
