/*
 * Scans /proc/self/status for the first line starting with the given prefix and parses the number
 * behind it.
 */
#include "tests/support/ProcessStatus.h"

#include <fstream>
#include <sstream>
#include <string>

namespace zorvik::test {

std::int64_t processStatusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field)) {
            std::int64_t kib = 0;
            // Extraction skips the padding and stops at the unit; a prefix lacking its colon would
            // yield 0.
            std::istringstream(line.substr(std::string(field).size())) >> kib;
            return kib;
        }
    }
    return -1;
}

} // namespace zorvik::test
