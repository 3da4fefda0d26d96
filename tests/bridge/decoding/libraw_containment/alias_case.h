/*
 * Makes a LibRaw object whose declaration names only a using alias.
 */
#include <libraw/libraw.h>

using Processor = LibRaw;
inline Processor processor;
