// Two processors in one declaration.
#include <libraw/libraw.h>

int twoVariables() {
    LibRaw first, second;
    return first.imgdata.params.output_bps + second.imgdata.params.output_bps;
}
