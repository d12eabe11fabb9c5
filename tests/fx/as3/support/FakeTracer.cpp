// Stand-in tracer until the tests' tracer lands: bodies given to tests carry their word code.
#include "fx/as3/vm/VMAbcFile.h"

bool Lodestone::Fx::AS3::Tracer::TraceMethodBody()
{
    return !Body.NeedsTracing;
}
