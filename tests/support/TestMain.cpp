// The main() of every test binary that brings none of its own.
#include "tests/support/ChildProcess.h"

int main(int argc, char** argv) {
    zorvik::test::initTests(&argc, argv);
    return zorvik::test::runTests();
}
