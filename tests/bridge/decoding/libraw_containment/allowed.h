// The one file allowed to make a processor.
#include <libraw/libraw.h>

inline LibRaw allowed;
