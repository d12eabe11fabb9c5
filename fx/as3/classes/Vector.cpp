// The vector classes: the generic Vector class with its type application, the instances' property
// protocol, the class objects' conversion call and the per-element-class Vector.<T> classes.
#include "fx/as3/classes/Vector.h"

#include "fx/as3/classes/Array.h"
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/NativeSupport.h"
#include "fx/as3/vm/AppDomain.h"
#include "fx/as3/vm/Namespace.h"
#include "fx/as3/vm/TopLevel.h"
#include "fx/as3/vm/VMAbcFile.h"

#include <type_traits>
#include <typeinfo>

namespace Lodestone::Fx::AS3
{

namespace
{

// Whether a property name stands for an element index, and which.
bool VectorIndexName(const Multiname& mn, uint32_t& index)
{
    return GetIndexName(mn, index, IndexNames::Vector);
}

// Maps a storage type to the builtin kind that AsVector compares against. Value, like any type
// without a branch, falls through to Kind_Vector, which the generic class uses as well, so that
// kind alone does not prove an instance has a store.
template <class T>
constexpr int32_t KindOf()
{
    if constexpr (std::is_same_v<T, int32_t>)
        return Traits::Kind_VectorInt;
    else if constexpr (std::is_same_v<T, uint32_t>)
        return Traits::Kind_VectorUInt;
    else if constexpr (std::is_same_v<T, double>)
        return Traits::Kind_VectorDouble;
    else if constexpr (std::is_same_v<T, ASStringNode*>)
        return Traits::Kind_VectorString;
    else
        return Traits::Kind_Vector;
}

} // namespace

namespace instance
{

// The store's elements are reported next to the object's own references; without the second call
// the collector would not see what the vector holds.
template <class T>
void TypedVector<T>::ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor)
{
    Instance::ForEachChild_GC(collector, visitor);
    Store.ForEachChild_GC(collector, visitor);
}

// An index name goes straight to the store together with the element class for the conversion, and
// never reaches the ordinary property lookup.
template <class T>
bool TypedVector<T>::SetProperty(const Multiname& mn, const Value& value)
{
    uint32_t index;
    if (VectorIndexName(mn, index)) return Store.SetAt(index, value, GetElementClass());
    if constexpr (std::is_same_v<T, Value>)
    {
        // Vector.<T> takes no dynamic properties: only its fixed members are stored to.
        VM& vm = GetVM();
        // Only whether the lookup succeeds matters here; the slot is an output the call demands,
        // and the base class finds the member again when it stores.
        int64_t slot = -1;
        if (!vm.FindFixedProperty(GetTraits(), mn, slot, this))
        {
            vm.ThrowReferenceError(FormatErrorText(1056, vm));
            return false;
        }
    }
    return Instance::SetProperty(mn, value);
}

// An index past the end is answered by the store too; it does not fall back to a property or
// prototype lookup.
template <class T>
bool TypedVector<T>::GetProperty(const Multiname& mn, Value& result)
{
    uint32_t index;
    if (VectorIndexName(mn, index)) return Store.GetValueAt(int64_t(index), result);
    return Instance::GetProperty(mn, result);
}

template <class T>
bool TypedVector<T>::GetIndexedValue(Value& result, uint32_t index)
{
    return Store.GetValueAt(int64_t(index), result);
}

// For index names the length alone decides, whatever checkPrototypes says: with length 3, index 2
// is present and index 3 is not.
template <class T>
bool TypedVector<T>::HasProperty(const Multiname& mn, bool checkPrototypes)
{
    uint32_t index;
    if (VectorIndexName(mn, index)) return index < Store.GetLength();
    return Instance::HasProperty(mn, checkPrototypes);
}

template <class T>
bool TypedVector<T>::DeleteProperty(const Multiname& mn)
{
    uint32_t index;
    // Elements are not properties that can go: the vector keeps them and its length, and the
    // delete answers true, as for any name the vector does not hold.
    if (VectorIndexName(mn, index)) return true;
    // When the base refuses, the answer is still true if no exception is pending and the object
    // itself lacks the name. False therefore means a pending exception or a property that exists
    // and stays. Inherited names do not count as held, hence the false argument.
    return Instance::DeleteProperty(mn) || (!GetVM().IsException() && !Instance::HasProperty(mn, false));
}

template <class T>
PropRef TypedVector<T>::FindDynamicSlot(const Multiname& mn)
{
    uint32_t index;
    if (!VectorIndexName(mn, index)) return Instance::FindDynamicSlot(mn);
    // Read and written through the vector by index: a pointer into the store would dangle once it
    // grows.
    PropRef ref;
    // The reference names the vector and the index instead of an address. At or past the end it
    // stays as default constructed.
    if (index < Store.GetLength()) ref.SetElement(index, Value::ConstructObject(this));
    return ref;
}

// Both arguments are optional: length, then the fixed flag. If the length does not convert or the
// resize fails, the flag is left alone.
template <class T>
void TypedVector<T>::AS3Constructor(unsigned argc, const Value* argv)
{
    if (argc == 0) return;
    uint32_t length;
    if (!argv[0].ToUInt32(length) || !Store.Resize(length)) return;
    // After the resize: a new fixed vector holds its new elements.
    if (argc >= 2) Store.SetFixed(argv[1].ToBoolean());
}

// Cursor i stands for index i - 1; dynamic properties are not enumerated.
template <class T>
uint64_t TypedVector<T>::GetNextDynPropIndex(uint64_t index)
{
    // Zero both starts and ends the walk. With length 3 the cursors run 0, 1, 2, 3, 0. The length
    // is read at each step, so a vector that shrinks during a loop ends it early.
    if (index == 0) return Store.GetLength() > 0 ? 1 : 0;
    return index < Store.GetLength() ? index + 1 : 0;
}

// Cursor 1 gives the name 0. The name is a number, not a string, and is not checked against the
// length; only cursor 0 gives undefined.
template <class T>
void TypedVector<T>::GetNextPropertyName(Value& result, uint64_t index)
{
    if (index > 0)
        result.SetUInt32(uint32_t(index - 1));
    else
        result.Assign(Value::GetUndefined());
}

template <class T>
void TypedVector<T>::GetNextPropertyValue(Value& result, uint64_t index)
{
    // The length is checked again because the vector may have shrunk since the cursor was handed
    // out; such a cursor reads as undefined.
    if (index > 0 && index - 1 < Store.GetLength())
        Store.GetValue(index - 1, result);
    else
        result.Assign(Value::GetUndefined());
}

// The class that SetProperty and AppendFrom convert elements to. Four storage types have a fixed
// core class; for Value it differs from one Vector.<T> to the next and comes from the instance's
// traits.
template <class T>
const ClassTraits* TypedVector<T>::GetElementClass() const
{
    VM& vm = GetVM();
    if constexpr (std::is_same_v<T, int32_t>)
        return vm.GetClassTraits(VM::Core_int);
    else if constexpr (std::is_same_v<T, uint32_t>)
        return vm.GetClassTraits(VM::Core_uint);
    else if constexpr (std::is_same_v<T, double>)
        return vm.GetClassTraits(VM::Core_Number);
    else if constexpr (std::is_same_v<T, ASStringNode*>)
        return vm.GetClassTraits(VM::Core_String);
    else
        return GetElementTraits();
}

// The cast relies on VectorTraits<Value> being the traits that create these instances, in
// MakeInstance. The element is there only once SetElement has run.
template <class T>
ClassTraits* TypedVector<T>::GetElementTraits() const requires std::is_same_v<T, Value>
{
    return static_cast<const Classes::VectorTraits<Value>&>(GetInstanceTraits()).GetElement();
}

// The member templates are defined in this source file, so other files can link only against the
// types listed here. A further storage type also needs its branch in KindOf and GetElementClass,
// or it would pass for a Value vector.
template class TypedVector<int32_t>;
template class TypedVector<uint32_t>;
template class TypedVector<double>;
template class TypedVector<ASStringNode*>;
template class TypedVector<Value>;

} // namespace instance

