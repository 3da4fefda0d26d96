/*
 * Runs nm on the built bridge library and checks the name of each dynamic symbol it defines, so
 * that a stray export or a lost zorvik_free fails the test.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// The shared library must export the zorvik_* functions and nothing else.
TEST(BridgeExports, OnlyZorvikSymbolsAreExported) {
    const std::string command = std::string("nm -D --defined-only '") + ZORVIK_BRIDGE_LIBRARY + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    ASSERT_NE(pipe, nullptr);
    std::vector<std::string> symbols;
    char line[1024];
    while (fgets(line, sizeof line, pipe.get()) != nullptr) {
        std::string text(line);
        // The name comes last on the line. Without a space, npos + 1 wraps to 0 and the whole line
        // is kept.
        const auto space = text.find_last_of(' ');
        std::string name = text.substr(space + 1);
        while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) {
            name.pop_back();
        }
        symbols.push_back(name);
    }
    // popen can succeed even when nm fails, which then shows as an empty list.
    ASSERT_FALSE(symbols.empty());
    bool hasFree = false;
    for (const auto& name : symbols) {
        EXPECT_EQ(name.rfind("zorvik_", 0), 0u) << "unexpected export " << name;
        hasFree = hasFree || name == "zorvik_free";
    }
    EXPECT_TRUE(hasFree);
}

} // namespace
