// Processors held in the standard containers.
#include <libraw/libraw.h>

#include <array>
#include <memory>
#include <optional>
#include <vector>

std::size_t containers() {
    auto array = std::make_unique<std::array<::LibRaw, 2>>();
    std::vector<LibRaw> vector(2);
    std::optional<LibRaw> optional;
    // The optional holds no processor until emplace constructs one; the array and the vector each
    // make two at once.
    optional.emplace();
    return array->size() + vector.size();
}
