#pragma once

// ProjectError is defined in Foundation, the lowest layer of the core, so
// that the JSON writer can refuse a value with it; the model's include path
// stays valid for every subsystem that names it here.
#include "ZorvikCore/Foundation/ProjectError.h"
