/* A host built against the previous interface's header: it declares the RAW
 * display as that header did and calls it. Run beside a newer library it
 * must not start at all: the library it needs is not there. */
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

uint8_t* zorvik_raw_display(const char* path, uint32_t* width, uint32_t* height, size_t* length);

int main(int argc, char** argv) {
    uint32_t width = 0;
    uint32_t height = 0;
    size_t length = 0;
    (void)zorvik_raw_display(argc > 1 ? argv[1] : "", &width, &height, &length);
    printf("called the RAW display of the previous interface\n");
    return 0;
}
