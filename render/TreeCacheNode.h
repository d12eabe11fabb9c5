#pragma once
// The tree cache's nodes, as render items read them.
#include "render/treecache/TreeCacheNode.h"
