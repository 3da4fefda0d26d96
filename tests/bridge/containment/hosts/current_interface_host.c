/* A host built against the current header. With no arguments it names the
 * interface it was built for. Given a RAW photo and a missing file, it
 * develops the photo by path, by descriptor and from a snapshot, and then
 * the missing file, with the RAW display's _v2 forms, printing one line per
 * call ("path: <width> x <height>" or "... nothing") and last how many
 * calls gave a reason. */
#include "Bridge/ZorvikBridge.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

static int reasons = 0;

static void report(const char* form, uint8_t* bitmap, uint32_t width, uint32_t height,
                   size_t length, char* error) {
    if (bitmap != NULL && length == (size_t)width * height * 3) {
        printf("%s: %u x %u\n", form, width, height);
    } else {
        printf("%s: nothing\n", form);
    }
    if (error != NULL) {
        ++reasons;
    }
    zorvik_free(bitmap);
    zorvik_free(error);
}

int main(int argc, char** argv) {
    if (argc < 3) {
        zorvik_free(NULL);
        printf("interface %d\n", ZORVIK_BRIDGE_INTERFACE);
        return 0;
    }
    const int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
    ZorvikSourceSnapshot* snapshot = zorvik_source_snapshot_create(fd, NULL, NULL);
    if (fd < 0 || snapshot == NULL) {
        fprintf(stderr, "cannot read %s\n", argv[1]);
        return 3;
    }
    uint32_t width = 9;
    uint32_t height = 9;
    size_t length = 9;
    char* error = NULL;
    uint8_t* bitmap = zorvik_raw_display_v2(argv[1], &width, &height, &length, &error);
    report("path", bitmap, width, height, length, error);
    bitmap = zorvik_raw_display_fd_v2(fd, &width, &height, &length, &error);
    report("descriptor", bitmap, width, height, length, error);
    bitmap = zorvik_raw_display_snapshot_v2(snapshot, &width, &height, &length, &error);
    report("snapshot", bitmap, width, height, length, error);
    bitmap = zorvik_raw_display_v2(argv[2], &width, &height, &length, &error);
    report("missing file", bitmap, width, height, length, error);
    zorvik_source_snapshot_free(snapshot);
    close(fd);
    printf("reasons %d of 4\n", reasons);
    return 0;
}
