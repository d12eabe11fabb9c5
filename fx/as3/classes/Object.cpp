// The Object class: the property queries every value answers, the prototype functions, and the
// construction that passes values through.
#include "fx/as3/vm/Object.h"
#include "fx/as3/classes/ClassRegistration.h"
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/Function.h"
#include "fx/as3/vm/Conversions.h"

#include <string_view>

namespace Lodestone::Fx::AS3
{

namespace
{

using namespace Classes;

// Implements what script values inherit from Object: own-property and enumerability queries,
// prototype tests, default text, and Object called or constructed. The queries check their
// receiver and arguments first, turn the name into a string, then look in the fixed public slots,
// the dynamic table, or both through HasProperty. Converting a name can fail with an exception
// pending, so each caller returns at once in that case. The tables at the middle of the file bind
// these functions to the AS3 namespace and to the prototype, and the same tables are handed to the
// rest of the machine.
bool IsNullish(const Value& v)
{
    return v.IsUndefined() || v.IsNull();
}

// The argument as a String in the public namespace's name space; false with an exception pending.
bool NameText(VM& vm, const Value& arg, ASString& name)
{
    name = vm.GetStringManager().CreateEmptyString();
    return arg.ToString(name);
}

// Looks only at slots declared by the traits in the public namespace; dynamic properties are not
// seen. The slot pointer is written only when the name is found.
bool HasFixedPublic(VM& vm, Traits& traits, const ASString& name, SlotInfo** slot = nullptr)
{
    const int64_t index = traits.GetSlots().FindSlotIndex(name.GetNode(), vm.GetPublicNamespace());
    if (index < 0) return false;
    if (slot) *slot = &traits.GetSlotInfo(index);
    return true;
}

// Gives texts such as [class Foo] or [object Foo]. ObjectOf is tested first so that a primitive
// receiver always takes the object form.
void ToStringThunk(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<ASString> r(vm, result);
    // A class object reads as its class, also through toLocaleString and Object.prototype.toString.call.
    const bool isClass = ObjectOf(self) && vm.GetInstanceTraitsOfValue(self).IsClassTraits();
    r.Set(vm.GetStringManager().CreateConstString(isClass ? "[class " : "[object ") +
          ObjectToStringName(vm, self) + "]");
}

void ValueOfThunk(const ThunkInfo&, VM&, const Value& self, Value& result, unsigned, const Value*)
{
    result.Assign(self);
}

// Changes the flag that propertyIsEnumerable later reads. It works only on entries of the dynamic
// table: a declared slot or an absent name raises ReferenceError 1056. A missing second argument
// means true.
void SetPropertyIsEnumerableThunk(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned argc,
                                  const Value* argv)
{
    if (argc == 0) return ThrowArgumentError(vm, 1063);
    Object* object = ObjectOf(self);
    if (!object) return ThrowTypeError(vm, 1009);
    ASString name = vm.GetStringManager().CreateEmptyString();
    if (!NameText(vm, argv[0], name)) return;
    const bool enumerable = argc > 1 ? argv[1].ToBoolean() : true;
    DynAttrHash& table = object->GetDynamicTable();
    // Looked up after the name conversion, because that can run script which changes the table,
    // and an index found earlier could then be stale.
    const int64_t entry = table.FindEntry(name.GetNode());
    if (entry < 0) return vm.ThrowReferenceError(FormatErrorText(1056, vm));
    table.SetEnumerable(uint64_t(entry), enumerable);
}

const TypeInfo* const BooleanResult[] = {&BooleanType, nullptr};

// The AS3-namespace methods (the root-class table of the machine holds the same bodies).
constinit const ThunkInfo ObjectMethods[] = {
    {Object_isPrototypeOf, BooleanResult, "isPrototypeOf", AS3, Method(1, 1), nullptr},
    {Object_hasOwnProperty, BooleanResult, "hasOwnProperty", AS3, Method(1, 1), nullptr},
    {Object_propertyIsEnumerable, BooleanResult, "propertyIsEnumerable", AS3, RestMethod(0), nullptr},
};

// Rest arguments: extra arguments are ignored, and omitted ones are not padded, so a missing name
// is told apart from an undefined one.
constinit const ThunkInfo ObjectPrototypeFunctions[] = {
    {Object_hasOwnProperty, BooleanResult, "hasOwnProperty", nullptr, RestMethod(1), nullptr},
    {Object_propertyIsEnumerable, BooleanResult, "propertyIsEnumerable", nullptr, RestMethod(0), nullptr},
    {SetPropertyIsEnumerableThunk, nullptr, "setPropertyIsEnumerable", nullptr, RestMethod(1), nullptr},
    {Object_isPrototypeOf, BooleanResult, "isPrototypeOf", nullptr, RestMethod(1), nullptr},
    {ToStringThunk, nullptr, "toString", nullptr, Method(0, 0), nullptr},
    {ToStringThunk, nullptr, "toLocaleString", nullptr, Method(0, 0), nullptr},
    {ValueOfThunk, nullptr, "valueOf", nullptr, Method(0, 0), nullptr},
};
// Both the class's prototype and GetObjectPrototypeFunctions use this one table.
constexpr Thunks ObjectPrototype = ObjectPrototypeFunctions;

// Object called or constructed: a native method becomes a function object, other values pass
// unchanged, and nothing (undefined, null) gives a new empty Object.
class ObjectClass final : public PrototypedClass<ObjectPrototype>
{
public:
    using PrototypedClass::PrototypedClass;

