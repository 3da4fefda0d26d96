/*
 * Makes two LibRaw objects as the initial elements of a vector.
 */
#include <libraw/libraw.h>
#include <vector>

inline std::vector<LibRaw> processors(2);
