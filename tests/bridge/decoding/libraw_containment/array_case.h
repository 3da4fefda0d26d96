/*
 * Makes two LibRaw objects as elements of a plain array.
 */
#include <libraw/libraw.h>

inline LibRaw processors[2];
