// Texts through the number, boolean and text conversions of SWF 6 and 7: no read past the text, no
// undefined behaviour, and the readings agree with each other.
#include "fx/as2/Value.h"
#include "tests/fx/as2/PlainEnvironment.h"
#include "tests/fx/fuzz/FuzzHeap.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

using namespace Lodestone;
using namespace Lodestone::Fx;
using namespace Lodestone::Fx::AS2;
using LsTest::AS2::PlainEnvironment;
using LsTest::AS2::PlainGlobals;

namespace
{

struct World
{
    World() : Strings(new ASStringManager(Memory::GetGlobalHeap())), Names(Strings), Env6(&Names, 6), Env7(&Names, 7) {}
    ASStringManager* Strings;
    PlainGlobals Names;
    PlainEnvironment Env6;
    PlainEnvironment Env7;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LsFuzz::StartHeap();
    static World* world = new World;
    // The conversions read texts up to their NUL; an exact-size copy catches reads past it.
    const size_t length = strnlen(reinterpret_cast<const char*>(data), size);
    char* text = static_cast<char*>(std::malloc(length + 1));
    std::memcpy(text, data, length);
    text[length] = 0;

    double direct = 0;
    const bool read = Value::StringToNumber(text, &direct);
    const Value v(world->Strings->CreateStringN(text, length));
    for (PlainEnvironment* env : {&world->Env6, &world->Env7})
    {
        const double d = v.ToNumber(env);
        if (read != !std::isnan(d) && !(read && std::isnan(direct))) std::abort();
        const bool truth = v.ToBoolean(env);
        const bool expected = length != 0 && (env->GetVersion() >= 7 || (read && !std::isnan(d) && d != 0));
        if (truth != expected) std::abort();
        if (v.ToString(env).GetNode() != v.GetStringNode()) std::abort();
        (void)v.ToInt32(env);
        (void)v.ToUInt32(env);
        // The number's own text reads back as the same number to 14 digits.
        const Value number(d);
        const ASString shown = number.ToString(env, -1);
        if (std::strlen(shown.ToCStr()) >= 64) std::abort();
        double back = 0;
        if (std::isfinite(d) && std::fabs(d) > 1e-300 && Value::StringToNumber(shown.ToCStr(), &back) &&
            std::fabs(back - d) > std::fabs(d) * 1e-13)
            std::abort();
        (void)number.ToString(env, 1 + int(length % 20)).GetSize();
    }
    std::free(text);
    return 0;
}
