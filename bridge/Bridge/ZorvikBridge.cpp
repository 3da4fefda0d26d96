#include "Bridge/ZorvikBridge.h"

#include <cstdlib>

extern "C" ZORVIK_EXPORT void zorvik_free(void* pointer) { std::free(pointer); }
