/*
 * Turns script property calls on filter objects into reads and writes of renderer parameters. As
 * checks the receiver and ParamsOf reaches its renderer filter; the accessor templates then
 * convert between script and renderer units through the helpers of FilterConversions.h. The Read
 * functions and TooMany do the argument work of constructors, and NewLike makes the empty copy
 * that a clone fills. The type lists at the end describe results and arguments for the method
 * tables. Conversions can run script or raise, so a setter stores its value only after the
 * conversion has succeeded.
 */
#pragma once
// The accessor bodies the filter classes share, one instantiation per class so that the receiver
// test is an exact type comparison, and the steps every constructor and clone repeats.
//
// Threading: the movie's script thread.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/NativeSupport.h"
#include "fx/as3/classes/flash/filters/FilterClasses.h"
#include "fx/as3/classes/flash/filters/FilterConversions.h"
#include "fx/as3/vm/Thunks.h"

#include <typeinfo>

namespace Lodestone::Fx::AS3::Classes::Filters
{

// The object of class T in v, or null.
template <class T>
T* As(const Value& v)
{
    // The null test must come first, as typeid on a null pointer's target throws. Only the exact
    // class matches: an object of a C++ class derived from T gives null.
    Object* o = ObjectOf(v);
    return o && typeid(*o) == typeid(T) ? static_cast<T*>(o) : nullptr;
}

// The renderer filter of types 0-5 behind a receiver of class T, or null.
template <class T>
Render::ParamsFilter* ParamsOf(const Value& self)
{
    // The cast is unchecked. Instantiate this only for classes whose Filter holds a ParamsFilter;
    // the colour matrix and displacement classes have lookups of their own.
    T* o = As<T>(self);
    return o ? static_cast<Render::ParamsFilter*>(o->Filter.GetPtr()) : nullptr;
}

// A new object of like's class through its native constructor only (no constructor arguments run).
template <class T>
T* NewLike(const T& like, SPtr<Object>& holder)
{
    // Until holder takes its reference, this local value keeps the new object alive. The returned
    // pointer owns nothing, so the caller must keep holder for as long as it uses the object.
    Value made;
    like.GetInstanceTraits().MakeObject(made);
    Object* o = ObjectOf(made);
    if (!o) return nullptr;
    o->InitInstance(false);
    holder = SPtr<Object>(o);
    // On a class mismatch the result is null although holder is already set, so callers have to
    // test the pointer.
    return typeid(*o) == typeid(T) ? static_cast<T*>(o) : nullptr;
}

// Constructor arguments: an argument that was not given keeps the default in out; false when a
// conversion raised.
inline bool ReadNumber(unsigned argc, const Value* argv, unsigned i, double& out)
{
    // With argc 2, index 2 was not given: out keeps its default and the call counts as a success.
    return i >= argc || argv[i].ToNumber(out);
}
inline bool ReadUInt(unsigned argc, const Value* argv, unsigned i, uint32_t& out)
{
    return i >= argc || argv[i].ToUInt32(out);
}
inline bool ReadInt(unsigned argc, const Value* argv, unsigned i, int32_t& out)
{
    return i >= argc || argv[i].ToInt32(out);
}
// The conversion to Boolean reports no failure, so the result is true in every case; it is there
// so the call fits the same || chains as the others.
inline bool ReadBool(unsigned argc, const Value* argv, unsigned i, bool& out)
{
    if (i < argc) out = argv[i].ToBoolean();
    return true;
}
inline bool ReadString(unsigned argc, const Value* argv, unsigned i, ASString& out)
{
    return i >= argc || argv[i].ToString(out);
}

// ArgumentError 1063 when more than max arguments are given.
inline bool TooMany(VM& vm, unsigned argc, unsigned max)
{
    // The error has been raised when this returns true, and the caller must return without
    // touching the filter.
    if (argc <= max) return false;
    ThrowArgumentError(vm, 1063);
    return true;
}

// Passes the size along with the characters, so the comparison does not depend on a terminator.
inline void SetTypeText(Render::ParamsFilter& f, const ASString& text)
{
    SetTypeText(f, text.ToCStr(), text.GetSize());
}

// Argument and result steps of the accessors. The machine has already coerced a setter's argument
// to its declared type, so the conversion call is the rare path.
inline bool NumberArgOf(const Value& v, double& out)
{
    // A value that is already a Number is read directly; other kinds take the general conversion,
    // which may fail.
    if (v.GetKind() == Value::kNumber)
    {
        out = v.AsNumber();
        return true;
    }
    return v.ToNumber(out);
}
inline bool UIntArgOf(const Value& v, uint32_t& out)
{
    // Only the unsigned kind takes the short way. A signed integer goes through ToUInt32, which
    // turns -1 into 4294967295.
    if (v.GetKind() == Value::kUInt)
    {
        out = v.AsUInt();
        return true;
    }
    return v.ToUInt32(out);
}

// ---- accessors of the filters of types 0-5

template <class T>
void GetBlurX(const ThunkInfo&, VM&, const Value& self, Value& result, unsigned, const Value*)
{
    // For a receiver of the wrong class the result is left as the caller passed it in. The other
    // getters that write to result directly do the same.
    if (Render::ParamsFilter* f = ParamsOf<T>(self)) result.SetNumber(TwipsToPixels(f->Params.BlurX));
}
template <class T>
void SetBlurX(const ThunkInfo&, VM&, const Value& self, Value&, unsigned, const Value* argv)
{
    double v = 0;
    // The receiver is tested before the argument converts, so a wrong one causes no conversion and
    // no side effects.
    if (Render::ParamsFilter* f = ParamsOf<T>(self); f && NumberArgOf(argv[0], v))
        f->Params.BlurX = BlurToTwips(v);
}
template <class T>
void GetBlurY(const ThunkInfo&, VM&, const Value& self, Value& result, unsigned, const Value*)
{
    if (Render::ParamsFilter* f = ParamsOf<T>(self)) result.SetNumber(TwipsToPixels(f->Params.BlurY));
}
template <class T>
void SetBlurY(const ThunkInfo&, VM&, const Value& self, Value&, unsigned, const Value* argv)
{
    double v = 0;
    if (Render::ParamsFilter* f = ParamsOf<T>(self); f && NumberArgOf(argv[0], v))
        f->Params.BlurY = BlurToTwips(v);
}
template <class T>
void GetQuality(const ThunkInfo&, VM&, const Value& self, Value& result, unsigned, const Value*)
{
    // Reads the stored pass count, so script sees the number QualityToPasses made and not
    // necessarily the one it assigned.
    if (Render::ParamsFilter* f = ParamsOf<T>(self)) result.SetInt(int32_t(f->Params.Passes));
}
// Passes on the full 32-bit number, whereas the BlurFilter constructor first cuts it to 16 bits:
// 65536 arrives as 65536 here and as 0 there.
template <class T>
void SetQuality(const ThunkInfo&, VM&, const Value& self, Value&, unsigned, const Value* argv)
{
    int32_t v = 0;
    if (Render::ParamsFilter* f = ParamsOf<T>(self); f && argv[0].ToInt32(v))
        f->Params.Passes = QualityToPasses(v);
}
template <class T>
void GetStrength(const ThunkInfo&, VM&, const Value& self, Value& result, unsigned, const Value*)
{
    if (Render::ParamsFilter* f = ParamsOf<T>(self)) result.SetNumber(double(f->Params.Strength));
}
template <class T>
void SetStrength(const ThunkInfo&, VM&, const Value& self, Value&, unsigned, const Value* argv)
{
    double v = 0;
    // Narrowed to float, so a strength of 0.1 reads back as 0.10000000149011612.
    if (Render::ParamsFilter* f = ParamsOf<T>(self); f && NumberArgOf(argv[0], v))
        f->Params.Strength = float(v);
}
template <class T>
void GetDistance(const ThunkInfo&, VM&, const Value& self, Value& result, unsigned, const Value*)
{
    // Distance lies on the filter itself and not in Params; the setter goes through SetDistance
    // instead of writing the field.
    if (Render::ParamsFilter* f = ParamsOf<T>(self)) result.SetNumber(TwipsToPixels(f->Distance));
}
template <class T>
void SetDistanceThunk(const ThunkInfo&, VM&, const Value& self, Value&, unsigned, const Value* argv)
{
    double v = 0;
    if (Render::ParamsFilter* f = ParamsOf<T>(self); f && NumberArgOf(argv[0], v)) SetDistance(*f, v);
}
// Bevel: true for the classes whose renderer angle is turned by 180 degrees.
template <class T, bool Bevel>
void GetAngleThunk(const ThunkInfo&, VM&, const Value& self, Value& result, unsigned, const Value*)
{
    // Bevel is fixed at compile time. The getter and the setter of a class must be instantiated
    // with the same value, or an angle would read back turned by half a circle.
    if (Render::ParamsFilter* f = ParamsOf<T>(self))
        result.SetNumber(Bevel ? GetBevelAngle(*f) : GetAngle(*f));
}
template <class T, bool Bevel>
void SetAngleThunk(const ThunkInfo&, VM&, const Value& self, Value&, unsigned, const Value* argv)
{
    double v = 0;
    if (Render::ParamsFilter* f = ParamsOf<T>(self); f && NumberArgOf(argv[0], v))
        Bevel ? SetBevelAngle(*f, v) : SetAngle(*f, v);
}
// Index picks the entry of Params.Colors at compile time. Colour and alpha share that entry, so
// the two properties of one colour need the same Index.
template <class T, int Index>
void GetColor(const ThunkInfo&, VM&, const Value& self, Value& result, unsigned, const Value*)
{
    if (Render::ParamsFilter* f = ParamsOf<T>(self)) result.SetUInt32(GetRGB(f->Params.Colors[Index]));
}
template <class T, int Index>
void SetColor(const ThunkInfo&, VM&, const Value& self, Value&, unsigned, const Value* argv)
{
    uint32_t v = 0;
    if (Render::ParamsFilter* f = ParamsOf<T>(self); f && UIntArgOf(argv[0], v))
        SetRGB(f->Params.Colors[Index], v);
}
template <class T, int Index>
void GetAlphaThunk(const ThunkInfo&, VM&, const Value& self, Value& result, unsigned, const Value*)
{
    if (Render::ParamsFilter* f = ParamsOf<T>(self)) result.SetNumber(GetAlpha(f->Params.Colors[Index]));
}
// Writes into the same entry as SetColor through its own helper, since script treats alpha as a
// separate property.
template <class T, int Index>
void SetAlphaThunk(const ThunkInfo&, VM&, const Value& self, Value&, unsigned, const Value* argv)
{
    double v = 0;
    if (Render::ParamsFilter* f = ParamsOf<T>(self); f && NumberArgOf(argv[0], v))
        SetAlpha(f->Params.Colors[Index], v);
}
template <class T, uint32_t Flag>
void GetFlagThunk(const ThunkInfo&, VM&, const Value& self, Value& result, unsigned, const Value*)
{
    if (Render::ParamsFilter* f = ParamsOf<T>(self)) result.SetBool(GetFlag(*f, Flag));
}
template <class T, uint32_t Flag>
void SetFlagThunk(const ThunkInfo&, VM&, const Value& self, Value&, unsigned, const Value* argv)
{
    // Needs no success test, as the conversion to Boolean cannot fail.
    if (Render::ParamsFilter* f = ParamsOf<T>(self)) SetFlag(*f, Flag, argv[0].ToBoolean());
}
template <class T>
void GetType(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<ASString> r(vm, result);
    if (Render::ParamsFilter* f = ParamsOf<T>(self))
        r.Set(vm.GetStringManager().CreateConstString(GetTypeText(*f)));
}
// The receiver is checked before the text is made, and a conversion that raises leaves the type
// unchanged.
template <class T>
void SetType(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned, const Value* argv)
{
    Render::ParamsFilter* f = ParamsOf<T>(self);
    if (!f) return;
    ASString text = vm.GetStringManager().CreateEmptyString();
    if (argv[0].ToString(text)) SetTypeText(*f, text);
}

// ---- descriptor pieces

using FilterParams = Render::FilterParams;

// Slot 0 holds the result type and is null for setters; argument types start at slot 1. Getters
// and methods without arguments therefore use the one-entry lists.
inline const TypeInfo* const NumberResult[] = {&NumberType};
inline const TypeInfo* const NumberArg[] = {nullptr, &NumberType};
inline const TypeInfo* const IntResult[] = {&IntType};
inline const TypeInfo* const IntArg[] = {nullptr, &IntType};
inline const TypeInfo* const UIntResult[] = {&UIntType};
inline const TypeInfo* const UIntArg[] = {nullptr, &UIntType};
inline const TypeInfo* const BoolResult[] = {&BooleanType};
inline const TypeInfo* const BoolArg[] = {nullptr, &BooleanType};
inline const TypeInfo* const StringResult[] = {&StringType};
inline const TypeInfo* const StringArg[] = {nullptr, &StringType};
inline const TypeInfo* const ArrayResult[] = {&ArrayType};
inline const TypeInfo* const ArrayArg[] = {nullptr, &ArrayType};
// Shared by the clone methods, which all declare the base class as their result whatever filter
// they make.
inline const TypeInfo* const FilterResult[] = {&BitmapFilterType};

} // namespace Lodestone::Fx::AS3::Classes::Filters
