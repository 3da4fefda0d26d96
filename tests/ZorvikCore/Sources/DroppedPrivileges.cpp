/*
 * Puts setpriv and its options in front of the child's own command line when run as root, and
 * otherwise answers within the process.
 */
#include "DroppedPrivileges.h"

#include <unistd.h>

namespace zorvik::test {

namespace {

constexpr const char* setprivPath = "/usr/bin/setpriv";

} // namespace

ChildAnswer runDropped(const std::string& name, const std::vector<std::string>& arguments) {
    if (::geteuid() != 0) {
        return {runChildEntryHere(name, arguments), {}};
    }
    // Asked before anything is started, so a missing tool becomes a reason to skip.
    if (::access(setprivPath, X_OK) != 0) {
        return {std::nullopt, "running as root and setpriv is not installed"};
    }
    std::vector<std::string> command = {setprivPath, "--reuid=65534", "--regid=65534",
                                        "--clear-groups"};
    const auto entry = childEntryCommand(name, arguments);
    command.insert(command.end(), entry.begin(), entry.end());
    return runProgram(command);
}

} // namespace zorvik::test