namespace Classes
{

// Gives back the reference SetElement took; the name is null if SetElement was never called.
template <class T>
VectorTraits<T>::~VectorTraits()
{
    if (pName) pName->Release();
}

template <class T>
void VectorTraits<T>::ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor)
{
    InstanceTraits::ForEachChild_GC(collector, visitor);
    pElement.Visit(collector, visitor);
}

// Every Vector.<T> class is built from the same VectorObjectInfo, so the name set for its element
// is what tells them apart; without one the base's name serves.
template <class T>
ASString VectorTraits<T>::GetName() const
{
    return pName ? ASString(pName) : InstanceTraits::GetName();
}

// A failed allocation shows only as a null result. Callers have to test for it, as
// VectorClass::Call does through AsVector.
template <class T>
void VectorTraits<T>::MakeInstance(Value& result, InstanceTraits& traits)
{
    if (auto* made = PlaceInstance<instance::TypedVector<T>>(traits))
        result.AdoptObject(made);
    else
        result.SetNull();
}

template <class T>
void VectorTraits<T>::SetElement(ClassTraits& element, const ASString& name)
{
    pElement = &element;
    ASStringNode* node = name.GetNode();
    // The new node is referenced before the old one is released, so setting the same name again
    // cannot free it in between.
    node->AddRef();
    if (pName) pName->Release();
    pName = node;
}

