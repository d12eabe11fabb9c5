#pragma once
// A text dump of one frame of a playing sprite: its display tree (depth, character id, kind, name,
// sprite frame, matrix, colour transform, clip depth, visibility) and its render tree (node kinds,
// children, masks). tools/timeline_reference.py writes the same text from its own reading of a file.
#include "fx/core/Sprite.h"

#include <cstdint>
#include <string>

namespace FakeCore
{

using namespace Lodestone;
using namespace Lodestone::Fx;

// "frame <index> root <frame>", the display lines, "render", the render lines.
std::string DumpTimelineFrame(uint32_t index, Sprite* root);
// The children of container, one per line, two spaces deeper per level.
std::string DumpDisplayTree(DisplayObjContainer* container, MovieDef* def, int indent = 2);
// The children of a container node (nothing for other kinds).
std::string DumpRenderTree(const Render::TreeNode* node, int indent = 2);

} // namespace FakeCore
