// A temporary made with an argument.
#include <libraw/libraw.h>

int functionalTemporary() {
    return LibRaw(0).imgdata.params.output_bps;
}