// Answers only for the exact storage type: a vector of int32_t gives null when asked for as
// double. Values that are no objects give null too.
template <class T>
instance::TypedVector<T>* AsVector(const Value& v)
{
    Object* object = ObjectOf(v);
    if (!object) return nullptr;
    const Traits& traits = object->GetTraits();
    // Class objects are ruled out first because the builders give a vector class and its instances
    // the same kind.
    if (traits.IsClassTraits() || traits.GetBuiltinKind() != KindOf<T>()) return nullptr;
    // The kind alone does not tell the layout: plain instances of the generic class share it. The
    // traits class is final, so its exact type answers (cheaper than a cast search).
    if (typeid(traits) != typeid(VectorTraits<T>)) return nullptr;
    return static_cast<instance::TypedVector<T>*>(object);
}

// At most one of the tests can match, so their order does not affect the answer. The pointer leads
// into the vector object itself and is good only while that object lives.
VectorAccess* AsAnyVector(const Value& v)
{
    if (auto* a = AsVector<int32_t>(v)) return &a->GetStore();
    if (auto* a = AsVector<uint32_t>(v)) return &a->GetStore();
    if (auto* a = AsVector<double>(v)) return &a->GetStore();
    if (auto* a = AsVector<ASStringNode*>(v)) return &a->GetStore();
    if (auto* a = AsVector<Value>(v)) return &a->GetStore();
    return nullptr;
}

template instance::TypedVector<int32_t>* AsVector<int32_t>(const Value&);
template instance::TypedVector<uint32_t>* AsVector<uint32_t>(const Value&);
template instance::TypedVector<double>* AsVector<double>(const Value&);
template instance::TypedVector<ASStringNode*>* AsVector<ASStringNode*>(const Value&);
template instance::TypedVector<Value>* AsVector<Value>(const Value&);

namespace
{

// Fills a new vector from an Array or another vector, each element converted; false (an error
// may be pending) for any other source or a refused element.
template <class T>
bool AppendFrom(instance::TypedVector<T>& vector, const Value& source)
{
    using Rules = VectorElement<T>;
    VM& vm = vector.GetVM();
    VectorBase<T>& store = vector.GetStore();
    const ClassTraits* element = vector.GetElementClass();
    Object* object = ObjectOf(source);
    // Returns false without raising anything; VectorClass::Call turns such a silent refusal into
    // TypeError 1034.
    if (!object || object->GetTraits().IsClassTraits()) return false;
    auto append = [&](const Value& e)
    {
        // The element is converted into a local first and appended only if that worked, so a
        // refused element adds nothing. Those appended before it remain in the vector.
        typename Rules::Held held = Rules::Blank(vm);
        return store.CoerceElement(element, e, held) && store.Append(Rules::Raw(held));
    };
    if (instance::Array* array = AsArray(source))
    {
        // This first reading is the upper limit: elements that script adds to the Array during the
        // conversions are not copied. If 5 elements shrink to 3 on the way, the loop stops at i =
        // 3.
        const uint64_t length = array->GetStorage().GetLength();
        if (!store.CheckFixed() || !store.Reserve(store.GetLength() + length)) return false;
        // The length is read again: a conversion may run script that changes the Array.
        for (uint64_t i = 0; i < length && i < array->GetStorage().GetLength(); ++i)
            if (!append(HoldValue(array->GetStorage().At(i)))) return false;
        return true;
    }
    if (VectorAccess* from = AsAnyVector(source))
    {
        if (!store.Reserve(store.GetLength() + from->GetSize())) return false;
        // The size is read anew each round, which keeps i in range for the unchecked read even if
        // a conversion changes the source.
        for (uint64_t i = 0; i < from->GetSize(); ++i)
        {
            Value e;
            from->GetValueUnsafe(i, e);
            if (!append(e)) return false;
        }
        return true;
    }
    return false;
}

// The class object of an element class: Vector.<T>(value) converts, new constructs.
template <class T>
class VectorClass final : public NativeClass
{
public:
    explicit VectorClass(ClassTraits& traits) : NativeClass(traits) {}

