// Endian, the data interfaces, the flash.errors I/O errors and the registry entries of flash.utils.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/Error.h"
#include "fx/as3/classes/flash/events/EventBinding.h"
#include "fx/as3/classes/flash/utils/ByteArray.h"
#include "fx/as3/classes/flash/utils/Dictionary.h"
#include "fx/as3/classes/flash/utils/Proxy.h"
#include "fx/as3/classes/flash/utils/Timer.h"

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

using namespace EventBinding;

// The list is a template argument below, which is why it is a constexpr object with static
// storage. The member table and the class object are both generated from it, so a constant added
// here reaches both; the array size has to be raised with it.
inline constexpr std::array<ConstantText, 2> EndianConstants = {{
    {"BIG_ENDIAN", "bigEndian"},
    {"LITTLE_ENDIAN", "littleEndian"},
}};
constexpr auto EndianMembers = TextConstantMembers<EndianConstants>();

// The class object is built from the same constants as EndianMembers, so the declared members and
// their values stay in step.
ClassTraits* MakeEndian(VM& vm)
{
    return MakeNativeClass<TextConstantsClass<EndianConstants>>(vm, EndianInfo);
}

// Each interface's methods live in a namespace named after that interface. IDataInput and
// IDataOutput both declare endian and objectEncoding, and the separate namespaces keep those
// entries apart in a class that implements both.
constexpr const char* InputNs = "flash.utils:IDataInput";
constexpr const char* OutputNs = "flash.utils:IDataOutput";
constexpr const char* ExternalNs = "flash.utils:IExternalizable";

// The first entry is the result type and the rest are the parameters, with null for untyped.
// StringOfUIntString is therefore readMultiByte: a uint length and a String charset in, a String
// out.
const TypeInfo* const StringOfUIntString[] = {&StringType, &UIntType, &StringType};
const TypeInfo* const StringOfUInt[] = {&StringType, &UIntType};
// Shared by readBytes and writeBytes, whose parameters are the same. It lists all three, and
// Method(1, 3) in the tables makes the last two optional.
const TypeInfo* const BytesArgs[] = {nullptr, &ByteArrayType, &UIntType, &UIntType};
const TypeInfo* const StringString[] = {nullptr, &StringType, &StringType};
// One entry means a result and no parameters; AnyArg adds a second null for one untyped parameter.
// readObject uses the first and writeObject the second.
const TypeInfo* const AnyResult[] = {nullptr};
const TypeInfo* const AnyArg[] = {nullptr, nullptr};
// Only the addresses of the interface types are taken, so these arrays may stand before the
// definitions further down.
const TypeInfo* const InputArg[] = {nullptr, &IDataInputType};
const TypeInfo* const OutputArg[] = {nullptr, &IDataOutputType};

// Signatures only: every entry runs NotImplementedThunk, and the working bodies belong to the
// classes that implement the interface. The types and argument counts here are the contract those
// classes have to match.
constinit const ThunkInfo InputMethods[] = {
    {NotImplementedThunk, UIntResult, "bytesAvailable", InputNs, Getter(), nullptr},
    {NotImplementedThunk, StringResult, "endian", InputNs, Getter(), nullptr},
    {NotImplementedThunk, StringArg, "endian", InputNs, Setter(), nullptr},
    {NotImplementedThunk, UIntResult, "objectEncoding", InputNs, Getter(), nullptr},
    {NotImplementedThunk, UIntArg, "objectEncoding", InputNs, Setter(), nullptr},
    {NotImplementedThunk, BooleanResult, "readBoolean", InputNs, Method(0, 0), nullptr},
    {NotImplementedThunk, IntResult, "readByte", InputNs, Method(0, 0), nullptr},
    {NotImplementedThunk, BytesArgs, "readBytes", InputNs, Method(1, 3), nullptr},
    {NotImplementedThunk, NumberResult, "readDouble", InputNs, Method(0, 0), nullptr},
    {NotImplementedThunk, NumberResult, "readFloat", InputNs, Method(0, 0), nullptr},
    {NotImplementedThunk, IntResult, "readInt", InputNs, Method(0, 0), nullptr},
    {NotImplementedThunk, StringOfUIntString, "readMultiByte", InputNs, Method(2, 2), nullptr},
    {NotImplementedThunk, AnyResult, "readObject", InputNs, Method(0, 0), nullptr},
    {NotImplementedThunk, IntResult, "readShort", InputNs, Method(0, 0), nullptr},
    {NotImplementedThunk, UIntResult, "readUnsignedByte", InputNs, Method(0, 0), nullptr},
    {NotImplementedThunk, UIntResult, "readUnsignedInt", InputNs, Method(0, 0), nullptr},
    {NotImplementedThunk, UIntResult, "readUnsignedShort", InputNs, Method(0, 0), nullptr},
    {NotImplementedThunk, StringResult, "readUTF", InputNs, Method(0, 0), nullptr},
    {NotImplementedThunk, StringOfUInt, "readUTFBytes", InputNs, Method(1, 1), nullptr},
};

