// The String class as far as conversion goes: coercion, call and construction. Its members belong
// to the String class proper.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/PrimitiveClasses.h"

namespace Lodestone::Fx::AS3
{

namespace Classes
{

namespace
{

class StringClassTraits final : public ClassTraits
{
public:
    using ClassTraits::ClassTraits;
    // undefined and both nulls become the String-typed null, so a typed variable can hold it.
    bool Coerce(const Value& value, Value& result) const override
    {
        StringManager& sm = GetVM().GetStringManager();
        if (value.IsUndefined() || value.IsNull())
        {
            result.SetString(sm.CreateNullString());
            return true;
        }
        if (value.IsString())
        {
            result.Assign(value);
            return true;
        }
        ASString text = sm.CreateEmptyString();
        if (!value.ToString(text)) return false;
        result.SetString(text);
        return true;
    }
};

ClassTraits* MakeString(VM& vm)
{
    return MakeNativeClass<class_::String, InstanceTraits, StringClassTraits>(vm, StringInfo,
                                                                              Traits::Kind_String);
}

} // namespace

const TypeInfo StringType = NativeType(TypeInfo::Flag_Final, "String", "", &ObjectType, sizeof(Instance));
const ClassInfo StringInfo = NativeInfo(StringType, MakeString);

} // namespace Classes

namespace class_
{

// String(null) is the text "null", unlike a coercion; a failed conversion leaves the empty string.
void String::Construct(Value& result, unsigned argc, const Value* argv, bool)
{
    ASString text = GetVM().GetStringManager().CreateEmptyString();
    if (argc > 0 && !argv[0].ToString(text)) text = GetVM().GetStringManager().CreateEmptyString();
    result.SetString(text);
}

} // namespace class_

} // namespace Lodestone::Fx::AS3
