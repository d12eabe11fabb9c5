// The routines of the conversion and type-test instructions.
//
// Routines with a depth operand change the addressed Value in place and move nothing; the others
// work on the top and, for the late forms, pop the type first. A conversion that runs script code
// and raises leaves its Value as the conversion left it; the loop then delivers the exception.
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/Conversions.h"
#include "fx/as3/vm/Object.h"
#include "fx/as3/vm/RoutineOperands.h"
#include "fx/as3/vm/Traits.h"
#include "fx/as3/vm/VM.h"
#include "fx/as3/vm/WordCode.h"
#include "kernel/StringBuffer.h"

namespace Lodestone::Fx::AS3
{

namespace
{

// The class a type operand of the late forms names: an object whose traits are class traits.
ClassTraits* ClassOfTypeValue(const Value& t)
{
    // Undefined, null, primitives and ordinary objects give null here, and each caller picks its
    // own error. The class-traits test must come before the static_cast, which checks nothing
    // itself. The result is a plain pointer into the object's traits, so callers keep t alive
    // while they use it.
    Object* object = NonNullObject(t);
    if (!object || !object->GetTraits().IsClassTraits()) return nullptr;
    return &static_cast<ClassTraits&>(object->GetTraits());
}

bool IsXMLKind(int32_t kind)
{
    return kind == Traits::Kind_XML || kind == Traits::Kind_XMLList;
}

} // namespace

// Null means the character is copied as it stands. The two forms differ only for '>' and the three
// whitespace characters.
const char* XmlEscapeOf(char c, bool attribute)
{
    // Only ASCII is escaped, so a byte-wise walk keeps UTF-8 sequences whole.
    switch (c)
    {
    case '&':
        return "&amp;";
    case '<':
        return "&lt;";
    case '"':
        return "&quot;";
    case '\'':
        return "&apos;";
    case '>':
        return attribute ? nullptr : "&gt;";
    // XML parsers normalise a literal tab or line break inside an attribute value to a space, so
    // these must be written as character references to survive a round trip.
    case '\t':
        return attribute ? "&#x9;" : nullptr;
    case '\n':
        return attribute ? "&#xA;" : nullptr;
    case '\r':
        return attribute ? "&#xD;" : nullptr;
    default:
        return nullptr;
    }
}

// Copies unescaped stretches whole instead of byte by byte; run is the start of the stretch not
// yet written. For "a<b" the loop stops at i = 1, appends "a" and "&lt;" and sets run to 2; the
// last append then writes "b". The attribute form of XmlEscapeOf is always used, so '>' passes
// through.
void AppendXmlEscaped(StringBuffer& buffer, const ASString& text)
{
    const char* p = text.ToCStr();
    const size_t size = text.GetSize();
    size_t run = 0;
    for (size_t i = 0; i < size; ++i)
    {
        const char* escaped = XmlEscapeOf(p[i], true);
        if (!escaped) continue;
        buffer.AppendString(p + run, intptr_t(i - run));
        buffer.AppendString(escaped);
        run = i + 1;
    }
    buffer.AppendString(p + run, intptr_t(size - run));
}

// ---- conversions

void VM::Exec_convert_s(CallFrame&, const uint64_t*)
{
    (void)OperandStack.GetTop()->ConvertToString(*pStrings->GetStringManager());
}

// A check only: the value stays as it is. Undefined raises 1009 like null here, whereas
// CheckObject gives it 1010.
void VM::Exec_convert_o(CallFrame&, const uint64_t*)
{
    const Value& v = *OperandStack.GetTop();
    if (v.IsUndefined() || v.IsNull()) ThrowTypeError(FormatErrorText(1009, *this));
}

void VM::Exec_coerce(CallFrame&, const uint64_t* operands)
{
    const ClassTraits* ct = OperandPointer<ClassTraits>(operands[0]);
    if (!ct)
    {
        ThrowReferenceError(FormatErrorText(1069, *this));
        return;
    }
    // Depth 0 is the top and depth 2 lies two values beneath it. The depth is made signed before
    // it is negated, so the index really runs downwards.
    Value& v = OperandStack.GetTop()[-int64_t(OperandDepth(operands[1]))];
    Value coerced;
    // The coercion writes to a separate Value and is swapped in only on success, so a refused
    // value stays on the stack unchanged.
    if (!ct->Coerce(v, coerced))
    {
        // Coerce may already have raised an error of its own; 1034 is raised only when it refused
        // silently, so the first error is kept.
        if (!IsException()) ThrowTypeError(FormatErrorText(1034, *this));
        return;
    }
    v.Swap(coerced);
}

// Unlike convert_s, null stays null and undefined becomes null, instead of turning into the texts
// "null" and "undefined".
void VM::Exec_coerce_s(CallFrame&, const uint64_t* operands)
{
    Value& v = OperandStack.GetTop()[-int64_t(OperandDepth(operands[0]))];
    if (v.IsNull()) return;
    if (v.IsUndefined())
        v.SetNull();
    else
        (void)v.ConvertToString(*pStrings->GetStringManager());
}

// ---- type tests

void VM::Exec_astype(CallFrame&, const uint64_t* operands)
{
    const ClassTraits* ct = OperandPointer<ClassTraits>(operands[0]);
    // An unresolved class is an error here, while istype and ifistype just take it as "not of the
    // type".
    if (!ct)
    {
        ThrowTypeError(FormatErrorText(1014, *this));
        return;
    }
    // A subclass instance passes too: "x as Object" keeps every object.
    Value& v = *OperandStack.GetTop();
    if (!IsOfType(v, *ct)) v.SetNull();
}

void VM::Exec_astypelate(CallFrame&, const uint64_t*)
{
    Value t;
    // The type lies above the tested value and is popped first, so on either error below the
    // tested value is left on top, unchanged.
    PopInto(OperandStack, t);
    // Null and undefined types raise 1009 or 1010 here; other values that are not classes get 1041
    // below.
    if (!CheckObject(t)) return;
    const ClassTraits* ct = ClassOfTypeValue(t);
    if (!ct)
    {
        ThrowTypeError(FormatErrorText(1041, *this));
        return;
    }
    Value& v = *OperandStack.GetTop();
    if (!IsOfType(v, *ct)) v.SetNull();
}

void VM::Exec_istype(CallFrame&, const uint64_t* operands)
{
    const ClassTraits* ct = OperandPointer<ClassTraits>(operands[0]);
    Value& v = *OperandStack.GetTop();
    v.SetBool(ct && IsOfType(v, *ct));
}

void VM::Exec_istypelate(CallFrame&, const uint64_t*)
{
    Value t;
    PopInto(OperandStack, t);
    // There is no CheckObject step as in astypelate, so a null or undefined type raises 1041 like
    // any other value that is not a class.
    const ClassTraits* ct = ClassOfTypeValue(t);
    if (!ct)
    {
        ThrowTypeError(FormatErrorText(1041, *this));
        return;
    }
    Value& v = *OperandStack.GetTop();
    v.SetBool(IsOfType(v, *ct));
}

int32_t VM::Exec_ifistype(CallFrame&, const uint64_t* operands)
{
    const ClassTraits* ct = OperandPointer<ClassTraits>(operands[0]);
    Value v;
    PopInto(OperandStack, v);
    // The value is popped whether or not the branch is taken. An offset of 0 means no branch,
    // which is also the answer when the class operand is null.
    return ct && IsOfType(v, *ct) ? OperandOffset(operands[1]) : 0;
}

void VM::Exec_instanceof(CallFrame&, const uint64_t*)
{
    Value t;
    PopInto(OperandStack, t);
    Object* type = NonNullObject(t);
    const Traits* typeTraits = type ? &type->GetTraits() : nullptr;
    const bool isClass = typeTraits && typeTraits->IsClassTraits();
    // The right side may be a class or a function object; anything else, null included, raises
    // 1040 with the left value still on the stack.
    if (!isClass && !(typeTraits && typeTraits->GetBuiltinKind() == Traits::Kind_Function))
    {
        ThrowTypeError(FormatErrorText(1040, *this));
        return;
    }
    Value& v = *OperandStack.GetTop();
    bool result = false;
    if (!v.IsUndefined() && !v.IsNull())
    {
        // A class's prototype too is looked for on the value's chain: a prototype object is not an
        // instance of its own class.
        if (isClass)
            result = IsOnPrototypeChain(*this, v, static_cast<Class*>(type)->GetPrototype());
        else
        {
            Value prototype;
            const Multiname name(&GetPublicNamespace(),
                                 Value::ConstructString(pStrings->CreateConstString("prototype")));
            // Only a raised error stops here. A function without a prototype property leaves
            // prototype undefined, so wanted is null and the answer is false.
            if (!type->GetProperty(name, prototype) && IsException()) return;
            Object* wanted = NonNullObject(prototype);
            result = wanted && IsOnPrototypeChain(*this, v, *wanted);
        }
    }
    v.SetBool(result);
}

void VM::Exec_in(CallFrame&, const uint64_t*)
{
    Value o;
    // The object is on top and the name beneath it; the name's slot later takes the answer. On an
    // error the name is left in place.
    PopInto(OperandStack, o);
    if (o.IsUndefined() || o.IsNull())
    {
        ThrowTypeError(FormatErrorText(1009, *this));
        return;
    }
    Value& n = *OperandStack.GetTop();
    Multiname mn = Multiname::FromValue(&GetPublicNamespace(), n);
    // The name is a run-time value (a proxy's hasProperty receives it as it came).
    if (!n.IsQNameObject()) mn.SetKind(mn.GetKind() | Multiname::Flag_RTName);
    bool found;
    if (Object* object = NonNullObject(o))
        found = object->HasProperty(mn, true);
    else
    {
        // A primitive has no HasProperty of its own, so its class's fixed slots are searched first
        // and the dynamic look-up follows. That second step is skipped when the first one raised,
        // since converting the name can run script code.
        Traits& traits = GetInstanceTraitsOfValue(o);
        int64_t index = -1;
        found = FindFixedProperty(traits, mn, index, nullptr) != nullptr;
        if (!found && !IsException())
        {
            PropRef ref;
            FindValueDynamicProperty(ref, *this, nullptr, traits, mn, FindGet);
            found = ref.IsFound();
        }
    }
    if (IsException()) return;
    n.SetBool(found);
}

void VM::Exec_typeof(CallFrame&, const uint64_t*)
{
    Value& v = *OperandStack.GetTop();
    BuiltinType name = Builtin_unknown;
    // Primitive values get their name here; only the kinds that need their traits or are callable
    // reach the switch.
    if (GetPrimitiveTypeOfName(v, name))
    {
        v.SetString(pStrings->GetBuiltin(name));
        return;
    }
    switch (v.GetKind())
    {
    case Value::kNamespace:
    case Value::kObject:
    {
        const int32_t kind = GetInstanceTraitsOfValue(v).GetBuiltinKind();
        name = kind == Traits::Kind_Function ? Builtin_function
               : IsXMLKind(kind)             ? Builtin_xml
                                             : Builtin_object;
        break;
    }
    case Value::kThunk:
    case Value::kMethodInd:
    case Value::kVTableInd:
    case Value::kThunkClosure:
    case Value::kVTableIndClosure:
        name = Builtin_function;
        break;
    default:
        break;
    }
    v.SetString(pStrings->GetBuiltin(name));
}

// ---- XML

void VM::Exec_checkfilter(CallFrame&, const uint64_t*)
{
    Object* object = NonNullObject(*OperandStack.GetTop());
    const Traits* traits = object ? &object->GetTraits() : nullptr;
    // The instance-traits test keeps out class objects, so only XML and XMLList instances pass.
    // The value stays on the stack either way.
    if (!traits || !traits->IsInstanceTraits() || !IsXMLKind(traits->GetBuiltinKind()))
        ThrowTypeError(FormatErrorText(1123, *this));
}

void VM::Exec_esc_xelem(CallFrame&, const uint64_t*)
{
    XMLSupport& xml = GetXMLSupport();
    // Without working XML hooks the instruction cannot be carried out, so it raises a VerifyError
    // and leaves the value alone.
    if (!xml.IsEnabled())
    {
        ThrowVerifyError(FormatErrorText(1001, *this));
        return;
    }
    (void)xml.EscapeElement(*OperandStack.GetTop());
}

void VM::Exec_esc_xattr(CallFrame&, const uint64_t*)
{
    Value& v = *OperandStack.GetTop();
    // A failed conversion leaves its exception pending, and nothing is escaped. Otherwise the
    // escaped copy is built in a separate buffer, so the source string is still intact while it is
    // read.
    if (!v.ConvertToString(*pStrings->GetStringManager())) return;
    StringBuffer buffer(pHeap);
    AppendXmlEscaped(buffer, v.AsString());
    v.SetString(pStrings->CreateStringN(buffer.ToCStr(), buffer.GetSize()));
}

} // namespace Lodestone::Fx::AS3
