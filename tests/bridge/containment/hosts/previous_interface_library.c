/* The library as the previous interface made it (unversioned soname
 * libZorvikBridge.so, the RAW display without its error parameter), reduced
 * to that export: what a host of that interface was linked with. */
#include <stddef.h>
#include <stdint.h>

__attribute__((visibility("default"))) uint8_t*
zorvik_raw_display(const char* path, uint32_t* width, uint32_t* height, size_t* length) {
    (void)path;
    *width = 0;
    *height = 0;
    *length = 0;
    return NULL;
}
