// LibRaw's C interface.
#include <libraw/libraw.h>

libraw_data_t* cInterface() {
    return libraw_init(0);
}
