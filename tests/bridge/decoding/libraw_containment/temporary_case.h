/*
 * Makes an unnamed LibRaw that lives only while flags is initialised.
 */
#include <libraw/libraw.h>

inline int flags = LibRaw().imgdata.params.output_bps;
