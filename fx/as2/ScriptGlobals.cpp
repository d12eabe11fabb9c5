/*
 * Sets up the built-in script classes on first use and creates script objects from their
 * constructors. The global object first holds each class that has a row as a mere function name;
 * GetBuiltinClass finds the row, runs SetUpClass and keeps the constructor in Constructors, while
 * the prototype goes to Prototypes. Setting up one class can pull in its parent, Object and
 * Function, and the InSetUp flags stop a class from re-entering its own set-up. CreateObject links
 * a new instance to its prototype and then runs the constructor on it. FindClassName goes the
 * other way, from an object to a name in the global object.
 */
#include "fx/as2/ScriptGlobals.h"

#include "fx/as2/ArrayClass.h"
#include "fx/as2/ArrayObject.h"
#include "fx/as2/AsBroadcasterClass.h"
#include "fx/as2/BaseClasses.h"
#include "fx/as2/BitmapDataObject.h"
#include "fx/as2/CallRecord.h"
#include "fx/as2/ColorObjects.h"
#include "fx/as2/DateObject.h"
#include "fx/as2/Environment.h"
#include "fx/as2/ExternalInterfaceObject.h"
#include "fx/as2/FilterObjects.h"
#include "fx/as2/GeometryObjects.h"
#include "fx/as2/GlobalFunctions.h"
#include "fx/as2/IMEObject.h"
#include "fx/as2/KeyObject.h"
#include "fx/as2/LoadVarsClass.h"
#include "fx/as2/MathObject.h"
#include "fx/as2/MouseObject.h"
#include "fx/as2/MovieClipLoader.h"
#include "fx/as2/MovieClipObject.h"
#include "fx/as2/Object.h"
#include "fx/as2/SelectionObject.h"
#include "fx/as2/SharedObject.h"
#include "fx/as2/SoundObject.h"
#include "fx/as2/StringObject.h"
#include "fx/as2/StyleSheetObject.h"
#include "fx/as2/TextFieldClass.h"
#include "fx/as2/TextFormatObject.h"
#include "fx/as2/TextSnapshotObject.h"
#include "fx/as2/XMLNodeObject.h"
#include "fx/as2/XMLObject.h"
#include "fx/core/MovieImpl.h"

