/*
 * libZorvikBridge: the native library's one public C interface.
 *
 * Conventions of every export:
 * - Paths are NUL-terminated UTF-8.
 * - Handles are opaque; each is released by its own *_free or *_release call.
 * - Texts (JSON) and byte buffers returned by the library are allocated with
 *   malloc and released by the caller with zorvik_free.
 * - Failures come back either as an {"error":"..."} JSON reply or, where an
 *   export takes `char** error`, as a malloc'd message stored there (release
 *   it with zorvik_free); NULL means no message.
 * - Every export may be called from any thread.
 */
#ifndef ZORVIK_BRIDGE_H
#define ZORVIK_BRIDGE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZORVIK_EXPORT __attribute__((visibility("default")))

/* Releases a text or buffer the library returned. NULL is accepted. */
ZORVIK_EXPORT void zorvik_free(void* pointer);

#ifdef __cplusplus
}
#endif

#endif /* ZORVIK_BRIDGE_H */
