// A declaration split over two lines.
#include <libraw/libraw.h>

int splitDeclaration() {
    LibRaw processor;
    return processor.imgdata.params.output_bps;
}