    // Undefined, null and an instance of this very class come back as they are, not copied.
    // Anything else is converted into a new vector, which reaches result only when every element
    // was accepted.
    void Call(const Value&, Value& result, unsigned argc, const Value* argv) override
    {
        VM& vm = GetVM();
        if (argc != 1)
        {
            vm.ThrowRangeError(FormatErrorText(1112, vm));
            return;
        }
        const Value& source = argv[0];
        if (source.IsUndefined() || source.IsNull())
        {
            result.Assign(source);
            return;
        }
        InstanceTraits& it = GetClassTraits().GetInstanceTraits();
        // Compares traits by address, which works because a domain keeps one class per element
        // type; see MakeObjectVectorClassTraits.
        if (Object* object = ObjectOf(source); object && &object->GetTraits() == &it)
        {
            result.Assign(source);
            return;
        }
        Value made;
        it.MakeObject(made);
        auto* vector = AsVector<T>(made);
        if (!vector)
        {
            ThrowMemoryError(vm);
            return;
        }
        // Holds the source for the whole fill, since converting elements may run script that drops
        // other references to it.
        const Value held = HoldValue(source);
        if (!AppendFrom(*vector, held))
        {
            // An exception raised by an element's conversion is kept; 1034 is raised only when
            // AppendFrom failed without one.
            if (!vm.IsException()) ThrowTypeError(vm, 1034);
            return;
        }
        result.Swap(made);
    }

    void InitPrototype(Object& prototype) override
    {
        // The parent fills the prototype first, so this class's methods and its constructor
        // property are the last written.
        if (Class* parent = GetParentClass()) parent->InitPrototype(prototype);
        AddMethodsToPrototype(prototype);
        AddConstructorProperty(prototype, *this);
    }
};

} // namespace

// The kind passed in has to equal KindOf<T>(), or AsVector would reject every instance of the
// class. Class object and instances share it.
template <class T>
ClassTraits* MakeTypedVectorClass(VM& vm, const ClassInfo& info, int32_t kind)
{
    NativeClassKinds kinds;
    kinds.ClassKind = kind;
    kinds.InstanceKind = kind;
    kinds.ArrayLike = true;
    return BuildNativeClass<ClassTraits, VectorTraits<T>, VectorClass<T>>(vm, info, kinds);
}

// Value is absent because those classes are built one per element class in
// MakeObjectVectorClassTraits.
template ClassTraits* MakeTypedVectorClass<int32_t>(VM&, const ClassInfo&, int32_t);
template ClassTraits* MakeTypedVectorClass<uint32_t>(VM&, const ClassInfo&, int32_t);
template ClassTraits* MakeTypedVectorClass<double>(VM&, const ClassInfo&, int32_t);
template ClassTraits* MakeTypedVectorClass<ASStringNode*>(VM&, const ClassInfo&, int32_t);

template class VectorTraits<int32_t>;
template class VectorTraits<uint32_t>;
template class VectorTraits<double>;
template class VectorTraits<ASStringNode*>;
template class VectorTraits<Value>;

namespace
{

ClassTraits* MakeVector(VM& vm)
{
    return MakeNativeClass<class_::Vector>(vm, VectorInfo, Traits::Kind_Vector);
}

} // namespace

// The size is that of a plain Instance: the generic class has no element store, which is why
// AsVector checks the exact traits type before it casts.
const TypeInfo VectorType = NativeType(TypeInfo::Flag_Dynamic | TypeInfo::Flag_Final, "Vector", "__AS3__.vec",
                                       &ObjectType, sizeof(Instance));
const ClassInfo VectorInfo = NativeInfo(VectorType, MakeVector);

