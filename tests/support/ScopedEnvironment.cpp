/*
 * Records the value a variable had before its first change and puts it back on destruction, so a
 * test can alter the process environment. set() and unset() both go through remember() first, and
 * an absent variable is kept as an empty optional, distinct from one holding empty text.
 * TemporaryHome makes its folders, then points the variables at them.
 */
#include "tests/support/ScopedEnvironment.h"

#include <cstdlib>

namespace zorvik::test {

ScopedEnvironment::~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) {
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
}

void ScopedEnvironment::remember(const std::string& name) {
    // Only the first change saves a value: after set("A", "1") and set("A", "2"), the one from
    // before both is restored.
    if (saved_.count(name) != 0) {
        return;
    }
    const char* old = std::getenv(name.c_str());
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
}

void ScopedEnvironment::set(const std::string& name, const std::string& value) {
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
}

void ScopedEnvironment::unset(const std::string& name) {
    remember(name);
    ::unsetenv(name.c_str());
}

TemporaryHome::TemporaryHome() {
    for (const auto& folder : {dataHome(), cacheHome(), configHome(), home() / "run"}) {
        std::filesystem::create_directories(folder);
    }
    // The XDG runtime folder must be open to its owner alone, mode 0700.
    std::filesystem::permissions(home() / "run", std::filesystem::perms::owner_all);
    environment_.set("HOME", home().string());
    environment_.set("XDG_DATA_HOME", dataHome().string());
    environment_.set("XDG_CACHE_HOME", cacheHome().string());
    environment_.set("XDG_CONFIG_HOME", configHome().string());
    environment_.set("XDG_RUNTIME_DIR", (home() / "run").string());
}

} // namespace zorvik::test
