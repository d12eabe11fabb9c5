// BitmapData's members on two small bitmaps of a started movie whose drawable images run inline on
// the CPU, with arguments decoded from the input: NaN, infinite and huge rectangles and points,
// channels, seeds, offsets and stream bytes. Nothing may crash, read out of bounds or allocate beyond
// the images; script errors are cleared after each call.
//
// Input: bytes 0-1 give the two bitmaps' sizes (low and high nibble + 1 each, so at most 16 x 16);
// then records of one opcode byte (the member) followed by the bytes its arguments take.
#include "tests/fx/as3/runner/ScriptBlocks.h"
#include "tests/render/CpuTextureManager.h"

#include "fx/as3/AS3SupportImpl.h"
#include "fx/as3/MovieRoot.h"
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/flash/utils/ByteArray.h"
#include "fx/as3/vm/Class.h"
#include "fx/core/MovieImpl.h"
#include "fx/load/LoadStates.h"
#include "fx/load/Loader.h"
#include "fx/load/MovieDef.h"
#include "fx/load/States.h"
#include "kernel/Log.h"
#include "kernel/SysAlloc.h"
#include "kernel/System.h"
#include "kernel/Thread.h"

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;

namespace
{

using Value = AS3::Value;

using LsTest::InlineRenderQueue;

// The fuzzer calls this for every input. The function-local statics make the start happen on the
// first call alone, and the allocator is built before Init receives its address.
void StartKernel()
{
    static AlignedSysAlloc sys;
    static bool started = System::Init(&sys);
    (void)started;
}

// The input read front to back; past its end every read gives 0.
struct Reader
{
    // The bytes are borrowed from the fuzzer and must not be kept beyond the call.
    const uint8_t* Data;
    size_t Size, At = 0;
    // At stops at Size, so a short input cannot cause a read past its end.
    uint8_t U8() { return At < Size ? Data[At++] : 0; }
    // The low byte comes first: 01 02 00 00 gives 0x0201, or 513. If the input ends part way, the
    // missing high bytes are 0.
    uint32_t U32()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= uint32_t(U8()) << (8 * i);
        return v;
    }
    // A coordinate: small, negative, huge, NaN or infinite.
    double Coord()
    {
        // The first byte picks the kind and the kind decides how many more are taken: four for
        // case 3, one for case 5 and the default, none for the rest. Remainders 6 and 7 both land
        // in the default. The bytes 05 FE give -2 + 0.5 = -1.5. An exhausted input gives NaN,
        // since its zero selects the first case.
        switch (U8() % 8)
        {
        case 0:
            return std::nan("");
        case 1:
            return std::numeric_limits<double>::infinity();
        case 2:
            return -std::numeric_limits<double>::infinity();
        case 3:
            return double(int32_t(U32()));
        case 4:
            return 1e300;
        case 5:
            return double(int8_t(U8())) + 0.5;
        default:
            return double(int8_t(U8()));
        }
    }
    bool Done() const { return At >= Size; }
};

// Holds everything a running movie needs, in one object that outlives the single inputs. Make and
// Call both clear the exception they may cause, so one failed call does not affect the next.
struct Scene
{
    Loader TheLoader{nullptr, nullptr};
    Ptr<LoadStates> States;
    Ptr<AS3SupportImpl> Support;
    Ptr<MovieDef> Def;
    Ptr<MemoryContext> Context;
    MovieImpl* Movie = nullptr;
    std::vector<uint8_t> Bytes;
    // The movie is given this queue's address, so the queue must outlive it. The destructor
    // releases the movie in its body, before any member is destroyed.
    InlineRenderQueue Queue;

