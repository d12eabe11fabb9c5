#include "render/HAL.h"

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

} // namespace Lodestone::Render
