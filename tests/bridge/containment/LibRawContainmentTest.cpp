// LibRaw runs only in RAW worker processes, and the program's process cannot
// run it at all: neither the shipped library nor the program's executable
// links LibRaw or holds any of its code. Checked on what the linker made, so
// no way of writing a use of LibRaw can slip past (a text search of the
// sources misses forms the compiler takes). Inside the worker, and in the
// library that runs the same code in the caller's process for tests and
// benchmarks (ZorvikRawInProcess), one file makes processors, and none opens
// one without a stream of its own (the adapter's streams hold the work
// budget and the stop request).
#include "Bridge/ZorvikBridge.h"
#include "tests/bridge/containment/ElfLinkage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace zorvik::test {
namespace {

bool isLibRawLibrary(const std::string& needed) {
    return needed.starts_with("libraw");
}

// A name of LibRaw's own, wherever it stands in a symbol: its classes
// (LibRaw, LibRaw_abstract_datastream, LibRaw_exceptions, ...) and its C
// interface and types (libraw_strerror, libraw_processed_image_t, ...), at
// the global namespace. The library's own names that begin so
// (zorvik::LibRawFileInfo, zorvik::libraw_worker) are not.
bool namesLibRaw(const ElfSymbol& symbol) {
    static const std::regex kName(
        R"((^|[^A-Za-z0-9_:])(LibRaw(_[A-Za-z0-9_]+)?|libraw_[A-Za-z0-9_]+)(?![A-Za-z0-9_]))");
    return std::regex_search(symbol.demangled, kName) || symbol.name.starts_with("libraw_");
}

// What an object does with LibRaw processors, by the symbols it links.
// LibRaw's constructor and libraw_init are the only ways to make one.
// Of its opens, open_buffer and open_file (and the C interface's) read
// without the budgeted stream and are not virtual, so every use names them;
// open_datastream is how the adapter opens with its streams; open_bayer is
// virtual, so a class derived from LibRaw names it in its table anyway.
struct ProcessorUse {
    bool makes = false;
    bool opensThroughStream = false;
    bool opensWithoutStream = false;
};

ProcessorUse processorUse(const ElfLinkage& linkage) {
    ProcessorUse use;
    for (const ElfSymbol& symbol : linkage.symbols) {
        const std::string& name = symbol.demangled;
        use.makes = use.makes || name.starts_with("LibRaw::LibRaw(") || name == "libraw_init";
        use.opensThroughStream =
            use.opensThroughStream || name.starts_with("LibRaw::open_datastream(");
        use.opensWithoutStream =
            use.opensWithoutStream || name.starts_with("LibRaw::open_buffer(") ||
            name.starts_with("LibRaw::open_file(") || name.starts_with("libraw_open_");
    }
    return use;
}

std::vector<std::filesystem::path> listedFiles(const char* list) {
    std::ifstream in(list);
    std::vector<std::filesystem::path> files;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) {
            files.emplace_back(line);
        }
    }
    return files;
}

std::string objectName(const std::filesystem::path& object) {
    return object.filename().string();
}

// Every library the file needs and every symbol it holds that is LibRaw's.
void expectNoLibRaw(const ElfLinkage& linkage) {
    for (const std::string& needed : linkage.needed) {
        EXPECT_FALSE(isLibRawLibrary(needed)) << "needs " << needed;
    }
    std::set<std::string> found;
    for (const ElfSymbol& symbol : linkage.symbols) {
        if (namesLibRaw(symbol)) {
            found.insert((symbol.defined ? "defined " : "undefined ") + symbol.demangled);
        }
    }
    std::string list;
    for (const std::string& symbol : found) {
        list += "\n  " + symbol;
    }
    EXPECT_TRUE(found.empty()) << found.size() << " LibRaw symbols:" << list;
}

bool needs(const ElfLinkage& linkage, const std::string& library) {
    return std::find(linkage.needed.begin(), linkage.needed.end(), library) != linkage.needed.end();
}