    Scene()
    {
        Bytes = LsTest::ScriptMovie({{{LsTest::TimelineClassBlock("Main", {}, {})}, "Main"}});
        Support.Adopt(new AS3SupportImpl);
        // The script support must be on the loader before the load states are made from it, and
        // those states are what the definition is loaded with.
        TheLoader.SetState(State_AS3Support, Support.GetPtr());
        States.Adopt(new LoadStates(TheLoader.GetLoaderImpl()));
        Def.Adopt(TheLoader.GetLoaderImpl()->CreateMovieFromMemory(
            States.GetPtr(), Bytes.data(), uint32_t(Bytes.size()), Loader::LoadWaitCompletion));
        Context.Adopt(Support->CreateMemoryContext("BitmapData fuzz", MemoryParams(), false));
        Movie = static_cast<MovieImpl*>(Support->CreateMovie(Context.GetPtr()));
        if (!Movie || !Movie->InitDefinition(Def.GetPtr())) return;
        Movie->SetThreadCommandQueue(&Queue);
        // Advancing by no time starts the movie, so that its script classes can be used by the
        // calls that follow.
        Movie->Advance(0.0f, 0, false);
    }
    ~Scene()
    {
        // The movie goes first, because it was created in the memory context and runs on the
        // definition. It is a raw pointer, so its reference has to be given back by hand.
        if (Movie) Movie->Release();
        Context.Clear();
        Def.Clear();
    }
    AS3::VM& Vm() { return *static_cast<AS3::MovieRoot*>(Movie->ScriptRoot.GetPtr())->GetVM(); }
    // Gives a default Value when the class is not found. The arguments are copied because
    // Construct takes a pointer to writable values.
    Value Make(const char* cls, const std::vector<Value>& args)
    {
        AS3::Class* c = Vm().GetClassTraitsByName(Vm().GetStringManager().CreateConstString(cls),
                                                  *Vm().GetUserAppDomain());
        Value made;
        std::vector<Value> argv = args;
        if (c) c->Construct(made, unsigned(argv.size()), argv.data(), true);
        Vm().ClearException();
        return made;
    }
    // The arguments are taken by value to have writable storage for the VM. Whether the call
    // succeeded is ignored on purpose, as a script error is an accepted outcome here.
    Value Call(const Value& target, const char* name, std::vector<Value> args)
    {
        const AS3::Multiname mn(&Vm().GetPublicNamespace(),
                                Value::ConstructString(Vm().GetStringManager().CreateConstString(name)));
        Value result;
        (void)Vm().ExecuteProperty(mn, target, result, unsigned(args.size()), args.data());
        Vm().ClearException();
        return result;
    }
};

