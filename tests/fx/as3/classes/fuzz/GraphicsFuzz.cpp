// Bytes as a run of Graphics calls on a real drawing context: each call's byte picks the method, the
// bytes after it its arguments (doubles with NaN and the infinities, colour arrays up to 70,000
// entries, path commands and data), then the shape's bounds are taken. Nothing may crash, read out
// of bounds, leak or allocate without bound.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/Vector.h"
#include "fx/as3/classes/flash/display/Graphics.h"
#include "fx/as3/vm/Object.h"
#include "fx/as3/vm/VM.h"
#include "fx/load/DrawingContext.h"
#include "render/Context.h"
#include "tests/fx/as3/support/Machine.h"
#include "tests/fx/fuzz/FuzzHeap.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx::AS3;

namespace
{

// Decodes the input from front to back. Past the end Byte gives 0 without moving, so no caller
// needs a length check and a short input decodes as if padded with zeros.
class Reader
{
public:
    Reader(const uint8_t* data, size_t size) : p(data), end(data + size) {}
    bool Done() const { return p >= end; }
    uint8_t Byte() { return p < end ? *p++ : 0; }
    uint16_t Short() { return uint16_t(Byte() | (Byte() << 8)); }
    double Number()
    {
        // The low three bits choose the kind and, for 4 to 7, the upper five give a divisor from 1
        // to 32. With pick 12 the kind is 4 and the divisor 1 + 1 = 2, so a short of 5 gives 2.5.
        // On exhausted input pick is 0, which means NaN.
        const uint8_t pick = Byte();
        switch (pick & 7)
        {
        case 0:
            return std::numeric_limits<double>::quiet_NaN();
        case 1:
            return std::numeric_limits<double>::infinity();
        case 2:
            return -std::numeric_limits<double>::infinity();
        case 3:
        {
            // Eight bytes, lowest first, become the raw bits of the double, which reaches
            // subnormals and huge values that the division below can't produce.
            uint64_t bits = 0;
            for (int i = 0; i < 8; ++i)
                bits |= uint64_t(Byte()) << (8 * i);
            double d;
            std::memcpy(&d, &bits, sizeof d);
            return d;
        }
        default:
            return double(int16_t(Short())) / double(1 + (pick >> 3));
        }
    }

private:
    const uint8_t* p;
    const uint8_t* end;
};

Value Num(double d)
{
    Value v;
    v.SetNumber(d);
    return v;
}

// fill is read before the elements, even for count 0. A count of 70,000 reads eight elements from
// the input and repeats fill 69,992 times.
Value NumberArray(VM& vm, Reader& in, unsigned count)
{
    Value list;
    if (!vm.MakeArray(list)) return list;
    Object& array = *static_cast<Object*>(list.GetObject());
    // A long list repeats one value, so that its length costs no input.
    const double fill = in.Number();
    for (unsigned i = 0; i < count; ++i)
        (void)vm.PushToArray(array, Num(i < 8 ? in.Number() : fill));
    return list;
}

template <class T>
Value MakeVector(VM& vm, const TypeInfo& type, Reader& in, unsigned count)
{
    Value v;
    if (!vm.ConstructByTypeInfo(v, type, 0, nullptr)) return v;
    if (auto* vector = Classes::AsVector<T>(v))
        for (unsigned i = 0; i < count; ++i)
        {
            // Integers stay within 0 to 7 so that many of them land on defined path commands; full
            // 32-bit values would rarely do so.
            const T e = std::is_same_v<T, int32_t> ? T(in.Byte() % 8) : T(in.Number());
            (void)vector->GetStore().PushBack(e);
        }
    return v;
}

Value Text(VM& vm, uint8_t pick)
{
    static const char* const texts[] = {"linear", "radial",     "pad",      "none",      "square",  "miter",
                                        "bevel",  "horizontal", "vertical", "linearRGB", "evenOdd", ""};
    return Value::ConstructString(vm.GetStringManager().CreateConstString(texts[pick % std::size(texts)]));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LsFuzz::StartHeap();
    if (size > 4096) return 0;
    auto machine = std::make_unique<LsTest::Machine>(Classes::GetCoreClassTable());
    VM& vm = machine->GetVM();
    // A raw pointer, deleted by hand after the block below, so that the drawing is released while
    // its context still exists.
    auto* context = new Render::ContextImpl::Context();
    {
        Ptr<Fx::DrawingContext> drawing;
        drawing.Adopt(new Fx::DrawingContext(context, nullptr));
        SPtr<instance::Graphics> graphics = Classes::MakeGraphics(vm);
        if (!graphics) std::abort();
        graphics->Attach(drawing.GetPtr(), nullptr);
        Value self;
        self.SetObject(graphics.GetPtr());

        static const char* const methods[] = {
            "moveTo",    "lineTo",   "curveTo",           "beginFill",         "endFill",
            "lineStyle", "drawRect", "drawCircle",        "drawEllipse",       "drawRoundRect",
            "clear",     "drawPath", "beginGradientFill", "lineGradientStyle", "drawRoundRectComplex",
        };
        Reader in(data, size);
        // Each turn takes at least the op byte, so the loop ends with the input. The cap of 256
        // also bounds how many 70,000-entry lists one input can ask for.
        for (unsigned calls = 0; !in.Done() && calls < 256; ++calls)
        {
            // One byte gives both the method and the argument count: op 53 picks 53 % 15 = 8,
            // drawEllipse, and 53 >> 4 = 3 arguments.
            const uint8_t op = in.Byte();
            const char* method = methods[op % std::size(methods)];
            std::vector<Value> args;
            const unsigned count = op >> 4;
            if (!std::strcmp(method, "drawPath"))
            {
                // The two lengths are chosen independently, so the coordinates can run out before
                // the commands do.
                const unsigned n = in.Byte() % 32;
                args.push_back(MakeVector<int32_t>(vm, Classes::VectorIntType, in, n));
                args.push_back(MakeVector<double>(vm, Classes::VectorDoubleType, in, in.Byte() % 64));
            }
            else if (!std::strcmp(method, "beginGradientFill") || !std::strcmp(method, "lineGradientStyle"))
            {
                // Up to 70,000 colours, past the 16-bit record count.
                const unsigned colors = in.Byte() & 0x80 ? 70000 : in.Byte() % 16;
                args.push_back(Text(vm, in.Byte()));
                args.push_back(NumberArray(vm, in, colors));
                args.push_back(NumberArray(vm, in, in.Byte() % 16));
                args.push_back(NumberArray(vm, in, in.Byte() % 16));
                // Up to four optional arguments: an undefined matrix, two texts and a number for
                // the focal point.
                for (unsigned i = 0; i < count % 5; ++i)
                    args.push_back(i == 0 ? Value() : i == 3 ? Num(in.Number()) : Text(vm, in.Byte()));
            }
            else if (!std::strcmp(method, "lineStyle"))
            {
                for (unsigned i = 0; i < count % 9; ++i)
                    args.push_back(i >= 4 && i <= 6 ? Text(vm, in.Byte()) : Num(in.Number()));
            }
            else
            {
                // The declared counts are checked by the call; extra or missing ones raise there.
                const unsigned n = count % 9;
                for (unsigned i = 0; i < n; ++i)
                    args.push_back(Num(in.Number()));
            }
            Value result;
            const Multiname name = machine->Name(method);
            (void)vm.ExecuteProperty(name, self, result, unsigned(args.size()), args.data());
            vm.ClearException();
        }
        Render::RectF bounds;
        drawing->GetBounds(&bounds);
        // The script object may live on until the machine goes, so it is detached while the
        // drawing and its context still exist.
        graphics->Attach(nullptr, nullptr);
    }
    delete context;
    machine.reset();
    return 0;
}
