// A class derived from the processor.
#include <libraw/libraw.h>

#include <memory>

class Derived : public LibRaw {};

std::unique_ptr<LibRaw> derived() {
    return std::make_unique<Derived>();
}
