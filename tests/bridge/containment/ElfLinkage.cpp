/*
 * Loads a whole ELF file into memory and collects its linkage by walking the section headers.
 * ElfFile checks the format before it hands out structures and strings by offset, and a failed
 * check throws. readElfLinkage takes library names, the soname and the flags from dynamic sections
 * and symbols from symbol tables, resolving names through the string table each section links to.
 */
#include "tests/bridge/containment/ElfLinkage.h"

#include <cxxabi.h>
#include <elf.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

namespace zorvik::test {
namespace {

class ElfFile {
public:
    explicit ElfFile(const std::filesystem::path& path) : path_(path) {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            fail("cannot be opened");
        }
        bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        const auto header = at<Elf64_Ehdr>(0);
        if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
            header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB) {
            fail("is not a 64-bit little-endian ELF file");
        }
        // The loop below steps by sizeof(Elf64_Shdr), so with any other entry size it would
        // misplace every header after the first.
        if (header.e_shentsize != sizeof(Elf64_Shdr)) {
            fail("has section headers of an unknown size");
        }
        for (std::uint64_t i = 0; i < header.e_shnum; ++i) {
            sections_.push_back(at<Elf64_Shdr>(header.e_shoff + i * sizeof(Elf64_Shdr)));
        }
    }

    const std::vector<Elf64_Shdr>& sections() const { return sections_; }

    template <typename T>
    T at(std::uint64_t offset) const {
        // Comparing the offset first keeps the subtraction from wrapping. In a 100-byte file a
        // 64-byte section header fits at offset 36 but not at 37.
        if (offset > bytes_.size() || bytes_.size() - offset < sizeof(T)) {
            fail("is cut short");
        }
        T value;
        // The offset may not be aligned for T, so the bytes are copied instead of read through a
        // cast pointer. T must be trivially copyable.
        std::memcpy(&value, bytes_.data() + offset, sizeof(T));
        return value;
    }

    // The NUL-terminated string at `offset` of the string table `table`.
    std::string string(std::uint32_t table, std::uint64_t offset) const {
        if (table >= sections_.size() || offset >= sections_[table].sh_size) {
            fail("names a string outside its table");
        }
        const std::uint64_t start = sections_[table].sh_offset + offset;
        const std::uint64_t end = sections_[table].sh_offset + sections_[table].sh_size;
        if (end > bytes_.size()) {
            fail("has a string table outside the file");
        }
        const char* first = bytes_.data() + start;
        // The length limit ends the string at the table's end when no NUL comes before it.
        return std::string(first, strnlen(first, end - start));
    }

    [[noreturn]] void fail(const char* what) const {
        throw std::runtime_error(path_.string() + " " + what);
    }

private:
    std::filesystem::path path_;
    std::vector<char> bytes_;
    // Kept in header order, so a section number such as sh_link indexes it directly.
    std::vector<Elf64_Shdr> sections_;
};

// The buffer from __cxa_demangle comes from malloc, hence std::free. On failure status is non-zero
// and the name comes back unchanged.
std::string demangle(const std::string& name) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> text(
        abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status), std::free);
    return status == 0 && text ? std::string(text.get()) : name;
}

} // namespace

ElfLinkage readElfLinkage(const std::filesystem::path& path) {
    const ElfFile file(path);
    ElfLinkage linkage;
    for (const Elf64_Shdr& section : file.sections()) {
        if (section.sh_type == SHT_DYNAMIC) {
            for (std::uint64_t at = 0; at + sizeof(Elf64_Dyn) <= section.sh_size;
                 at += sizeof(Elf64_Dyn)) {
                const auto entry = file.at<Elf64_Dyn>(section.sh_offset + at);
                // DT_NULL ends the table, though the section may hold spare entries after it.
                if (entry.d_tag == DT_NULL) {
                    break;
                }
                if (entry.d_tag == DT_NEEDED) {
                    // For this tag d_val is a byte offset into the string table that sh_link
                    // names.
                    linkage.needed.push_back(file.string(section.sh_link, entry.d_un.d_val));
                }
                if (entry.d_tag == DT_SONAME) {
                    linkage.soname = file.string(section.sh_link, entry.d_un.d_val);
                }
                if (entry.d_tag == DT_FLAGS_1) {
                    linkage.flags1 = entry.d_un.d_val;
                }
            }
        }
        if (section.sh_type != SHT_SYMTAB && section.sh_type != SHT_DYNSYM) {
            continue;
        }
        // Entry 0 is the null symbol.
        for (std::uint64_t at = sizeof(Elf64_Sym); at + sizeof(Elf64_Sym) <= section.sh_size;
             at += sizeof(Elf64_Sym)) {
            const auto symbol = file.at<Elf64_Sym>(section.sh_offset + at);
            if (symbol.st_name == 0 || ELF64_ST_TYPE(symbol.st_info) == STT_FILE) {
                continue;
            }
            ElfSymbol read;
            read.name = file.string(section.sh_link, symbol.st_name);
            read.demangled = demangle(read.name);
            read.defined = symbol.st_shndx != SHN_UNDEF;
            // A symbol present in both .symtab and .dynsym is added twice, once from each table.
            linkage.symbols.push_back(std::move(read));
        }
    }
    return linkage;
}

} // namespace zorvik::test
