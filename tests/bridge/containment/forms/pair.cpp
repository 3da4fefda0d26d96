// A processor held in a pair.
#include <libraw/libraw.h>

#include <memory>
#include <utility>

std::unique_ptr<std::pair<int, LibRaw>> pair() {
    return std::make_unique<std::pair<int, LibRaw>>();
}
