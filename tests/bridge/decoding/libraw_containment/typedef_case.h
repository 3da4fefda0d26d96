/*
 * Makes a LibRaw object whose declaration names only a typedef.
 */
#include <libraw/libraw.h>

typedef LibRaw Processor;
inline Processor processor;
