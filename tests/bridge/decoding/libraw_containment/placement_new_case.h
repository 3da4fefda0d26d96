/*
 * Constructs a LibRaw inside a static, suitably aligned byte buffer.
 */
#include <libraw/libraw.h>

alignas(LibRaw) inline unsigned char storage[sizeof(LibRaw)];
inline LibRaw* processor = new (storage) LibRaw();
