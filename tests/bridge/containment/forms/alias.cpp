// A processor made under an alias and a typedef.
#include <libraw/libraw.h>

using Processor = LibRaw;
typedef LibRaw OtherProcessor;

int alias() {
    Processor processor;
    OtherProcessor other;
    return processor.imgdata.params.output_bps + other.imgdata.params.output_bps;
}
