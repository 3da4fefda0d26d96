#pragma once

#include "tests/support/TempDirectory.h"

#include <map>
#include <optional>
#include <string>

namespace zorvik::test {

// Sets environment variables for the life of the object and restores the old
// values after. Not thread-safe: make it before starting threads.
class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

    void set(const std::string& name, const std::string& value);
    void unset(const std::string& name);

private:
    void remember(const std::string& name);
    std::map<std::string, std::optional<std::string>> saved_;
};

// A private home: HOME, XDG_DATA_HOME, XDG_CACHE_HOME, XDG_CONFIG_HOME and
// XDG_RUNTIME_DIR point into a fresh temporary folder.
class TemporaryHome {
public:
    TemporaryHome();

    const std::filesystem::path& home() const { return directory_.path(); }
    std::filesystem::path dataHome() const { return home() / ".local/share"; }
    std::filesystem::path cacheHome() const { return home() / ".cache"; }
    std::filesystem::path configHome() const { return home() / ".config"; }

private:
    TempDirectory directory_;
    ScopedEnvironment environment_;
};

} // namespace zorvik::test