namespace Lodestone::Fx::AS2
{

namespace
{
// For bookkeeping members that script should neither enumerate nor delete.
constexpr uint8_t HiddenFixed = Member::Flag_DontEnum | Member::Flag_DontDelete;

Object* NewPlainObject(ScriptEnvironment* env)
{
    RefCountCollector* collector = env->GetGlobals()->GetCollector();
    return collector ? new Object(collector) : nullptr;
}

// The constructors of these rows do their work in CreateObject (and in the class issues).
void NoConstructorWork(CallRecord&) {}

// Object and Function; the class issues add their rows with AddClassRow.
constexpr ClassRow BuiltinRows[] = {
    {Builtin_Object, NoConstructorWork, NewPlainObject, nullptr, ObjectMethods, nullptr},
    {Builtin_Function, NoConstructorWork, NewPlainObject, nullptr, FunctionMethods, nullptr},
};

// The classes with rows of their own files.
const ClassRow* const ClassFileRows[] = {
    &StringClassRow, &DateClassRow,  &XMLClassRow,       &XMLNodeClassRow,      &MovieClipLoaderClassRow,
    &MatrixClassRow, &PointClassRow, &RectangleClassRow, &SharedObjectClassRow,
    &DropShadowFilterClassRow, &GlowFilterClassRow, &BlurFilterClassRow, &BevelFilterClassRow,
    &ColorMatrixFilterClassRow, &BitmapDataClassRow, &MovieClipClassRow, &TextSnapshotClassRow,
    &TextFormatClassRow, &StyleSheetClassRow,
    &SelectionClassRow, &IMEClassRow,
    &SoundClassRow,
    &LoadVarsClassRow,
    &ArrayClassRow, &AsBroadcasterClassRow,
    &MathClassRow,
    &KeyClassRow, &MouseClassRow, &ExternalInterfaceClassRow,
    &NumberClassRow, &BooleanClassRow,
    &ColorTransformClassRow, &ColorClassRow,
    &TextFieldClassRow,
};

// Both ends belong to the range. AddedRows, Constructors and InSetUp are indexed by class id, so
// ids that come from callers are checked here first.
bool IsValidClassId(unsigned classId)
{
    return classId >= Builtin_FirstClass && classId <= Builtin_LastClass;
}
} // namespace

ScriptGlobals::ScriptGlobals(ASStringManager* strings, RefCountCollector* collector)
    : pStrings(strings), pCollector(collector), Names(reinterpret_cast<ASString*>(NameSpace))
{
    // Names points into the raw storage of NameSpace, so the strings are created here by hand and
    // have to be released by hand in the destructor.
    pStrings->CreateBuiltinStrings(Names, BuiltinTexts.data(), Builtin_Count);
    // The mark sits on the string's node, so any other string sharing that node carries it too.
    for (BuiltinName frameName : {Builtin_arguments, Builtin_super, Builtin_this})
        Names[frameName].GetNode()->ScriptFlags |= ASStringNode::ScriptFlag_FrameName;
}

ScriptGlobals::~ScriptGlobals()
{
    // Each filled slot owns the reference that GetBuiltinClass took with AddRef.
    for (ScriptFunction*& constructor : Constructors)
    {
        if (constructor) constructor->Release();
        constructor = nullptr;
    }
    if (pGlobal) pGlobal->Release();
    Prototypes.Clear();
    RegisteredClasses.Clear();
    // The names go last, because the objects released above can have members keyed by them.
    pStrings->ReleaseStrings(Names, Builtin_Count);
}

void ScriptGlobals::RequestPlayListRebuild()
{
    // Only raises a flag; nothing is rebuilt here. Without a movie the request is dropped.
    if (pMovie) pMovie->SetFlag(MovieImpl::Flag_OptAdvListInvalid, true);
}

ASString ScriptGlobals::CreateConstString(const char* text)
{
    return pStrings->CreateConstString(text);
}

Object* ScriptGlobals::GetGlobalObject()
{
    // Created on first request; without a collector the answer stays null. The pointer is stored
    // before the object is filled, so a nested request gets the same object instead of starting a
    // second one.
    if (pGlobal || !pCollector) return pGlobal;
    pGlobal = new Object(pCollector);
    // The classes of the table answer by name until their first use sets them up.
    const NameContext names(this, 7);
    Value name;
    for (unsigned id = Builtin_FirstClass; id <= Builtin_LastClass; ++id)
    {
        if (!FindClassRow(id)) continue;
        // Only a name is stored, so filling the global object sets up no class. SetUpClass later
        // overwrites the member with the real constructor.
        name.SetFunctionName(Names[id]);
        pGlobal->SetMemberDirect(names, Names[id], name, 0);
    }
    InstallFunctions(pGlobal, names, GlobalFunctions, Member::Flag_DontEnum);
    return pGlobal;
}

void ScriptGlobals::AddClassRow(const ClassRow* row)
{
    if (!row || !IsValidClassId(row->ClassId)) return;
    // An added row takes precedence over a table row with the same id. The pointer is kept, so the
    // row must outlive this object. If the class is already set up, its constructor stays in use
    // and the global member is left alone.
    AddedRows[row->ClassId] = row;
    if (pGlobal && !Constructors[row->ClassId])
    {
        Value name;
        name.SetFunctionName(Names[row->ClassId]);
        pGlobal->SetMemberDirect(NameContext(this, 7), Names[row->ClassId], name, 0);
    }
}

const ClassRow* ScriptGlobals::FindClassRow(unsigned classId) const
{
    // Added rows are searched first, then Object and Function, then the rows of the class files.
    // Null means that the id is out of range or has no row.
    if (!IsValidClassId(classId)) return nullptr;
    if (AddedRows[classId]) return AddedRows[classId];
    for (const ClassRow& row : BuiltinRows)
        if (row.ClassId == classId) return &row;
    for (const ClassRow* row : ClassFileRows)
        if (row->ClassId == classId) return row;
    return nullptr;
}

unsigned ScriptGlobals::FindClassId(const ASString& name) const
{
    // Nodes are compared, not characters, so the name must share its node with the built-in
    // string, and a different spelling such as "array" for "Array" finds nothing. 0 stands for "no
    // class", which GetBuiltinClass relies on.
    for (unsigned id = Builtin_FirstClass; id <= Builtin_LastClass; ++id)
        if (Names[id].GetNode() == name.GetNode()) return id;
    return 0;
}

Object* ScriptGlobals::GetPrototype(unsigned classId)
{
    if (!IsValidClassId(classId)) return nullptr;
    // The set-up registers the prototype as a side effect, hence the second lookup after
    // GetBuiltinClass. While the class is still being set up and has not registered its prototype,
    // the answer is null. No reference is added for the caller.
    if (Object* prototype = Prototypes.Get(classId)) return prototype;
    GetBuiltinClass(nullptr, Names[classId]);
    return Prototypes.Get(classId);
}

void ScriptGlobals::RegisterPrototype(unsigned classId, Object* prototype)
{
    // The first registration wins; a later one for the same class is ignored.
    if (Prototypes.Get(classId)) return;
    Prototypes.Add(classId, prototype);
}

FunctionBinding ScriptGlobals::GetBuiltinClass(ScriptEnvironment*, const ASString& name)
{
    // A null binding covers an unknown name, a class without a row, a missing collector and a
    // class in the middle of its set-up. None of these is cached, so a later request tries again.
    const unsigned id = FindClassId(name);
    if (!id) return FunctionBinding();
    if (Constructors[id]) return FunctionBinding(Constructors[id], nullptr);
    const ClassRow* row = FindClassRow(id);
    // A class asked for while its own set-up runs has no constructor yet.
    if (!row || InSetUp[id] || !pCollector) return FunctionBinding();
    const FunctionBinding constructor = SetUpClass(*row);
    if (constructor.IsNull()) return constructor;
    // This reference belongs to the Constructors slot and keeps the function alive even if script
    // removes the class from the global object.
    constructor.GetFunction()->AddRef();
    Constructors[id] = constructor.GetFunction();
    return constructor;
}

NativeFunction* ScriptGlobals::NewNativeFunction(NativeRoutine routine, InstanceFactory factory)
{
    if (!pCollector) return nullptr;
    auto* function = new NativeFunction(pCollector, routine, factory);
    // While the Function class itself is being set up its prototype may not be registered yet; the
    // new function then gets none here.
    if (Object* prototype = GetPrototype(Builtin_Function))
        function->SetPrototype(NameContext(this, 7), prototype);
    return function;
}

FunctionBinding ScriptGlobals::SetUpClass(const ClassRow& row)
{
    const unsigned id = row.ClassId;
    InSetUp[id] = true;
    // Set-up uses version 7 name rules, whatever version the script that triggered it has.
    const NameContext names(this, 7);

    auto* constructorObject = new NativeFunction(pCollector, row.Constructor, row.CreateInstance);
    const FunctionBinding constructor(constructorObject, nullptr);
    // The binding now keeps the function alive, so the creation reference can go. The raw pointer
    // stays usable below as long as the binding exists.
    constructorObject->Release();

    ClassPrototype* prototype =
        row.CreatePrototype ? row.CreatePrototype(pCollector) : new ClassPrototype(pCollector);
    // Object ends the prototype chain, so it gets an unset, hidden link instead of a parent. Other
    // classes take the row's parent, or Object when ParentClassId is 0, and GetPrototype sets that
    // parent up if needed.
    if (id == Builtin_Object)
        prototype->SetMemberDirect(names, Names[Builtin_proto], Value::GetUnset(), HiddenFixed);
    else
        prototype->SetPrototype(
            names, GetPrototype(row.ParentClassId ? row.ParentClassId : unsigned(Builtin_Object)));
    if (row.PreparePrototype) row.PreparePrototype(this, prototype);
    ClassPrototype::InitConstructor(prototype, names, constructor);
    if (row.Methods) InstallFunctions(prototype, names, row.Methods, Member::Flag_DontEnum);
    if (row.StaticMethods)
        InstallFunctions(constructorObject, names, row.StaticMethods, Member::Flag_DontEnum);
    // Runs after the static methods are installed, so this hook can build on them or replace them.
    if (row.PrepareConstructor) row.PrepareConstructor(this, constructorObject);
    // Must come before the Function prototype is fetched below: when Object is the class being set
    // up, Function's own set-up then finds this prototype as its parent.
    RegisterPrototype(id, prototype);
    prototype->Release();

    Value stored;
    stored.SetFunction(constructor);
    // Replaces the placeholder name. If the global object is created only by this call, it is
    // first filled with names, and this write then puts the constructor over its own.
    if (Object* global = GetGlobalObject()) global->SetMemberDirect(names, Names[id], stored, 0);
    InSetUp[id] = false;
    // Last: the Function class may be set up only now, and its prototype needs the Object one.
    if (Object* functionPrototype = GetPrototype(Builtin_Function))
        constructorObject->SetPrototype(names, functionPrototype);
    return constructor;
}

namespace
{
// Finds the first "_global" member that names the object or its class.
class ClassNameFinder final : public MemberVisitor
{
public:
    ClassNameFinder(ScriptGlobals* globals, Object* object)
        : Result(globals->GetBuiltin(Builtin_Empty)), pGlobals(globals), pObject(object)
    {
    }