    void Construct(Value& result, unsigned argc, const Value* argv, bool externalCall) override
    {
        // This test has to come before the general pass-through below, which would otherwise
        // return the bare native method unchanged.
        if (argc > 0 && argv[0].GetKind() == Value::kThunk)
        {
            MakeThunkFunction(GetVM(), *argv[0].GetPayload().W0.pThunk, nullptr, result);
            return;
        }
        if (argc > 0 && !IsNullish(argv[0]))
        {
            result.Assign(argv[0]);
            return;
        }
        // Passes no arguments on, so Object(null) and Object(undefined) build the same thing as
        // Object().
        NativeClass::Construct(result, 0, nullptr, externalCall);
    }
    // Calling Object as a function does the same as constructing it; the receiver is ignored.
    void Call(const Value&, Value& result, unsigned argc, const Value* argv) override
    {
        Construct(result, argc, argv, false);
    }
};

ClassTraits* MakeObjectClass(VM& vm)
{
    return MakeNativeClass<ObjectClass>(vm, ObjectInfo, Traits::Kind_Object);
}

} // namespace

namespace Classes
{

// The null base makes this the root type, and the dynamic flag allows properties to be added at
// run time.
const TypeInfo ObjectType =
    NativeType(TypeInfo::Flag_Dynamic, "Object", "", nullptr, sizeof(Instance), {}, {}, ObjectMethods);
const ClassInfo ObjectInfo = NativeInfo(ObjectType, MakeObjectClass, {}, {}, ObjectMethods);

Thunks GetObjectPrototypeFunctions()
{
    return ObjectPrototype;
}

Thunks GetObjectMethods()
{
    return ObjectMethods;
}

} // namespace Classes

// Looks for the receiver on the argument's prototype chain, not the other way round. A null or
// undefined receiver is TypeError 1009, tested before the argument count.
void Object_isPrototypeOf(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned argc,
                          const Value* argv)
{
    if (IsNullish(self)) return ThrowTypeError(vm, 1009);
    if (argc == 0) return ThrowArgumentError(vm, 1063);
    ThunkResult<bool> r(vm, result);
    Object* me = ObjectOf(self);
    // A primitive receiver has no identity to find on a chain, and an empty argument has no chain,
    // so neither reaches the search.
    if (!me || IsNullish(argv[0])) return;
    r.Set(IsOnPrototypeChain(vm, argv[0], *me));
}

// An object receiver answers through its own HasProperty, which covers fixed and dynamic
// properties; a primitive has only the fixed public slots of its traits.
void Object_hasOwnProperty(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned argc,
                           const Value* argv)
{
    if (IsNullish(self)) return ThrowTypeError(vm, 1009);
    if (argc == 0) return ThrowArgumentError(vm, 1063);
    ThunkResult<bool> r(vm, result);
    if (Object* object = ObjectOf(self))
    {
        // A QName carries its own namespace, so it goes into the Multiname as it is; turning it
        // into text would reduce it to a public name.
        if (argv[0].IsQNameObject())
        {
            r.Set(object->HasProperty(Multiname(&vm.GetPublicNamespace(), argv[0]), false));
            return;
        }
        // The name as a run-time string: a proxy's hasProperty receives that text.
        ASString name = vm.GetStringManager().CreateEmptyString();
        if (!NameText(vm, argv[0], name)) return;
        Multiname mn(&vm.GetPublicNamespace(), Value::ConstructString(name));
        mn.SetKind(mn.GetKind() | Multiname::Flag_RTName);
        r.Set(object->HasProperty(mn, false));
        return;
    }
    ASString name = vm.GetStringManager().CreateEmptyString();
    if (!NameText(vm, argv[0], name)) return;
    r.Set(HasFixedPublic(vm, vm.GetInstanceTraitsOfValue(self), name));
}

// Checks in order: array elements, then declared slots, then the dynamic table. The first one that
// applies decides, so a declared slot hides a dynamic entry of the same name. Unlike
// hasOwnProperty, a null or undefined receiver raises no error here.
void Object_propertyIsEnumerable(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned argc,
                                 const Value* argv)
{
    if (argc == 0) return ThrowArgumentError(vm, 1063);
    ThunkResult<bool> r(vm, result);
    const Value& arg = argv[0];
    if (Object* object = ObjectOf(self))
    {
        Traits& traits = object->GetTraits();
        // The Array class object is excluded, since it holds no elements itself. Strings count as
        // elements only when they parse as an index; a name such as length goes on to the slot
        // lookup below.
        if (traits.GetBuiltinKind() == Traits::Kind_Array && !traits.IsClassTraits())
        {
            // An index is enumerable when the array holds an element there.
            const Value::Kind k = arg.GetKind();
            uint32_t index;
            if (k == Value::kInt || k == Value::kUInt || k == Value::kNumber ||
                (arg.IsString() && !arg.IsNull() && ParseArrayIndexString(arg.GetStringNode(), index)))
            {
                r.Set(object->HasProperty(Multiname(&vm.GetPublicNamespace(), arg), false));
                return;
            }
        }
        ASString name = vm.GetStringManager().CreateEmptyString();
        if (!NameText(vm, arg, name)) return;
        SlotInfo* slot = nullptr;
        if (HasFixedPublic(vm, traits, name, &slot))
        {
            // Methods and accessors are not enumerated; data slots are.
            r.Set(!slot->IsCode());
            return;
        }
        const DynAttrHash& table = object->GetDynamicTable();
        const int64_t entry = table.FindEntry(name.GetNode());
        // An absent name is not enumerable, and a present one is unless its DontEnum attribute is
        // set.
        r.Set(entry >= 0 && !(table.GetKey(uint64_t(entry)).Attributes & DynAttrHash::Attr_DontEnum));
        return;
    }
    // A namespace value is not handled as an object above, so its two enumerable names are matched
    // by text.
    if (self.GetKind() == Value::kNamespace && arg.IsString() && !arg.IsNull())
    {
        const std::string_view text(arg.AsString().ToCStr(), arg.AsString().GetSize());
        r.Set(text == "prefix" || text == "uri");
    }
}

} // namespace Lodestone::Fx::AS3
