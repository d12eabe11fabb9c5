// What the flash.geom classes share: construction by name, the null-argument error, field texts and
// the constructors' argument reading; and the package's registry entries.
#include "fx/as3/classes/flash/geom/GeomClasses.h"
#include "fx/as3/classes/flash/geom/GeomHost.h"
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/Conversions.h"
#include "fx/as3/vm/StringManager.h"

#include <string>
#include <vector>

namespace Lodestone::Fx::AS3::Classes
{

// Creation here has three levels, each falling back to the next: MakePointLike sets the fields of
// a new Point directly, MakeLike reuses the traits of an existing instance, and Make goes through
// the machine with a class resolved earlier or looked up by name. In the other direction,
// ReadNumbers carries script arguments into native fields for the constructors.
const ClassInfo* const GeomClassTable[] = {
    &PointInfo,    &RectangleInfo, &MatrixInfo,    &ColorTransformInfo,
    &Vector3DInfo, &Matrix3DInfo,  &TransformInfo, &PerspectiveProjectionInfo,
    &Utils3DInfo,  nullptr,
};

namespace Geom
{

SPtr<Object> Make(VM& vm, const char* className, std::initializer_list<double> args)
{
    // Sixteen slots are enough for a Matrix3D given element by element; further arguments are
    // dropped silently.
    Value argv[16];
    unsigned argc = 0;
    for (double a : args)
        if (argc < 16) argv[argc++].SetNumber(a);
    SPtr<Object> made;
    // The movie's machine resolved its geometry classes when it started: no lookup by name then.
    const GeomHost* host = GeomHost::Of(vm);
    // Without a host, or when the host has no class for this name, known is null and construction
    // goes by name below.
    Class* known = host ? host->GetGeomClass(FindGeomClass(className)) : nullptr;
    const bool done =
        known
            ? vm.ConstructInstance(made, *known, argc, argv)
            : vm.ConstructBuiltinObject(made, vm.GetStringManager().CreateConstString(className), argc, argv);
    if (!done) made = nullptr;
    return made;
}

SPtr<Object> MakeLike(VM& vm, const Instance& like, const ClassInfo& info, const char* className,
                      std::initializer_list<double> args)
{
    InstanceTraits& traits = like.GetInstanceTraits();
    if (traits.GetClassInfo() != &info) return Make(vm, className, args);
    // The steps of the class's construction, without the lookup: the instance, then its native
    // constructor with the Numbers.
    Value argv[16];
    unsigned argc = 0;
    for (double a : args)
        if (argc < 16) argv[argc++].SetNumber(a);
    Value made;
    traits.MakeObject(made);
    auto* object = static_cast<Object*>(made.IsObject() ? made.GetObject() : nullptr);
    if (!object) return {};
    object->InitInstance(false);
    object->AS3Constructor(argc, argv);
    // AS3Constructor returns nothing, so a pending exception is the only sign that it failed.
    if (vm.IsException())
    {
        vm.ClearException();
        return {};
    }
    return SPtr<Object>(object);
}

void MakePointLike(VM& vm, Value& result, const instance::Point& like, double x, double y)
{
    InstanceTraits& traits = like.GetInstanceTraits();
    if (traits.GetClassInfo() == &PointInfo)
    {
        Value made;
        traits.MakeObject(made);
        if (auto* point = As<instance::Point>(made))
        {
            point->InitInstance(false);
            point->X = x;
            point->Y = y;
            result.Swap(made);
            return;
        }
    }
    result.SetObject(MakeLike(vm, like, PointInfo, "flash.geom.Point", {x, y}).GetPtr());
}

// An object of the wrong class answers false too, so callers still test the result of As.
bool IsNullArgument(VM& vm, const Value& v)
{
    if (ObjectOf(v)) return false;
    ThrowTypeError(vm, 1009);
    return true;
}

ASString FieldText(VM& vm, std::initializer_list<const char*> names, std::initializer_list<double> values)
{
    std::string text = "(";
    // The values are walked in step with the names without a check, so there must be at least as
    // many values as names.
    const double* value = values.begin();
    for (const char* name : names)
    {
        if (value != values.begin()) text += ", ";
        char number[40];
        const size_t size = NumberToString(number, sizeof(number), *value++);
        text.append(name).append("=").append(number, size);
    }
    text += ")";
    return vm.GetStringManager().CreateStringN(text.data(), text.size());
}

void ReadNumbers(unsigned argc, const Value* argv, std::initializer_list<double*> fields)
{
    unsigned i = 0;
    for (double* field : fields)
    {
        if (i >= argc) return;
        double v = 0;
        // The field is written only after a successful conversion, so a failing argument leaves
        // its default in place.
        if (!argv[i++].ToNumber(v)) return;
        *field = v;
    }
}

} // namespace Geom

} // namespace Lodestone::Fx::AS3::Classes
