#include "render/HAL.h"
#include "render/DrawGroup.h"

#include "render/Mesh.h"

namespace Lodestone::Render
{

// The fill manager detaches its fills and the image list its members as the members go: objects that
// outlive the HAL never reach back into it.
HAL::~HAL() = default;

void HAL::AddPrimitiveToRefresh(ImageUser* user)
{
    if (user && !user->IsInImageList()) ImageUsers.PushFront(user);
}

void HAL::DrawRenderItems(RenderEntry* first, RenderEntry* last)
{
    for (RenderEntry* e = first; e; e = e->pNext)
    {
        e->Draw(this);
        if (e == last) break;
    }
}

} // namespace Lodestone::Render
