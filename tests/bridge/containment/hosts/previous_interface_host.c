/* A host built against the header of interface 0 (the library whose soname
 * was libZorvikBridge.so): it declares the RAW display as that header did,
 * with four arguments, and develops the photo named first on its command
 * line by path, by descriptor and from a snapshot, and then the missing file
 * named second. Built linked (it asks the loader for libZorvikBridge.so) or,
 * with ZORVIK_HOST_BY_NAME, opening libZorvikBridge.so by name as plug-in
 * loaders and ctypes do.
 *
 * Each call is made a second time with the address of a variable of the
 * host's in the register a fifth argument would take, as a host's own code
 * may leave it there: a library that took these names for a form with a
 * fifth parameter writes through it. Prints one line per form, what its
 * first call gave ("path: <width> x <height>" or "path: nothing"), and last
 * for how many forms the second call gave the same and left the variable as
 * it was. */
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

typedef struct ZorvikSourceSnapshot ZorvikSourceSnapshot;
typedef struct ZorvikFocusRequest ZorvikFocusRequest;

#ifdef ZORVIK_HOST_BY_NAME
#include <dlfcn.h>
#else
void zorvik_free(void* pointer);
ZorvikSourceSnapshot* zorvik_source_snapshot_create(int fd, const ZorvikFocusRequest* request,
                                                    char** error);
void zorvik_source_snapshot_free(ZorvikSourceSnapshot* snapshot);
uint8_t* zorvik_raw_display(const char* path, uint32_t* width, uint32_t* height, size_t* length);
uint8_t* zorvik_raw_display_fd(int fd, uint32_t* width, uint32_t* height, size_t* length);
uint8_t* zorvik_raw_display_snapshot(const ZorvikSourceSnapshot* snapshot, uint32_t* width,
                                     uint32_t* height, size_t* length);
#endif

typedef void (*AnyFunction)(void);

/* The interface's functions this host calls. */
struct Library {
    void (*release)(void*);
    ZorvikSourceSnapshot* (*snapshotCreate)(int, const ZorvikFocusRequest*, char**);
    void (*snapshotFree)(ZorvikSourceSnapshot*);
    uint8_t* (*byPath)(const char*, uint32_t*, uint32_t*, size_t*);
    uint8_t* (*byDescriptor)(int, uint32_t*, uint32_t*, size_t*);
    uint8_t* (*fromSnapshot)(const ZorvikSourceSnapshot*, uint32_t*, uint32_t*, size_t*);
};

#ifdef ZORVIK_HOST_BY_NAME
static AnyFunction find(void* library, const char* name) {
    AnyFunction function = NULL;
    void* symbol = dlsym(library, name);
    if (symbol == NULL) {
        fprintf(stderr, "no %s in libZorvikBridge.so\n", name);
        _exit(3);
    }
    memcpy(&function, &symbol, sizeof function);
    return function;
}
#endif

static struct Library library(void) {
    struct Library found;
#ifdef ZORVIK_HOST_BY_NAME
    void* opened = dlopen("libZorvikBridge.so", RTLD_NOW);
    if (opened == NULL) {
        fprintf(stderr, "%s\n", dlerror());
        _exit(3);
    }
    found.release = (void (*)(void*))find(opened, "zorvik_free");
    found.snapshotCreate = (ZorvikSourceSnapshot * (*)(int, const ZorvikFocusRequest*, char**))
        find(opened, "zorvik_source_snapshot_create");
    found.snapshotFree =
        (void (*)(ZorvikSourceSnapshot*))find(opened, "zorvik_source_snapshot_free");
    found.byPath = (uint8_t * (*)(const char*, uint32_t*, uint32_t*, size_t*))
        find(opened, "zorvik_raw_display");
    found.byDescriptor =
        (uint8_t * (*)(int, uint32_t*, uint32_t*, size_t*)) find(opened, "zorvik_raw_display_fd");
    found.fromSnapshot = (uint8_t * (*)(const ZorvikSourceSnapshot*, uint32_t*, uint32_t*, size_t*))
        find(opened, "zorvik_raw_display_snapshot");
#else
    found.release = zorvik_free;
    found.snapshotCreate = zorvik_source_snapshot_create;
    found.snapshotFree = zorvik_source_snapshot_free;
    found.byPath = zorvik_raw_display;
    found.byDescriptor = zorvik_raw_display_fd;
    found.fromSnapshot = zorvik_raw_display_snapshot;
#endif
    return found;
}

static const uint64_t kCanary = 0x1122334455667788u;
static int kept = 0;

/* What one call gave: "<width> x <height>" or "nothing". */
static void outcome(const struct Library* with, uint8_t* bitmap, uint32_t width, uint32_t height,
                    size_t length, char* text, size_t size) {
    if (bitmap != NULL && length == (size_t)width * height * 3) {
        snprintf(text, size, "%u x %u", width, height);
    } else {
        snprintf(text, size, "nothing");
    }
    with->release(bitmap);
}

/* One form twice: as its declaration says, and with the address of a
 * variable where a fifth argument would go. Prints the first call's
 * outcome; the second counts as kept when it left the variable as it was
 * and gave the same. */
static void develop(const struct Library* with, const char* form, const char* path, int fd,
                    const ZorvikSourceSnapshot* snapshot) {
    char outcomes[2][64];
    uint64_t canary = kCanary;
    for (int withCanary = 0; withCanary < 2; ++withCanary) {
        uint32_t width = 9;
        uint32_t height = 9;
        size_t length = 9;
        uint8_t* bitmap = NULL;
        if (path != NULL) {
            bitmap = withCanary
                         ? ((uint8_t * (*)(const char*, uint32_t*, uint32_t*, size_t*, uint64_t*))(
                                AnyFunction)with->byPath)(path, &width, &height, &length, &canary)
                         : with->byPath(path, &width, &height, &length);
        } else if (snapshot != NULL) {
            bitmap = withCanary
                         ? ((uint8_t * (*)(const ZorvikSourceSnapshot*, uint32_t*, uint32_t*,
                                           size_t*, uint64_t*))(AnyFunction)with->fromSnapshot)(
                               snapshot, &width, &height, &length, &canary)
                         : with->fromSnapshot(snapshot, &width, &height, &length);
        } else {
            bitmap = withCanary ? ((uint8_t * (*)(int, uint32_t*, uint32_t*, size_t*, uint64_t*))(
                                       AnyFunction)with->byDescriptor)(fd, &width, &height, &length,
                                                                       &canary)
                                : with->byDescriptor(fd, &width, &height, &length);
        }
        outcome(with, bitmap, width, height, length, outcomes[withCanary], sizeof outcomes[0]);
    }
    printf("%s: %s\n", form, outcomes[0]);
    if (canary == kCanary && strcmp(outcomes[0], outcomes[1]) == 0) {
        ++kept;
    }
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: %s <RAW photo> <missing file>\n", argv[0]);
        return 2;
    }
    const struct Library with = library();
    const int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
    ZorvikSourceSnapshot* snapshot = with.snapshotCreate(fd, NULL, NULL);
    if (fd < 0 || snapshot == NULL) {
        fprintf(stderr, "cannot read %s\n", argv[1]);
        return 3;
    }
    develop(&with, "path", argv[1], -1, NULL);
    develop(&with, "descriptor", NULL, fd, NULL);
    develop(&with, "snapshot", NULL, -1, snapshot);
    develop(&with, "missing file", argv[2], -1, NULL);
    with.snapshotFree(snapshot);
    close(fd);
    printf("canary kept %d of 4\n", kept);
    return 0;
}
