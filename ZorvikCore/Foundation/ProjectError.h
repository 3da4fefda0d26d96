#pragma once

#include "ZorvikCore/Foundation/SystemCallError.h"

#include <exception>
#include <string>
#include <string_view>

namespace zorvik {

// The one error type the core's fallible operations throw. Each error is one
// of five kinds and carries an English message (a fixed sentence, possibly
// followed by details such as a path) that is also exactly what the user sees:
// no prefix, no kind name, no translation.
//
// Choosing the kind:
// - invalid: a value, request or stored record breaks a rule of the model
//   (malformed name or path, unsupported action, a counter that cannot
//   advance, a size limit exceeded);
// - missing: something that must exist is absent (record, project, rules,
//   file, binding, proof);
// - incompatibleSchema: a stored schema version this program cannot read;
// - conflict: the state changed under the caller or contradicts the request
//   (file replaced, identity exists, other work pending, project closing);
// - storage: storage or file-system failure, or stored data of an unexpected
//   shape.
//
// Cancellation is never a ProjectError. Plain value: copyable, thread-safe to
// share once built.
class ProjectError : public std::exception {
public:
    // Declaration order is part of the contract (index 0 to 4).
    enum class Kind { invalid, missing, incompatibleSchema, conflict, storage };

    ProjectError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

    static ProjectError invalid(std::string message) { return {Kind::invalid, std::move(message)}; }
    static ProjectError missing(std::string message) { return {Kind::missing, std::move(message)}; }
    static ProjectError incompatibleSchema(std::string message) {
        return {Kind::incompatibleSchema, std::move(message)};
    }
    static ProjectError conflict(std::string message) {
        return {Kind::conflict, std::move(message)};
    }
    static ProjectError storage(std::string message) { return {Kind::storage, std::move(message)}; }

    // A failed system call: "<context>: <system text> [<errno>]", storage kind.
    static ProjectError systemCall(std::string_view context, int errorNumber);
    // The platform layer's failure as the storage case, message unchanged.
    static ProjectError storage(const SystemCallError& error) { return storage(error.what()); }

    Kind kind() const noexcept { return kind_; }
    const std::string& message() const noexcept { return message_; }
    // What the user is shown: exactly the message.
    const std::string& errorDescription() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

    // Equal when kind and message are equal.
    friend bool operator==(const ProjectError& a, const ProjectError& b) {
        return a.kind_ == b.kind_ && a.message_ == b.message_;
    }

private:
    Kind kind_;
    std::string message_;
};

// The kind's name as written in the code ("invalid", "incompatibleSchema", ...),
// for test output and logs; never part of a user-visible message.
std::string_view kindName(ProjectError::Kind kind);

} // namespace zorvik