    void Visit(const ASString& name, const Value& value, uint8_t) override
    {
        // The walk goes on after a match, so later members are ignored and the first name stays.
        if (Found) return;
        const ValueKind kind = value.GetKind();
        const bool isFunction = kind == ValueKind::Function || kind == ValueKind::FunctionName;
        if (pObject->GetObjectType() == ObjectType_Function)
        {
            // A function matches by identity, whether the member holds it directly or still by
            // name.
            if (isFunction && value.ToFunction(nullptr).GetFunction() == pObject) Take(name);
            return;
        }
        if (kind == ValueKind::Object && value.GetObjectPtr() == pObject)
        {
            Take(name);
            return;
        }
        // Members still stored as names are passed over, so the search for a prototype sets up no
        // class.
        if (kind != ValueKind::Function) return;
        ScriptFunction* function = value.GetFunctionBinding().GetFunction();
        Value prototype;
        if (function &&
            function->GetMemberDirect(NameContext(pGlobals, 7), pGlobals->GetBuiltin(Builtin_prototype),
                                      &prototype) &&
            prototype.GetKind() == ValueKind::Object && prototype.GetObjectPtr() == pObject)
        {
            // For the prototype object of Array, held by the global member "Array", the result is
            // "Array.prototype".
            Result = name + ".prototype";
            Found = true;
        }
    }

