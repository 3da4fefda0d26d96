// A processor made in storage of the caller's.
#include <libraw/libraw.h>

#include <memory>

LibRaw* constructAt(void* storage) {
    return std::construct_at(static_cast<LibRaw*>(storage));
}