// Serves every Vector.<T> class; the machine builds those itself (no factory).
const TypeInfo VectorObjectType =
    NativeType(TypeInfo::Flag_Dynamic | TypeInfo::Flag_Final, "Vector$object", "__AS3__.vec", &ObjectType,
               sizeof(instance::TypedVector<Value>), {}, {}, VectorObjectMethods);
const ClassInfo VectorObjectInfo = NativeInfo(VectorObjectType, nullptr, {}, {}, VectorObjectMethods);

} // namespace Classes

// ---- type application

ClassTraits* class_::Vector::MakeObjectVectorClassTraits(ClassTraits& element)
{
    VM& vm = GetVM();
    // The name doubles as the lookup key in the domain. It uses the element's qualified name, so
    // classes with equal short names in different packages get separate vector classes.
    const ASString name =
        vm.GetStringManager().CreateConstString("Vector$") + element.GetQualifiedName(false);
    // The class lives in T's domain and as long as T's file; built-in T: the system domain.
    GcObject* fileObject = element.GetVMAbcFile();
    // The class traits may have no file while the instance traits do, so both are asked before T
    // counts as built-in.
    if (!fileObject && element.HasInstanceTraits()) fileObject = element.GetInstanceTraits().GetVMAbcFile();
    auto* file = static_cast<VMAbcFile*>(fileObject);
    VMAppDomain& domain = file ? file->GetAppDomain() : *vm.GetSystemAppDomain();
    Namespace& ns = vm.GetVectorNamespace();
    // Applying the same T again gives the same class, so type identity holds across calls.
    if (ClassTraits* found = domain.GetClassTraitsByQName(name, ns)) return found;

    NativeClassKinds kinds;
    kinds.ClassKind = Traits::Kind_Vector;
    kinds.InstanceKind = Traits::Kind_Vector;
    kinds.ArrayLike = true;
    ClassTraits* made =
        BuildNativeClass<ClassTraits, Classes::VectorTraits<Value>, Classes::VectorClass<Value>>(
            vm, Classes::VectorObjectInfo, kinds);
    if (!made)
    {
        if (!vm.IsException()) Classes::ThrowMemoryError(vm);
        return nullptr;
    }
    // Done before the class is entered in the domain, so nobody can find it there without its
    // element class and name.
    static_cast<Classes::VectorTraits<Value>&>(made->GetInstanceTraits()).SetElement(element, name);
    if (file) file->KeepCodeObject(made);
    const bool entered = domain.AddClassTraits(name, ns, *made);
    // Drops the reference from building. From here the class lives by the holds of its file and
    // domain, so made may be used only if it was entered.
    made->Release();
    if (!entered)
    {
        // Nothing else may hold it: a file's hold alone would keep an unreachable class.
        Classes::ThrowMemoryError(vm);
        return nullptr;
    }
    return made;
}

// The generic class cannot be constructed; a type has to be applied first, and every attempt ends
// in TypeError 1007.
void class_::Vector::Construct(Value&, unsigned, const Value*, bool)
{
    GetVM().ThrowTypeError(FormatErrorText(1007, GetVM()));
}

// Turns the one type argument into a class object. Undefined or null selects the Object class's
// traits, a class object its own; other values, plain instances included, raise TypeError 1107.
void class_::Vector::ApplyTypeArgs(Value& result, unsigned argc, const Value* argv)
{
    VM& vm = GetVM();
    if (argc != 1)
    {
        vm.ThrowTypeError(FormatErrorText(1128, vm));
        return;
    }
    const Value& argument = argv[0];
    ClassTraits* element = nullptr;
    if (argument.IsUndefined() || argument.IsNull())
        element = &vm.GetClassTraitsObject();
    else if (Object* object = Classes::ObjectOf(argument); object && object->GetTraits().IsClassTraits())
        element = &static_cast<Class*>(object)->GetClassTraits();
    else
    {
        vm.ThrowTypeError(FormatErrorText(1107, vm));
        return;
    }
    ClassTraits* applied = vm.GetVectorClassTraits(element);
    if (!applied)
    {
        // Makes sure that a failure leaves an exception pending, without replacing one already
        // raised.
        if (!vm.IsException()) Classes::ThrowMemoryError(vm);
        return;
    }
    if (Class* c = applied->GetClass()) result.SetObject(c);
}

} // namespace Lodestone::Fx::AS3