    bool Found = false;
    ASString Result;

private:
    void Take(const ASString& name)
    {
        Result = name;
        Found = true;
    }
    ScriptGlobals* pGlobals;
    Object* pObject;
};
} // namespace

ASString ScriptGlobals::FindClassName(ScriptEnvironment* env, MemberInterface* object)
{
    Object* target = nullptr;
    if (object)
    {
        // A character is swapped for its script object first, which needs an environment; without
        // one the object is used as given.
        if (IsCharacterType(object->GetObjectType()))
        {
            if (env) object = env->GetCharacterObject(object->GetCharacter());
        }
        if (object) target = object->GetObject();
    }
    Object* global = GetGlobalObject();
    if (target && global)
    {
        ClassNameFinder finder(this, target);
        global->VisitMembers(NameContext(this, env ? env->GetVersion() : 7), &finder,
                             Visit_Hidden | Visit_NoFetch, nullptr);
        if (finder.Found) return finder.Result;
    }
    // Only objects found directly in the global object, or as the prototype of a constructor
    // there, get a name. An ordinary instance, such as one made by "new Array", ends up here.
    return Names[Builtin_unknown];
}

// ---- the environment's class operations

FunctionBinding ScriptEnvironment::GetBuiltinConstructor(unsigned classId)
{
    if (!IsValidClassId(classId)) return FunctionBinding();
    // The constructor is read from the global object and not from the Constructors table, so a
    // class that script has replaced there yields the replacement.
    Object* global = pGlobals->GetGlobalObject();
    Value member;
    if (!global ||
        !global->GetMemberDirect(GetNameContext(), pGlobals->GetBuiltin(BuiltinName(classId)), &member))
        return FunctionBinding();
    if (member.GetKind() != ValueKind::Function && member.GetKind() != ValueKind::FunctionName)
        return FunctionBinding();
    return member.ToFunction(this);
}

Object* ScriptEnvironment::CreateObject(const FunctionBinding& constructor, unsigned argCount, int firstArg)
{
    // The caller owns the returned reference. The arguments must already be on the stack and are
    // left there for the caller to drop; a negative firstArg means that they start at the top.
    if (constructor.IsNull()) return nullptr;
    if (firstArg < 0) firstArg = Stack.GetTopIndex();
    const NameContext names = GetNameContext();

    if (argCount == 1 && GetBuiltinConstructor(Builtin_Object).GetFunction() == constructor.GetFunction())
    {
        const Value& top = Stack.Top();
        Value standIn;
        if (top.GetKind() == ValueKind::Boolean || top.GetKind() == ValueKind::Number ||
            top.GetKind() == ValueKind::Integer || top.GetKind() == ValueKind::String)
            standIn = StackPrimitiveToObject(0);
        else if (top.GetKind() == ValueKind::Object || top.GetKind() == ValueKind::Character)
            standIn = top;
        if (!standIn.IsUndefined() && standIn.GetKind() != ValueKind::Unset)
        {
            Object* object = standIn.ToObject(this);
            if (object) object->AddRef();
            return object;
        }
    }

    ScriptFunction* function = constructor.GetFunction();
    Value prototypeValue;
    Object* prototype = nullptr;
    // Read from the constructor's member, so a prototype assigned by script is honoured. Only when
    // the member is missing does Object's prototype step in.
    if (function->GetMemberDirect(names, pGlobals->GetBuiltin(Builtin_prototype), &prototypeValue))
        prototype = prototypeValue.ToObject(this);
    else
        prototype = pGlobals->GetPrototype(Builtin_Object);
    // The constructor may run script that replaces the prototype member; the hold keeps the object
    // alive until this method returns.
    const CollectorRef<Object> holdPrototype(prototype);

    // The function that allocates the instance can differ from the one that initialises it. If the
    // prototype's constructor member holds another function, that function's CreateNewObject
    // decides the native type, while the requested constructor is still the one called below.
    ScriptFunction* creator = function;
    Value creatorValue;
    if (prototype &&
        prototype->GetMemberDirect(names, pGlobals->GetBuiltin(Builtin_constructor), &creatorValue) &&
        (creatorValue.GetKind() == ValueKind::Function || creatorValue.GetKind() == ValueKind::FunctionName))
    {
        const FunctionBinding found = creatorValue.ToFunction(this);
        if (found.GetFunction()) creator = found.GetFunction();
    }
    const CollectorRef<Object> holdCreator(creator);

    Object* instance = creator->CreateNewObject(this);
    if (!instance)
    {
        const ASString creatorName = pGlobals->FindClassName(this, creator);
        const ASString constructorName = pGlobals->FindClassName(this, function);
        LogScriptError("%s::CreateNewObject returned NULL during creation of %s class instance.",
                       creatorName.ToCStr(), constructorName.ToCStr());
        return nullptr;
    }
    // The prototype and the hidden constructor member are set before the call, so the constructor
    // body can already use inherited methods.
    instance->SetPrototype(names, prototype);
    Value constructorValue;
    constructorValue.SetFunction(constructor);
    instance->SetMemberDirect(names, pGlobals->GetBuiltin(Builtin_constructorInternal), constructorValue,
                              HiddenFixed);
    Value ignored;
    // The constructor's return value is ignored: the caller gets the instance even if script
    // returned something else.
    CallFunction(constructor, instance, argCount, firstArg, &ignored);
    return instance;
}

Object* ScriptEnvironment::CreateObjectByName(MemberInterface* holder, const ASString& name,
                                              unsigned argCount, int firstArg)
{
    Value member;
    // A null holder, a missing member and a member that is not a function all give null, without a
    // log entry.
    if (!holder || !holder->GetMember(this, name, &member)) return nullptr;
    if (member.GetKind() != ValueKind::Function && member.GetKind() != ValueKind::FunctionName)
        return nullptr;
    return CreateObject(member.ToFunction(this), argCount, firstArg);
}

ArrayObject* ScriptEnvironment::CreateArray()
{
    RefCountCollector* collector = pGlobals->GetCollector();
    if (!collector) return nullptr;
    // The array is made directly, without calling the script-visible constructor. Fetching the
    // prototype sets up the Array class on first use, and the caller owns the returned reference.
    auto* array = new ArrayObject(collector);
    array->SetPrototype(GetNameContext(), pGlobals->GetPrototype(Builtin_Array));
    return array;
}

// ---- Object.registerClass

void RegisterClassRoutine(CallRecord& call)
{
    ScriptEnvironment* env = call.pEnv;
    // Set first, so that each early exit reports failure unless it stores another result.
    call.pResult->SetBool(false);
    if (call.ArgCount < 2)
    {
        env->LogScriptError("Error: Too few parameters for Object.registerClass (%d)", int(call.ArgCount));
        return;
    }
    const ASString symbol = call.Arg(0)->ToString(env);
    const Value& second = *call.Arg(1);
    ClassRegistryHash& registry = env->GetGlobals()->GetRegisteredClasses();
    // Up to version 6 symbol names ignore case: a class registered for "Ball" can be removed as
    // "BALL". From version 7 on the spelling must match.
    const bool caseSensitive = env->GetVersion() > 6;
    if (second.GetKind() == ValueKind::Function || second.GetKind() == ValueKind::FunctionName)
    {
        registry.Set(symbol, second.ToFunction(env), caseSensitive);
        call.pResult->SetBool(true);
        return;
    }
    // Null takes the registration away, and the result is what the removal reports. Undefined is
    // not accepted in its place and falls through to the error.
    if (second.GetKind() == ValueKind::Null)
    {
        call.pResult->SetBool(caseSensitive ? registry.Remove(symbol) : registry.RemoveNoCase(symbol));
        return;
    }
    const ASString secondText = second.ToString(env);
    env->LogScriptError("Second parameter of Object.registerClass(%s, %s) should be function or null",
                        symbol.ToCStr(), secondText.ToCStr());
}

} // namespace Lodestone::Fx::AS2
