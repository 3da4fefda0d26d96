/* The library as an earlier interface made it, reduced to the exports its
 * hosts here call: what such a host was linked with. Interface 0
 * (ZORVIK_STAND_IN_INTERFACE 0, soname libZorvikBridge.so) had a RAW
 * display of four arguments; interface 1 (soname libZorvikBridge.so.1) gave
 * the same names a fifth, `error`. */
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#define EXPORT __attribute__((visibility("default")))

typedef struct ZorvikSourceSnapshot ZorvikSourceSnapshot;
typedef struct ZorvikFocusRequest ZorvikFocusRequest;

#if ZORVIK_STAND_IN_INTERFACE == 0
#define ERROR_PARAMETER
#else
#define ERROR_PARAMETER , char** error
#endif

static uint8_t* nothing(uint32_t* width, uint32_t* height, size_t* length) {
    *width = 0;
    *height = 0;
    *length = 0;
    return NULL;
}

EXPORT void zorvik_free(void* pointer) {
    free(pointer);
}

EXPORT ZorvikSourceSnapshot*
zorvik_source_snapshot_create(int fd, const ZorvikFocusRequest* request, char** error) {
    (void)fd;
    (void)request;
    (void)error;
    return NULL;
}

EXPORT void zorvik_source_snapshot_free(ZorvikSourceSnapshot* snapshot) {
    (void)snapshot;
}

EXPORT uint8_t* zorvik_raw_display(const char* path, uint32_t* width, uint32_t* height,
                                   size_t* length ERROR_PARAMETER) {
    (void)path;
#if ZORVIK_STAND_IN_INTERFACE != 0
    (void)error;
#endif
    return nothing(width, height, length);
}

EXPORT uint8_t* zorvik_raw_display_fd(int fd, uint32_t* width, uint32_t* height,
                                      size_t* length ERROR_PARAMETER) {
    (void)fd;
#if ZORVIK_STAND_IN_INTERFACE != 0
    (void)error;
#endif
    return nothing(width, height, length);
}

EXPORT uint8_t* zorvik_raw_display_snapshot(const ZorvikSourceSnapshot* snapshot, uint32_t* width,
                                            uint32_t* height, size_t* length ERROR_PARAMETER) {
    (void)snapshot;
#if ZORVIK_STAND_IN_INTERFACE != 0
    (void)error;
#endif
    return nothing(width, height, length);
}
