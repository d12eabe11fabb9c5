/*
 * Out-of-line parts of the drawable commands: the lookup of render caps through the image's queue,
 * and the handling of what a command owns beyond its image. A draw command gives up its tree root,
 * while a palette command owns a heap block that each copy duplicates.
 */
#include "render/drawable/DrawableCommands.h"

#include "render/HAL.h"
#include "render/tree/TreeNode.h"

#include <algorithm>
#include <cstring>

namespace Lodestone::Render
{

uint32_t DrawableCommand::GetRenderCaps() const
{
    const DrawableCommandQueue* queue = pImage ? pImage->GetQueue() : nullptr;
    return queue ? queue->GetCaps(*this, true) : GetBaseCaps();
}

// Clearing pRoot first makes a second call harmless and satisfies the destructor's assert.
void DrawCommand::HandOverRoot()
{
    TreeRoot* root = pRoot;
    pRoot = nullptr;
    if (!root) return;
    if (DrawableImageContext* context = pImage ? pImage->GetContext() : nullptr)
        context->KeepDrawRoot(root);
    else
        root->Release(); // no context to hand it to: only possible on the movie thread's own stack
}

PaletteMapCommand::PaletteMapCommand(DrawableImage* image, Image* source, const ImageRect& rect, int32_t dx,
                                     int32_t dy, const uint32_t* const tables[4])
    : DrawableCommandImpl(image, source, rect, dx, dy),
      pTables(static_cast<uint32_t*>(Memory::Alloc(TableBytes))), Present(0)
{
    // Present stays 0 when the allocation fails.
    if (!pTables) return;
    std::memset(pTables, 0, TableBytes);
    for (unsigned i = 0; i < 4; ++i)
        if (tables[i])
        {
            // Blue, i = 2, fills words 512 to 767 and sets bit 0x4; a null table leaves zeros and
            // a clear bit.
            std::memcpy(pTables + 256 * i, tables[i], 256 * sizeof(uint32_t));
            Present |= 1u << i;
        }
}

// The destructor frees the block, so sharing it would free it twice. If this allocation fails,
// Present may be nonzero while pTables is null.
PaletteMapCommand::PaletteMapCommand(const PaletteMapCommand& other)
    : DrawableCommandImpl(other), pTables(static_cast<uint32_t*>(Memory::Alloc(TableBytes))),
      Present(other.Present)
{
    if (!pTables) return;
    if (other.pTables)
        std::memcpy(pTables, other.pTables, TableBytes);
    else
        std::memset(pTables, 0, TableBytes);
}

PaletteMapCommand::~PaletteMapCommand()
{
    if (pTables) Memory::Free(pTables);
}

// Offsets past MaxOffsets are dropped: 20 given, 16 kept; a null array counts as none.
PerlinNoiseCommand::PerlinNoiseCommand(DrawableImage* image, float baseX, float baseY, uint32_t octaves,
                                       uint32_t seed, bool stitch, bool fractal, uint32_t channels, bool gray,
                                       const PointF* offsets, uint32_t offsetCount)
    : DrawableCommandImpl(image), BaseX(baseX), BaseY(baseY), Octaves(octaves), Seed(seed), Stitch(stitch),
      Fractal(fractal), ChannelMask(channels), GrayScale(gray), Offsets{},
      OffsetCount(offsets ? std::min(offsetCount, MaxOffsets) : 0)
{
    for (uint32_t i = 0; i < OffsetCount; ++i)
        Offsets[i] = offsets[i];
}

} // namespace Lodestone::Render
