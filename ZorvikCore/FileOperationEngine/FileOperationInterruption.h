#pragma once

#include <exception>

namespace zorvik {

// Stops a file operation and leaves its record exactly as last checkpointed
// (normally `running`): no failure state is written, and the next execute()
// of the same operation resumes it. Raised by a boundary hook (tests, the
// crash harness); every driver passes it on unchanged. Not a ProjectError and
// not a cancellation.
class FileOperationInterruption final : public std::exception {
public:
    const char* what() const noexcept override { return "File operation interrupted"; }
};

} // namespace zorvik
