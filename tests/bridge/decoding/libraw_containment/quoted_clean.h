// Quotes LibRaw's calls without making a processor: LibRaw p; open_buffer(
#include <libraw/libraw.h>

inline const char* kOpenFailure = "LibRaw open_buffer: Input/output error";
inline const char* kQuoted = "a \"LibRaw processor;\" in quotes";
inline void release(LibRaw* processor) {
    processor->recycle();
}
