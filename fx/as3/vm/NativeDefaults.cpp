/*
 * Supplies default values for native code in two ways: from constant tables, by a kind and index,
 * or from a declared type alone. Both write into result on every path, so a caller never sees its
 * earlier content.
 */
#include "fx/as3/vm/NativeDefaults.h"

#include "fx/as3/vm/AbcFile.h"
#include "fx/as3/vm/TypeInfo.h"
#include "fx/as3/vm/VM.h"

#include <cmath>
#include <cstring>

namespace Lodestone::Fx::AS3
{

// NaN is the only value that differs from itself, so this check fails to compile if the table
// entry moves.
static_assert(NativeDefaults::Doubles[4] != NativeDefaults::Doubles[4], "entry 4 is NaN");
static_assert(NativeDefaults::Doubles[6] > std::numeric_limits<double>::max(), "entry 6 is +Infinity");

// The kind picks the table and the index picks the entry. An index past the end of its table, or a
// kind not listed, falls through to undefined. False, true and null ignore the index.
void GetNativeDefaultValue(VM& vm, const NativeDefault& d, Value& result)
{
    const unsigned i = d.Index;
    switch (d.Kind)
    {
    case AbcConst_Utf8:
        if (i < NativeDefaults::Strings.size())
        {
            result.SetString(vm.GetStringManager().CreateConstString(NativeDefaults::Strings[i]));
            return;
        }
        break;
    case AbcConst_Int:
        if (i < NativeDefaults::Ints.size())
        {
            result.SetInt(NativeDefaults::Ints[i]);
            return;
        }
        break;
    case AbcConst_UInt:
        if (i < NativeDefaults::UInts.size())
        {
            result.SetUInt32(NativeDefaults::UInts[i]);
            return;
        }
        break;
    case AbcConst_Double:
        if (i < NativeDefaults::Doubles.size())
        {
            result.SetNumber(NativeDefaults::Doubles[i]);
            return;
        }
        break;
    case AbcConst_False:
        result.SetBool(false);
        return;
    case AbcConst_True:
        result.SetBool(true);
        return;
    case AbcConst_Null:
        result.SetNull();
        return;
    default:
        break;
    }
    result.Assign(Value::GetUndefined());
}

// Gives the value a slot of this type starts with; no type at all gives undefined.
void GetTypedDefaultValue(VM& vm, const TypeInfo* type, Value& result)
{
    if (!type)
    {
        result.Assign(Value::GetUndefined());
        return;
    }
    // The special cases apply only to types without a package, so a packaged class that happens to
    // be called "int" gets null, not 0.
    if (!type->PkgName || !*type->PkgName)
    {
        const char* name = type->Name ? type->Name : "";
        if (std::strcmp(name, "Boolean") == 0)
            result.SetBool(false);
        else if (std::strcmp(name, "int") == 0)
            result.SetInt(0);
        else if (type->IsUInt())
            result.SetUInt32(0);
        else if (type->IsString())
            result.SetString(vm.GetStringManager().CreateEmptyString());
        else if (std::strcmp(name, "Number") == 0)
            result.SetNumber(std::nan(""));
        else
            result.SetNull();
        return;
    }
    result.SetNull();
}

} // namespace Lodestone::Fx::AS3
