#pragma once
// The raster glyph cache lives with the glyph code; the HAL reaches it through this name.
#include "render/glyph/GlyphCache.h"
