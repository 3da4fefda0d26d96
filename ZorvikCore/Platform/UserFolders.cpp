/*
 * Works out the user's home, data, cache and Pictures folders from environment variables, with the
 * password database and fixed subfolders to fall back on. The other folders are placed under
 * home() when their own variable or setting gives nothing usable. applicationSupport() and
 * caches() go through baseFolder(), which resolves links, while pictures() reads user-dirs.dirs
 * and only standardises the path.
 */
#include "ZorvikCore/Platform/UserFolders.h"

#include "ZorvikCore/Platform/Paths.h"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace zorvik::userFolders {

namespace {

// Unset, empty and relative values all come back as an empty string, so callers need one test. An
// empty value fails the slash test because its first character is the terminating NUL.
std::string absoluteVariable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/') {
        return {};
    }
    return value;
}

std::string baseFolder(const char* variable, const char* underHome) {
    std::string base = absoluteVariable(variable);
    if (base.empty()) {
        // A home of "/" gives "//.local/share" here; resolvingSymlinks drops the doubled slash.
        base = home() + "/" + underHome;
    }
    // Links above the base are the user's own layout (/home is often one).
    // Resolving them here lets the folders below be opened component by
    // component with links refused, starting at a real folder.
    return paths::resolvingSymlinks(base + "/Zorvik");
}

// The value of one `NAME="value"` line, or nothing if the line is not one.
std::optional<std::string> quotedValue(std::string_view line, std::string_view name) {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
        line.remove_prefix(1);
    }
    if (!line.starts_with(name)) {
        return std::nullopt;
    }
    line.remove_prefix(name.size());
    // The quote must follow the equals sign directly, and a longer name that merely begins with
    // the wanted one fails here as well.
    if (!line.starts_with("=\"")) {
        return std::nullopt;
    }
    line.remove_prefix(2);
    std::string value;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '\\' && i + 1 < line.size()) {
            // An escaped quote is taken as text and does not end the value.
            value.push_back(line[++i]);
        } else if (c == '"') {
            // Whatever follows the closing quote is ignored.
            return value;
        } else {
            value.push_back(c);
        }
    }
    return std::nullopt; // no closing quote
}

} // namespace

std::string home() {
    if (std::string value = absoluteVariable("HOME"); !value.empty()) {
        return paths::standardized(value);
    }
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it has no size to suggest, hence the fixed size.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* result = nullptr;
    // A user without an entry gives return code 0 with a null result, so both are checked. pw_dir
    // points into buffer; standardized() returns a string of its own before the buffer goes.
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &result) == 0 &&
        result != nullptr && result->pw_dir != nullptr && result->pw_dir[0] == '/') {
        return paths::standardized(result->pw_dir);
    }
    return "/";
}

std::string applicationSupport() {
    return baseFolder("XDG_DATA_HOME", ".local/share");
}

std::string caches() {
    return baseFolder("XDG_CACHE_HOME", ".cache");
}

std::string picturesFromUserDirs(const std::string& text, const std::string& home) {
    std::string found;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const auto value = quotedValue(line, "XDG_PICTURES_DIR");
        // An invalid line leaves an earlier valid value in place.
        if (!value) {
            continue;
        }
        // "$HOME" must be the whole value or be followed by a slash, so "$HOMEPAGE/x" is not
        // taken. With home "/home/me", "$HOME/Pics" becomes "/home/me//Pics" and then
        // "/home/me/Pics".
        if (value->starts_with("$HOME") && (value->size() == 5 || (*value)[5] == '/')) {
            found = paths::standardized(home + "/" + value->substr(5));
        } else if (value->starts_with("/")) {
            found = paths::standardized(*value);
        }
    }
    return found;
}

std::string pictures() {
    const std::string homeFolder = home();
    std::string config = absoluteVariable("XDG_CONFIG_HOME");
    if (config.empty()) {
        config = homeFolder + "/.config";
    }
    std::ifstream file(config + "/user-dirs.dirs");
    if (file) {
        std::ostringstream text;
        text << file.rdbuf();
        if (std::string found = picturesFromUserDirs(text.str(), homeFolder); !found.empty()) {
            return found;
        }
    }
    // Reached when the file cannot be opened and also when it holds no valid value.
    return paths::standardized(homeFolder + "/Pictures");
}

} // namespace zorvik::userFolders
