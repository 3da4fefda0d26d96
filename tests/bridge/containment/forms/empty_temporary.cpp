// A temporary made without one.
#include <libraw/libraw.h>

int emptyTemporary() {
    return LibRaw().imgdata.params.output_bps;
}
