#include "platform/RenderHALThread.h"

#include "services/Logger.h"

namespace Lodestone::Platform
{

bool RenderHALThread::InitGraphics(const ViewConfig&, Device::Window*, uint32_t)
{
    Logger::print("[Platform] No graphics device.\n");
    return false;
}

bool RenderHALThread::ReconfigureGraphics(const ViewConfig&)
{
    Logger::print("[Platform] No graphics device.\n");
    return false;
}

void RenderHALThread::ShutdownGraphics()
{
    pWindow = nullptr;
    DeviceStatus = 1;
    Config = ViewConfig();
}

bool RenderHALThread::AdjustViewConfig(ViewConfig*)
{
    if (GetDevice()) return true;
    Logger::print("[Platform] No graphics device.\n");
    return false;
}

} // namespace Lodestone::Platform
