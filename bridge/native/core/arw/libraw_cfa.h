#pragma once

#include "native/core/arw/libraw_adapter.h"

class LibRaw;

namespace zorvik {

// The colour filter letters of an opened LibRaw processor, indexed by the
// parity of the position in the raw buffer (see CfaPattern). LibRaw's
// COLOR(row, col) counts from the visible area's corner (top_margin,
// left_margin), so the letters are taken at the positions shifted by the
// margins. '?' for a sensor without a colour filter array or a colour index
// other than 0-3.
CfaPattern cfaPatternOfBuffer(LibRaw& processor);

} // namespace zorvik