// Mirrors the input table, with the value moved from the result to a parameter. There are no
// unsigned byte or short writers, because writeByte and writeShort take an int and serve both
// signs.
constinit const ThunkInfo OutputMethods[] = {
    {NotImplementedThunk, StringResult, "endian", OutputNs, Getter(), nullptr},
    {NotImplementedThunk, StringArg, "endian", OutputNs, Setter(), nullptr},
    {NotImplementedThunk, UIntResult, "objectEncoding", OutputNs, Getter(), nullptr},
    {NotImplementedThunk, UIntArg, "objectEncoding", OutputNs, Setter(), nullptr},
    {NotImplementedThunk, BooleanArg, "writeBoolean", OutputNs, Method(1, 1), nullptr},
    {NotImplementedThunk, IntArg, "writeByte", OutputNs, Method(1, 1), nullptr},
    {NotImplementedThunk, BytesArgs, "writeBytes", OutputNs, Method(1, 3), nullptr},
    {NotImplementedThunk, NumberArg, "writeDouble", OutputNs, Method(1, 1), nullptr},
    {NotImplementedThunk, NumberArg, "writeFloat", OutputNs, Method(1, 1), nullptr},
    {NotImplementedThunk, IntArg, "writeInt", OutputNs, Method(1, 1), nullptr},
    {NotImplementedThunk, StringString, "writeMultiByte", OutputNs, Method(2, 2), nullptr},
    {NotImplementedThunk, AnyArg, "writeObject", OutputNs, Method(1, 1), nullptr},
    {NotImplementedThunk, IntArg, "writeShort", OutputNs, Method(1, 1), nullptr},
    {NotImplementedThunk, UIntArg, "writeUnsignedInt", OutputNs, Method(1, 1), nullptr},
    {NotImplementedThunk, StringArg, "writeUTF", OutputNs, Method(1, 1), nullptr},
    {NotImplementedThunk, StringArg, "writeUTFBytes", OutputNs, Method(1, 1), nullptr},
};

// The two directions are typed by the interfaces above: readExternal receives an IDataInput and
// writeExternal an IDataOutput, so an object can save itself to any class that implements them.
constinit const ThunkInfo ExternalMethods[] = {
    {NotImplementedThunk, InputArg, "readExternal", ExternalNs, Method(1, 1), nullptr},
    {NotImplementedThunk, OutputArg, "writeExternal", ExternalNs, Method(1, 1), nullptr},
};

// The three interface makers name no native class or instance traits, unlike MakeEndian, since an
// interface has no native state of its own.
ClassTraits* MakeIDataInput(VM& vm)
{
    return MakeNativeClass(vm, IDataInputInfo);
}
ClassTraits* MakeIDataOutput(VM& vm)
{
    return MakeNativeClass(vm, IDataOutputInfo);
}
ClassTraits* MakeIExternalizable(VM& vm)
{
    return MakeNativeClass(vm, IExternalizableInfo);
}
// The error classes are made by a shared helper, so the two makers differ only in the class info
// they pass.
ClassTraits* MakeEOFError(VM& vm)
{
    return MakeErrorClass(vm, EOFErrorInfo);
}
ClassTraits* MakeIOError(VM& vm)
{
    return MakeErrorClass(vm, IOErrorInfo);
}

} // namespace

// Endian is final and keeps the plain Instance size, because it holds only constants. The member
// table is given to both the type and the class info, and the two have to agree.
const TypeInfo EndianType = NativeType(TypeInfo::Flag_Final, "Endian", "flash.utils", &ObjectType,
                                       sizeof(Instance), {}, EndianMembers);
const ClassInfo EndianInfo = NativeInfo(EndianType, MakeEndian, {}, EndianMembers);

// The interface types pass null as their base where Endian passes Object, since an interface does
// not inherit from Object. Their method table goes to both the type and the class info, as it does
// for the other two interfaces.
const TypeInfo IDataInputType = NativeType(TypeInfo::Flag_Interface, "IDataInput", "flash.utils", nullptr,
                                           sizeof(Instance), {}, {}, InputMethods);
const ClassInfo IDataInputInfo = NativeInfo(IDataInputType, MakeIDataInput, {}, {}, InputMethods);
const TypeInfo IDataOutputType = NativeType(TypeInfo::Flag_Interface, "IDataOutput", "flash.utils", nullptr,
                                            sizeof(Instance), {}, {}, OutputMethods);
const ClassInfo IDataOutputInfo = NativeInfo(IDataOutputType, MakeIDataOutput, {}, {}, OutputMethods);
const TypeInfo IExternalizableType = NativeType(TypeInfo::Flag_Interface, "IExternalizable", "flash.utils",
                                                nullptr, sizeof(Instance), {}, {}, ExternalMethods);
const ClassInfo IExternalizableInfo =
    NativeInfo(IExternalizableType, MakeIExternalizable, {}, {}, ExternalMethods);

// IOError first: EOFError derives from it.
const TypeInfo IOErrorType = ErrorSubclassType("IOError", "flash.errors", &ErrorType);
// The four nulls are the member and method tables: this class adds none of its own to what it
// inherits from Error.
const ClassInfo IOErrorInfo = {&IOErrorType, MakeIOError, nullptr, nullptr, nullptr, nullptr};
// With IOError as its base, a script's catch for IOError also takes an EOFError.
const TypeInfo EOFErrorType = ErrorSubclassType("EOFError", "flash.errors", &IOErrorType);
const ClassInfo EOFErrorInfo = {&EOFErrorType, MakeEOFError, nullptr, nullptr, nullptr, nullptr};

// The table ends with a null entry in place of a count, so a new class has to be added before it.
// Timer, Dictionary and Proxy are defined in their own sources and only listed here.
const ClassInfo* const UtilsClassTable[] = {
    &EndianInfo,   &IDataInputInfo, &IDataOutputInfo, &IExternalizableInfo, &IOErrorInfo,
    &EOFErrorInfo, &TimerInfo,      &DictionaryInfo,  &ProxyInfo,           nullptr,
};

} // namespace Lodestone::Fx::AS3::Classes
