#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zorvik::app {

// How the browser's notice words what the walk of the source folder left out
// (ProjectStore::sourceIssues): each of the core's messages becomes the
// entry's name and the reason, in the interface language. A message of
// another kind is shown as it stands.
struct SourceIssueText {
    struct Entry {
        std::string name;
        std::string reason;

        friend bool operator==(const Entry&, const Entry&) = default;
    };

    static Entry entry(std::string_view issue, bool english);
    // One line: the count, then the first entry ("Left out of this project
    // (3): IMG_1.JPG: its name is not valid UTF-8 (rename it to include it),
    // and 2 more"); empty without issues.
    static std::string line(const std::vector<std::string>& issues, bool english);
    // Every entry, one per line (the notice's help text).
    static std::string list(const std::vector<std::string>& issues, bool english);
};

} // namespace zorvik::app
