#include "FakeTracer.h"

#include "fx/as3/vm/VMAbcFile.h"

namespace
{
uint32_t Runs = 0;
}

namespace LsTest
{

uint32_t GetFakeTracerRuns()
{
    return Runs;
}

void ResetFakeTracerRuns()
{
    Runs = 0;
}

} // namespace LsTest

namespace Lodestone::Fx::AS3
{

bool Tracer::TraceMethodBody()
{
    ++Runs;
    MethodBodyInfo& body = GetBody();
    if (body.Code.GetSize() == 0 && !body.Code.PushBack(0)) return false;
    body.NeedsTracing = 0;
    return true;
}

} // namespace Lodestone::Fx::AS3
