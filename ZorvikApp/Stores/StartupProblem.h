#pragma once

#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace zorvik::app {

// One line of a start-up's error text (or of an opening's, when its kind
// says more than the line) together with what it means to the user, so that
// the picker can say it in words in the interface language while the line
// itself (the failing service's own text) stays for a report.
struct StartupProblem {
    enum class Kind {
        // The list of folders (the registry) in `folder` could not be opened
        // or is damaged beyond reading.
        folderListUnavailable,
        // The list of folders was written by a newer program.
        folderListTooNew,
        // The earlier version's saved progress of the photo folder `folder`
        // could not be brought over (tried again at the next start).
        legacyProgressNotImported,
        // The disk holding `folder` (the storage folder, or a project's
        // folder in it) is full: the list of folders or the project cannot
        // be opened until there is room again.
        diskFull,
        // The disk holding `folder` is read-only: the same, until it is
        // writable again.
        diskReadOnly,
        // Anything else: shown as the line alone.
        other,
    };
    Kind kind = Kind::other;
    // The storage folder or the photo folder, as the kind says.
    std::string folder;
    // The line as the error text holds it.
    std::string line;

    friend bool operator==(const StartupProblem&, const StartupProblem&) = default;
};

// The problem a failure to open the list of folders or a project is when it
// is a FolderDiskError (the disk of its folder is full or read-only), with
// the error's text as its line; absent for any other failure.
std::optional<StartupProblem> folderDiskProblem(const std::exception_ptr& failure);

// The lines of `problems` joined by line feeds: the error text as stored.
std::string startupErrorLines(const std::vector<StartupProblem>& problems);

// What the user reads: one paragraph per problem, in English when `english`
// is true, else in Simplified Chinese: what happened, with the folder
// concerned, and what the user can do, followed by the line itself as the
// details. Paragraphs are separated by a blank line.
std::string startupProblemText(const std::vector<StartupProblem>& problems, bool english);

} // namespace zorvik::app
