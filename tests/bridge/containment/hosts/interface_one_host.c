/* A host built against the header of interface 1 (soname
 * libZorvikBridge.so.1), whose zorvik_raw_display took a fifth argument,
 * `error`, and stored NULL there first. Run beside a library where that name
 * has four again, it must not start at all: the library it needs is not
 * there. */
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

void zorvik_free(void* pointer);
uint8_t* zorvik_raw_display(const char* path, uint32_t* width, uint32_t* height, size_t* length,
                            char** error);

int main(int argc, char** argv) {
    uint32_t width = 0;
    uint32_t height = 0;
    size_t length = 0;
    char* error;
    zorvik_free(zorvik_raw_display(argc > 1 ? argv[1] : "", &width, &height, &length, &error));
    printf("called the RAW display of interface 1\n");
    return 0;
}
