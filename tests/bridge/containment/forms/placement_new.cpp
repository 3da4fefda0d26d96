// A processor made by placement new.
#include <libraw/libraw.h>

#include <new>

LibRaw* placementNew(void* storage) {
    return new (storage) LibRaw();
}
