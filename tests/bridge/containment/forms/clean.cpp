// Quotes LibRaw's calls and uses a processor it is given without making or
// opening one: LibRaw processor; open_buffer(
#include <libraw/libraw.h>

const char* kOpenFailure = "LibRaw open_buffer: Input/output error";

void clean(LibRaw* processor) {
    processor->recycle();
}