TEST(LibRawContainment, TheLibraryNeitherLinksNorHoldsLibRaw) {
    const ElfLinkage library = readElfLinkage(ZORVIK_BRIDGE_LIBRARY);
    // The reading itself: the library does link the C library and define
    // its exports.
    EXPECT_TRUE(needs(library, "libc.so.6"));
    EXPECT_TRUE(
        std::any_of(library.symbols.begin(), library.symbols.end(), [](const ElfSymbol& symbol) {
            return symbol.defined && symbol.name.starts_with("zorvik_");
        }));
    SCOPED_TRACE(ZORVIK_BRIDGE_LIBRARY);
    expectNoLibRaw(library);
}

// The program links the core and its own layers statically: none of them may
// bring LibRaw into its process either.
TEST(LibRawContainment, TheProgramNeitherLinksNorHoldsLibRaw) {
#ifdef ZORVIK_PROGRAM_EXECUTABLE
    const ElfLinkage program = readElfLinkage(ZORVIK_PROGRAM_EXECUTABLE);
    // The reading itself: the program links the library and calls its
    // exports.
    EXPECT_TRUE(needs(program, "libZorvikBridge.so." + std::to_string(ZORVIK_BRIDGE_INTERFACE)));
    EXPECT_TRUE(
        std::any_of(program.symbols.begin(), program.symbols.end(), [](const ElfSymbol& symbol) {
            return !symbol.defined && symbol.name.starts_with("zorvik_");
        }));
    SCOPED_TRACE(ZORVIK_PROGRAM_EXECUTABLE);
    expectNoLibRaw(program);
#else
    GTEST_SKIP() << "the program is not part of this build (ZORVIK_BUILD_APP is off)";
#endif
}

// The same reading finds LibRaw where it is linked.
TEST(LibRawContainment, TheWorkerLinksLibRaw) {
    const ElfLinkage worker = readElfLinkage(ZORVIK_RAW_WORKER_EXECUTABLE);
    EXPECT_TRUE(std::any_of(worker.needed.begin(), worker.needed.end(), isLibRawLibrary));
    EXPECT_TRUE(std::any_of(worker.symbols.begin(), worker.symbols.end(), [](const auto& symbol) {
        return !symbol.defined && namesLibRaw(symbol);
    }));
}

// Of the objects `list` names, only the adapter makes processors, opening
// them through its streams, and none opens one without a stream.
void expectOnlyTheAdapterMakesProcessors(const char* list) {
    const auto objects = listedFiles(list);
    ASSERT_FALSE(objects.empty()) << list;
    std::set<std::string> making, openingWithoutStream;
    for (const auto& object : objects) {
        const ProcessorUse use = processorUse(readElfLinkage(object));
        if (use.makes) {
            making.insert(objectName(object));
            EXPECT_TRUE(use.opensThroughStream) << objectName(object);
        }
        if (use.opensWithoutStream) {
            openingWithoutStream.insert(objectName(object));
        }
    }
    EXPECT_EQ(making, std::set<std::string>{"libraw_adapter.cpp.o"});
    EXPECT_EQ(openingWithoutStream, std::set<std::string>{});
}

TEST(LibRawContainment, InTheWorkerOnlyTheAdapterMakesProcessors) {
    expectOnlyTheAdapterMakesProcessors(ZORVIK_RAW_WORKER_OBJECTS);
}

// The tests, benchmarks and corpus runs that call LibRaw in their own
// process hold it to the same streams.
TEST(LibRawContainment, InTheInProcessLibraryOnlyTheAdapterMakesProcessors) {
    expectOnlyTheAdapterMakesProcessors(ZORVIK_RAW_IN_PROCESS_OBJECTS);
}

// The reading of objects sees every way of making or opening a processor
// (forms/, one way a file), and nothing in a file that only quotes them.
TEST(LibRawContainment, EveryWayOfMakingOrOpeningAProcessorIsSeen) {
    const auto objects = listedFiles(ZORVIK_LIBRAW_FORM_OBJECTS);
    ASSERT_GE(objects.size(), 15u);
    for (const auto& object : objects) {
        const ProcessorUse use = processorUse(readElfLinkage(object));
        const bool seen = use.makes || use.opensWithoutStream;
        EXPECT_EQ(seen, objectName(object) != "clean.cpp.o") << objectName(object);
    }
}

} // namespace
} // namespace zorvik::test
