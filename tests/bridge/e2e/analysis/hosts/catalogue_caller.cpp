// A process of its own that joins others on one catalogue, as a host started
// by fork and exec would: catalogue_caller <family> <card> <catalogue> calls
// the family named (CatalogueFamilies.h) between two reads and a removal,
// writes what went wrong (nothing when every call worked) to standard
// output, and exits 0 when every call worked.
#include "tests/bridge/e2e/analysis/CatalogueFamilies.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: catalogue_caller <family> <card> <catalogue>\n", stderr);
        return 2;
    }
    for (const auto& family : zorvik::test::e2e::catalogueFamilies()) {
        if (std::string(family.name) == argv[1]) {
            const std::string wrong = zorvik::test::e2e::callBesideOthers(family, argv[2], argv[3]);
            std::fputs(wrong.c_str(), stdout);
            return wrong.empty() ? 0 : 1;
        }
    }
    std::fprintf(stdout, "no family %s", argv[1]);
    return 2;
}
