// A processor made through a macro.
#include <libraw/libraw.h>

#define ZORVIK_MAKE(Type) new Type

LibRaw* macro() {
    return ZORVIK_MAKE(LibRaw);
}
