/*
 * Builds the one text form of a failed system call and throws it as an exception. The message is
 * composed once, at construction, from the context and error number that the object also stores.
 */
#include "ZorvikCore/Foundation/SystemCallError.h"

#include "ZorvikCore/Foundation/NumberText.h"

#include <cstring>

namespace zorvik {

std::string systemErrorText(int errorNumber) {
    // strerrordesc_np is the untranslated table text; strerror would follow
    // LC_MESSAGES once the program calls setlocale.
    if (const char* text = ::strerrordesc_np(errorNumber); text != nullptr) {
        return text;
    }
    return "Unknown error " + numberText::integer(errorNumber);
}

std::string systemErrorMessage(std::string_view context, int errorNumber) {
    std::string message(context);
    message += ": ";
    message += systemErrorText(errorNumber);
    message += " [";
    message += numberText::integer(errorNumber);
    message += ']';
    return message;
}

// The base class is initialised first, so the message is built while context still holds its text;
// only then is it moved into context_.
SystemCallError::SystemCallError(std::string context, int errorNumber)
    : std::runtime_error(systemErrorMessage(context, errorNumber)), context_(std::move(context)),
      code_(errorNumber) {}

void throwSystemCallError(std::string_view context, int errorNumber) {
    throw SystemCallError(std::string(context), errorNumber);
}

} // namespace zorvik
