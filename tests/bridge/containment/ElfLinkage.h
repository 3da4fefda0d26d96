#pragma once

// What an ELF file (a shared library, an executable or an object) links:
// the libraries its dynamic section names, a library's own name there, every
// symbol of its symbol tables, and the loader flags of its dynamic section,
// read from the file itself, without binutils.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zorvik::test {

struct ElfSymbol {
    std::string name;      // as stored (mangled)
    std::string demangled; // the C++ name, or `name` when it is not one
    bool defined = false;  // false for a reference to another file's symbol
};

struct ElfLinkage {
    std::vector<std::string> needed; // DT_NEEDED entries
    std::string soname;              // DT_SONAME; empty when absent
    std::uint64_t flags1 = 0;        // DT_FLAGS_1 (DF_1_* bits); 0 when absent
    std::vector<ElfSymbol> symbols;  // .dynsym and .symtab, file names left out
};

// Throws std::runtime_error, naming the file, when it cannot be read or is
// not a 64-bit little-endian ELF file, or a table lies outside it.
ElfLinkage readElfLinkage(const std::filesystem::path& path);

} // namespace zorvik::test
