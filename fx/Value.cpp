/*
 * Copies, assigns, releases and prints script values. A managed value takes and drops its
 * reference through its Interface, which also keeps the list links, so copying never copies those
 * links.
 */
#include "fx/Value.h"

#include "fx/ASString.h"
#include "fx/ASUtils.h"

#include <cstdio>

namespace Lodestone::Fx
{

void Value::ReleaseManaged()
{
    // Kind still carries Flag_Managed afterwards, so the caller must overwrite it at once or the
    // reference would be dropped twice.
    Interface->ObjectRelease(this, Data.pData);
    Interface = nullptr;
}

void Value::CopyFrom(const Value& src)
{
    // Whatever this record held is overwritten without release, so it must be unmanaged or already
    // released. Kind and Data are set before ObjectAddRef, which works by the value's kind.
    Kind = src.Kind;
    Data = src.Data;
    DataAux = src.DataAux;
    if (src.IsManaged())
    {
        Interface = src.Interface;
        Interface->ObjectAddRef(this, Data.pData);
    }
}

Value& Value::operator=(const Value& src)
{
    if (this == &src) return *this;
    if (!IsManaged())
    {
        CopyFrom(src);
        return *this;
    }
    // Our reference may be all that keeps src's object (or src itself, when src lives inside the
    // object we hold) alive: take the new reference before the old one goes.
    Value hold(src);
    ReleaseManaged();
    CopyFrom(hold);
    return *this;
}

const char* Value::GetString() const
{
    if ((Kind & TypeMask) != Kind_String) return nullptr;
    if (IsManaged()) return Data.pStringNode->pText;
    return Data.pString;
}

String Value::ToString() const
{
    // The mask keeps the conversion request: 0x86 does not match Kind_String and ends in the
    // default case, while an orphaned 0x20 becomes 0 and prints as undefined.
    const uint32_t k = Kind & TypeMask;
    char buffer[64];
    switch (k)
    {
    case Kind_Undefined:
        return String("undefined");
    case Kind_Null:
        return String("null");
    case Kind_Boolean:
        return String(Data.BValue ? "true" : "false");
    case Kind_Int:
        std::snprintf(buffer, 32, "%d", Data.IValue);
        return String(buffer);
    case Kind_UInt:
        std::snprintf(buffer, 32, "%u", Data.UIValue);
        return String(buffer);
    case Kind_Number:
        return String(NumberUtil::ToString(Data.NValue, buffer, sizeof(buffer), 10));
    case Kind_String:
        if (IsManaged()) return String(Data.pStringNode->pText, Data.pStringNode->ByteSize);
        return String(Data.pString ? Data.pString : "");
    case Kind_StringW:
        return String(Data.pStringW ? Data.pStringW : u"");
    case Kind_Object:
    case Kind_Array:
    case Kind_DisplayObject:
    case Kind_Closure:
    {
        String result;
        if (Interface) Interface->ToString(&result, *this);
        return result;
    }
    default:
        return String("<bad type>");
    }
}

} // namespace Lodestone::Fx
