#include "FakeTracer.h"

#include "FakeInterpreter.h"

#include "fx/as3/vm/Tracer.h"
#include "fx/as3/vm/VMAbcFile.h"
#include "fx/as3/vm/WordCode.h"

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
    if (body.Code.GetSize() == 0 && !body.Code.PushBack(MakeOpcodeWord(Op_returnvoid))) return false;
    // A frame outside the machine's stack (a test asking for the body directly) reaches no hook.
    VMAbcFile* file = GetFrame().GetFile();
    const bool hooked = file && LsTest::Detail::NoteFramePushed(file->GetVM(), GetFrame());
    body.NeedsTracing = hooked ? 1 : 0;
    return true;
}

} // namespace Lodestone::Fx::AS3
