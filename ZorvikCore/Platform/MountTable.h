#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvik {

// One line of /proc/self/mountinfo, with the octal escapes (\040 and the
// like) of root, mount point and source undone.
struct MountEntry {
    std::uint64_t id = 0;
    std::uint64_t parentID = 0;
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    // The directory of the file system that is mounted ("/" for a whole
    // file system, a subfolder for a bind mount).
    std::string root;
    std::string mountPoint;
    std::string mountOptions;
    std::string fileSystemType;
    // The device or other source ("/dev/sda1", "tmpfs", "server:/share").
    std::string source;
    std::string superOptions;

    friend bool operator==(const MountEntry&, const MountEntry&) = default;
};

// The mounts of this process's mount namespace. A value; reading it again
// sees later mounts and unmounts.
class MountTable {
public:
    MountTable() = default;
    explicit MountTable(std::vector<MountEntry> entries) : entries_(std::move(entries)) {}

    // Reads /proc/self/mountinfo; throws SystemCallError when it cannot.
    static MountTable current();
    // Parses mountinfo text; malformed lines are skipped.
    static MountTable parse(std::string_view text);

    const std::vector<MountEntry>& entries() const { return entries_; }

    // The mount with this id when given; otherwise (kernels without mount ids
    // in statx) the last mount of this device number, which is the one on top.
    const MountEntry* find(std::optional<std::uint64_t> mountID, std::uint64_t device) const;

private:
    std::vector<MountEntry> entries_;
};

} // namespace zorvik
