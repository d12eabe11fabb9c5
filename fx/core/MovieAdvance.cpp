#include "fx/core/InteractiveObject.h"
#include "fx/core/MovieImpl.h"

namespace Lodestone::Fx
{

float MovieImpl::Advance(float deltaSeconds, unsigned catchUpFrames, bool capture)
{
    (void)deltaSeconds, (void)catchUpFrames, (void)capture;
    return 0.0f;
}

void MovieImpl::AdvanceFrame(bool nextFrame, float framePosition)
{
    (void)nextFrame, (void)framePosition;
}

uint64_t MovieImpl::Capture(bool onChangeOnly)
{
    (void)onChangeOnly;
    return RenderContext.GetCurrentSnapshotId();
}

void MovieImpl::ForceFullCapture() {}

int32_t MovieImpl::AddIntervalTimer(IntervalTimer* timer)
{
    (void)timer;
    return 0;
}

void MovieImpl::ClearIntervalTimer(int32_t id)
{
    (void)id;
}

void MovieImpl::ClearPlayList() {}

void MovieImpl::PruneKeepAliveResources() {}

} // namespace Lodestone::Fx
