// A processor made by a new that does not throw.
#include <libraw/libraw.h>

#include <new>

LibRaw* nothrowNew() {
    return new (std::nothrow) LibRaw;
}
