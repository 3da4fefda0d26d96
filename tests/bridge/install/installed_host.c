/* A host built against an installed library: it includes the installed
 * header as <ZorvikBridge.h> and links what the installed pkg-config file
 * names. It develops the RAW photo its command line names, in the _v2 form
 * and in the form of interface 0, and prints what each gave:
 * "<width> x <height>", or "nothing: <reason>". */
#include <ZorvikBridge.h>

#include <stdio.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s <RAW photo>\n", argv[0]);
        return 2;
    }
    uint32_t width = 0;
    uint32_t height = 0;
    size_t length = 0;
    char* error = NULL;
    uint8_t* bitmap = zorvik_raw_display_v2(argv[1], &width, &height, &length, &error);
    if (bitmap != NULL && length == (size_t)width * height * 3) {
        printf("v2: %u x %u\n", width, height);
    } else {
        printf("v2: nothing: %s\n", error != NULL ? error : "no reason");
    }
    zorvik_free(bitmap);
    zorvik_free(error);
    bitmap = zorvik_raw_display(argv[1], &width, &height, &length);
    if (bitmap != NULL && length == (size_t)width * height * 3) {
        printf("interface 0: %u x %u\n", width, height);
    } else {
        printf("interface 0: nothing\n");
    }
    zorvik_free(bitmap);
    return 0;
}
