#pragma once
// The mesh cache lives with the mesh cache tools.
#include "render/meshcache/MeshCache.h"
