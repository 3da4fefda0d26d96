/*
 * Declares an optional that can hold a LibRaw but starts empty.
 */
#include <libraw/libraw.h>
#include <optional>

inline std::optional<LibRaw> processor;