// NaN and the infinities pass through unchanged, so the members under test meet them as real
// Number arguments.
Value Num(double d)
{
    Value v;
    v.SetNumber(d);
    return v;
}
// Kept apart from Int so that a colour such as 0xFFFFFFFF arrives as a large unsigned number and
// not as -1.
Value UInt(uint32_t u)
{
    Value v;
    v.SetUInt32(u);
    return v;
}
Value Bool(bool b)
{
    Value v;
    v.SetBool(b);
    return v;
}
Value Int(int32_t i)
{
    Value v;
    v.SetInt(i);
    return v;
}
// Needs the scene because strings are made by its VM's string manager, while the other helpers
// build their values without one.
Value Str(Scene& s, const char* t)
{
    return Value::ConstructString(s.Vm().GetStringManager().CreateConstString(t));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    StartKernel();
    // Two bytes are needed for the bitmap sizes, and the upper limit bounds the work that one
    // input can ask for.
    if (size < 2 || size > 4096) return 0;
    // One started movie serves every input: starting one costs a hundred times a typical input's
    // calls. Each input's bitmaps and arguments are released when it ends. Never destroyed: the
    // kernel's heap goes first at exit.
    static Scene& s = *new Scene;
    if (!s.Movie) return 0;
    Reader in{data, size};
    // The first byte holds a's width and height, less one: 0x3F gives 16 by 4. In the second, bit
    // 0 is a's transparency, the high four bits are b's width and bits 1 to 3 its height, each
    // less one. Bit 3 also gives b's transparency, so b is transparent when its height is 5 or
    // more. 0x3A gives an opaque a and a transparent b of 4 by 6.
    const uint8_t sizes = in.U8(), flags = in.U8();
    AS3::Value a = s.Make("flash.display.BitmapData",
                          {Int((sizes & 15) + 1), Int((sizes >> 4) + 1), Bool((flags & 1) != 0)});
    AS3::Value b = s.Make("flash.display.BitmapData",
                          {Int((flags >> 4) + 1), Int(((flags >> 1) & 7) + 1), Bool((flags & 8) != 0)});
    // A braced list is evaluated left to right, so the coordinates take their bytes in the order
    // x, y, width, height. That keeps an input's meaning the same from one compiler to the next,
    // and the argument lists below rely on it too.
    auto rect = [&]
    {
        return s.Make("flash.geom.Rectangle",
                      {Num(in.Coord()), Num(in.Coord()), Num(in.Coord()), Num(in.Coord())});
    };
    auto point = [&] { return s.Make("flash.geom.Point", {Num(in.Coord()), Num(in.Coord())}); };
    // Target and source are picked separately, so a member is often given the same bitmap as both,
    // which exercises overlapping copies.
    auto pick = [&] { return (in.U8() & 1) ? a : b; };
    // The first six are the operators threshold accepts, and the last is one it does not know. The
    // index is taken modulo 7, the length of this table.
    static const char* const Ops[] = {"<", "<=", ">", ">=", "==", "!=", "="};
    // A step takes at least two bytes, one for the bitmap and one for the member. The limit of 64
    // stops long inputs from running on through cheap members.
    for (int step = 0; step < 64 && !in.Done(); ++step)
    {
        const AS3::Value self = pick();
        switch (in.U8() % 24)
        {
        case 0:
            s.Call(self, "fillRect", {rect(), UInt(in.U32())});
            break;
        case 1:
            s.Call(self, "setPixel32", {Int(int32_t(in.U32())), Int(int32_t(in.U32())), UInt(in.U32())});
            break;
        case 2:
            s.Call(self, "getPixel32", {Int(int32_t(in.U32())), Int(int32_t(in.U32()))});
            break;
        case 3:
            s.Call(self, "getPixels", {rect()});
            break;
        case 4:
            s.Call(self, "getVector", {rect()});
            break;
        case 5:
        {
            const AS3::Value bytes = s.Make("flash.utils.ByteArray", {});
            // Up to 255 bytes, chosen independently of the rectangle, so the stream may be too
            // short or too long for the area to be filled.
            std::vector<uint8_t> raw(in.U8());
            for (uint8_t& byte : raw)
                byte = in.U8();
            if (AS3::instance::ByteArray* ba = AS3::Classes::AsByteArray(bytes))
                if (!ba->Assign(raw.data(), raw.size())) s.Vm().ClearException();
            s.Call(self, "setPixels", {rect(), bytes});
            break;
        }
        case 6:
            // The vector is read with its own rectangle, perhaps from the other bitmap, so its
            // length need not match the area written.
            s.Call(self, "setVector", {rect(), s.Call(pick(), "getVector", {rect()})});
            break;
        case 7:
            s.Call(self, "copyPixels", {pick(), rect(), point(), pick(), point(), Bool(in.U8() & 1)});
            break;
        case 8:
            s.Call(self, "copyChannel", {pick(), rect(), point(), UInt(in.U8()), UInt(in.U8())});
            break;
        case 9:
            // Five of the eight numbers are given, and the remaining offsets keep the
            // constructor's defaults.
            s.Call(self, "colorTransform",
                   {rect(),
                    s.Make("flash.geom.ColorTransform", {Num(in.Coord()), Num(in.Coord()), Num(in.Coord()),
                                                         Num(in.Coord()), Num(in.Coord())})});
            break;
        case 10:
            s.Call(self, "merge",
                   {pick(), rect(), point(), UInt(in.U32()), UInt(in.U32()), UInt(in.U32()), UInt(in.U32())});
            break;
        case 11:
            s.Call(self, "threshold",
                   {pick(), rect(), point(), Str(s, Ops[in.U8() % 7]), UInt(in.U32()), UInt(in.U32()),
                    UInt(in.U32()), Bool(in.U8() & 1)});
            break;
        case 12:
            s.Call(self, "scroll", {Int(int32_t(in.U32())), Int(int32_t(in.U32()))});
            break;
        case 13:
            s.Call(self, "noise",
                   {Int(int32_t(in.U32())), UInt(in.U8()), UInt(in.U8()), UInt(in.U8()), Bool(in.U8() & 1)});
            break;
        case 14:
        {
            const AS3::Value offsets = s.Make("Array", {});
            // Up to 79 offsets against at most 11 octaves, so the array can be shorter or longer
            // than the octaves call for.
            const uint8_t n = in.U8() % 80;
            for (uint8_t i = 0; i < n; ++i)
                s.Call(offsets, "push", {point()});
            s.Call(self, "perlinNoise",
                   {Num(in.Coord()), Num(in.Coord()), UInt(in.U8() % 12), UInt(in.U32()), Bool(in.U8() & 1),
                    Bool(in.U8() & 1), UInt(in.U8()), Bool(in.U8() & 1), offsets});
            break;
        }
        case 15:
            s.Call(self, "pixelDissolve",
                   {pick(), rect(), point(), Int(int32_t(in.U32())), Int(int32_t(in.U32())), UInt(in.U32())});
            break;
        case 16:
            s.Call(self, "floodFill", {Int(int32_t(in.U32())), Int(int32_t(in.U32())), UInt(in.U32())});
            break;
        case 17:
            s.Call(self, "histogram", {rect()});
            break;
        case 18:
            s.Call(self, "getColorBoundsRect", {UInt(in.U32()), UInt(in.U32()), Bool(in.U8() & 1)});
            break;
        case 19:
            // The second object is either a rectangle or a point, two of the kinds hitTest
            // accepts.
            s.Call(self, "hitTest",
                   {point(), UInt(in.U8()), (in.U8() & 1) ? rect() : point(), point(), UInt(in.U8())});
            break;
        case 20:
            s.Call(self, "compare", {pick()});
            break;
        case 21:
            s.Call(self, "clone", {});
            break;
        case 22:
            // The bitmap stays selectable, so later steps also call members on a disposed one.
            s.Call(self, "dispose", {});
            break;
        default:
        {
            // Reached by remainder 23 alone. The table has 256 entries of four bytes each, and
            // once the input runs out the rest are 0. It serves as both the red and the blue map,
            // with an undefined value between them for green.
            const AS3::Value table = s.Make("Array", {});
            for (int i = 0; i < 256; ++i)
                s.Call(table, "push", {UInt(in.U32())});
            s.Call(self, "paletteMap", {pick(), rect(), point(), table, AS3::Value(), table});
            break;
        }
        }
    }
    return 0;
}
