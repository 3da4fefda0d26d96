/*
 * Makes two LibRaw objects in a std::array, naming ::LibRaw globally.
 */
#include <array>
#include <libraw/libraw.h>

inline std::array<::LibRaw, 2> processors;
