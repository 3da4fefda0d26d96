/*
 * Reads the kernel's list of mounts into MountEntry values and looks one up by mount id or device
 * number. current() collects the whole of /proc/self/mountinfo in one string and hands it to
 * parse(), which cuts it into lines. parseLine() splits a line at spaces first and undoes the
 * octal escapes afterwards, so an escaped space in a folder name never splits a field. The table
 * owns its entries, and find() returns a pointer into them.
 */
#include "ZorvikCore/Platform/MountTable.h"

#include "ZorvikCore/Foundation/NumberText.h"
#include "ZorvikCore/Foundation/SystemCallError.h"
#include "ZorvikCore/Platform/FileDescriptor.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace zorvik {

namespace {

// Turns \040 into 0*64 + 4*8 + 0 = 32, a space. The first digit may be at most 3 because \377 is
// 255, the largest byte. A backslash without three such digits after it is copied as it stands.
std::string unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size()) {
            const auto digits = text.substr(i + 1, 3);
            if (digits[0] >= '0' && digits[0] <= '3' && digits[1] >= '0' && digits[1] <= '7' &&
                digits[2] >= '0' && digits[2] <= '7') {
                out.push_back(static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 +
                                                (digits[2] - '0')));
                i += 3;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

// The fields are views into line, so they are valid only while its text lives. Runs of spaces
// yield no empty fields.
std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') {
            ++i;
        }
        const auto start = i;
        while (i < line.size() && line[i] != ' ') {
            ++i;
        }
        if (i > start) {
            out.push_back(line.substr(start, i - start));
        }
    }
    return out;
}

std::optional<MountEntry> parseLine(std::string_view line) {
    // id parent major:minor root mount-point options [optional...] - type source super-options
    const auto f = fields(line);
    // The fixed fields take indexes 0 to 5 and the number of optional ones varies, so the search
    // for "-" starts at 6. With one optional field the separator is at 7, the type at 8 and the
    // source at 9.
    std::size_t separator = 6;
    while (separator < f.size() && f[separator] != "-") {
        ++separator;
    }
    // When no "-" is found the separator ends up at or past f.size(), so the second test rejects
    // the line too. Super options may be absent; type and source may not.
    if (f.size() < 6 || separator + 3 > f.size()) {
        return std::nullopt;
    }
    MountEntry entry;
    const auto id = numberText::parseInteger<std::uint64_t>(f[0]);
    const auto parent = numberText::parseInteger<std::uint64_t>(f[1]);
    const auto colon = f[2].find(':');
    if (!id || !parent || colon == std::string_view::npos) {
        return std::nullopt;
    }
    const auto major = numberText::parseInteger<std::uint32_t>(f[2].substr(0, colon));
    const auto minor = numberText::parseInteger<std::uint32_t>(f[2].substr(colon + 1));
    if (!major || !minor) {
        return std::nullopt;
    }
    entry.id = *id;
    entry.parentID = *parent;
    entry.major = *major;
    entry.minor = *minor;
    entry.root = unescape(f[3]);
    entry.mountPoint = unescape(f[4]);
    entry.mountOptions = std::string(f[5]);
    entry.fileSystemType = unescape(f[separator + 1]);
    entry.source = unescape(f[separator + 2]);
    if (separator + 3 < f.size()) {
        entry.superOptions = std::string(f[separator + 3]);
    }
    return entry;
}

} // namespace

MountTable MountTable::current() {
    static constexpr const char* path = "/proc/self/mountinfo";
    FileDescriptor fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (!fd) {
        throwSystemCallError("Read mount table");
    }
    std::string text;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throwSystemCallError("Read mount table");
        }
        if (n == 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return parse(text);
}

MountTable MountTable::parse(std::string_view text) {
    std::vector<MountEntry> entries;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto newline = text.find('\n', i);
        const auto end = newline == std::string_view::npos ? text.size() : newline;
        if (auto entry = parseLine(text.substr(i, end - i))) {
            entries.push_back(std::move(*entry));
        }
        // For a last line without a newline this steps past text.size(), which ends the loop.
        i = end + 1;
    }
    return MountTable(std::move(entries));
}

// An id that is not in the table gives null and does not fall back to the device. The pointer is
// valid only as long as this table's entries.
const MountEntry* MountTable::find(std::optional<std::uint64_t> mountID,
                                   std::uint64_t device) const {
    if (mountID) {
        for (const auto& entry : entries_) {
            if (entry.id == *mountID) {
                return &entry;
            }
        }
        return nullptr;
    }
    const MountEntry* found = nullptr;
    for (const auto& entry : entries_) {
        if (makedev(entry.major, entry.minor) == device) {
            // No break here: a later mount of the same device must replace an earlier one.
            found = &entry;
        }
    }
    return found;
}

} // namespace zorvik
