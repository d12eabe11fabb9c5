// lodestone.fx.SystemEx: verbose script actions, the background alpha, the names of the loaded
// code blocks and the collect-and-report entry; the stack trace and type description are fixed
// answers in this runtime.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/NativeSupport.h"
#include "fx/as3/classes/Vector.h"
#include "fx/as3/classes/flash/events/EventBinding.h"
#include "fx/as3/classes/flash/system/SystemClasses.h"
#include "fx/as3/classes/lodestone/fx/LodestoneClasses.h"
#include "fx/as3/vm/AbcFile.h"
#include "fx/as3/vm/AppDomain.h"
#include "fx/as3/vm/CallFrame.h"
#include "fx/as3/vm/VMAbcFile.h"
#include "fx/core/MovieImpl.h"

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

using namespace EventBinding;

// Lets script read and change diagnostic state of the movie and the virtual machine through
// class-level methods. Calls that concern the movie look it up anew and, without one, answer false
// or do nothing to it; the code-name queries use the machine's call stack and loaded file list
// instead. List results are built completely before they are handed to script, so a failure part
// way does not hand over a half-filled list. The report constants come from a single table that
// fixes both their values and their storage.
void ActionVerboseGet(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned, const Value*)
{
    Fx::MovieImpl* movie = MovieOf(vm);
    result.SetBool(movie && (movie->Flags & MovieImpl::Flag_VerboseAction));
}

// The setting goes to both the movie and the output sink, but the getter reads only the movie's
// flag. On a machine without a movie the sink still changes while the property keeps reading
// false.
void ActionVerboseSet(const ThunkInfo&, VM& vm, const Value&, Value&, unsigned argc, const Value* argv)
{
    if (!argc) return;
    const bool verbose = argv[0].ToBoolean();
    if (Fx::MovieImpl* movie = MovieOf(vm)) movie->SetVerboseAction(verbose);
    if (VMOutputSink* output = vm.GetOutputSink()) output->SetVerbose(verbose);
}

void SetBackgroundAlpha(const ThunkInfo&, VM& vm, const Value&, Value&, unsigned argc, const Value* argv)
{
    // The Number is narrowed to float and passed on without a range check here.
    if (Fx::MovieImpl* movie = MovieOf(vm); movie && argc)
        movie->SetBackgroundAlpha(float(argv[0].AsNumber()));
}

void GetStackTrace(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned, const Value*)
{
    // This is the four-letter text "null", not a null value, so script can use it as an ordinary
    // string.
    result.SetString(vm.GetStringManager().CreateConstString("null"));
}

void DescribeType(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned, const Value*)
{
    result.SetString(vm.GetStringManager().CreateEmptyString());
}

ASString BlockName(VM& vm, const VMAbcFile* file)
{
    return file ? vm.GetStringManager().CreateStringFromString(file->GetAbcFile().GetName())
                : vm.GetStringManager().CreateEmptyString();
}

// The innermost script frame is the caller's: native bodies run without a frame of their own.
void GetCodeFileName(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned, const Value*)
{
    // The stack size is tested first because an empty stack has no current frame to ask; the name
    // is then the empty string.
    result.SetString(BlockName(vm, vm.GetCallStackSize() ? vm.GetCurrentCallFrame().GetFile() : nullptr));
}

void GetCodeFileNames(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned, const Value*)
{
    Value array;
    if (!vm.MakeArray(array) || !ObjectOf(array))
    {
        result.SetNull();
        return;
    }
    const auto& files = vm.GetLoadedFileList();
    // No file is skipped: a null entry adds an empty string, so names keep the positions of the
    // loaded list.
    for (uint64_t i = 0; i < files.GetSize(); ++i)
    {
        Value name;
        name.SetString(BlockName(vm, files[i]));
        vm.PushToArray(*ObjectOf(array), name);
    }
    result = array;
}

// A script movie's report prints nothing; only the collection is visible.
void PrintObjectsReport(const ThunkInfo&, VM& vm, const Value&, Value&, unsigned argc, const Value* argv)
{
    Fx::MovieImpl* movie = MovieOf(vm);
    if (!movie) return;
    constexpr unsigned FullCollection = 2;
    // An omitted first argument counts as true, so a bare printObjectsReport() collects; passing
    // false skips the collection.
    if (argc == 0 || argv[0].ToBoolean()) movie->ForceCollectGarbage(FullCollection);
    // The default 11 is 1 + 2 + 8: short file names, no circular references and addresses for
    // anonymous objects only, with the overall statistics (4) not suppressed.
    movie->PrintObjectsReport(argc > 1 ? argv[1].AsUInt() : 11);
}

// The classes entered in the domain's own table (not its parents'), by dotted qualified name; the
// system domain for null.
void GetApplicationDomainClasses(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned argc,
                                 const Value* argv)
{
    ClassTraits* ct = vm.GetClassTraits(VM::Core_Vector_String);
    Class* c = ct ? ct->GetClass() : nullptr;
    if (!c) return;
    Value made;
    c->Construct(made, 0, nullptr, false);
    // Constructing the vector can leave an exception pending, so that is checked before the new
    // value is looked into.
    VectorAccess* store = vm.IsException() ? nullptr : AsAnyVector(made);
    if (!store) return;
    instance::ApplicationDomain* given = argc ? AsApplicationDomain(argv[0]) : nullptr;
    VMAppDomain* domain = given ? given->GetDomain() : vm.GetSystemAppDomain();
    const ClassTraitsSet* table = domain ? domain->GetClassTable() : nullptr;
    // The walk covers raw table slots up to the capacity, not a count of classes, so unused slots
    // must be skipped and the names come in table order. A missing table ends the loop at once and
    // gives an empty vector.
    for (uint64_t i = 0; table && i < table->GetCapacity(); ++i)
    {
        if (!table->IsUsed(i)) continue;
        ClassTraits* traits = table->ValueAt(int64_t(i)).Value.GetPtr();
        // A refused push is treated as lack of memory. Returning here leaves result unassigned, so
        // script gets the error and no partial list.
        if (traits && !store->PushBackValue(Value::ConstructString(traits->GetQualifiedName(true))))
        {
            ThrowMemoryError(vm);
            return;
        }
    }
    result.Assign(made);
}

const TypeInfo* const AlphaArgs[] = {nullptr, &NumberType};
const TypeInfo* const AnyToString[] = {&StringType, nullptr};
const TypeInfo* const DomainArgs[] = {nullptr, &ApplicationDomainType};
const TypeInfo* const ReportArgs[] = {nullptr, &BooleanType, &UIntType, &StringType};

constinit const ThunkInfo ClassMethods[] = {
    {ActionVerboseGet, BooleanResult, "actionVerbose", nullptr, Getter(), nullptr},
    {ActionVerboseSet, BooleanArg, "actionVerbose", nullptr, Setter(), nullptr},
    {SetBackgroundAlpha, AlphaArgs, "setBackgroundAlpha", nullptr, Method(1, 1), nullptr},
    {GetStackTrace, StringResult, "getStackTrace", nullptr, Method(0, 0), nullptr},
    {GetCodeFileName, StringResult, "getCodeFileName", nullptr, Method(0, 0), nullptr},
    {GetCodeFileNames, ArrayResult, "getCodeFileNames", nullptr, Method(0, 0), nullptr},
    {DescribeType, AnyToString, "describeType", nullptr, Method(1, 1), nullptr},
    {PrintObjectsReport, ReportArgs, "printObjectsReport", nullptr, Method(0, 3), nullptr},
    {GetApplicationDomainClasses, DomainArgs, "getApplicationDomainClasses", nullptr, Method(1, 1), nullptr},
};

// Each value is a separate bit, so flags can be combined with a bitwise or: 1 | 4 gives 5.
inline constexpr ConstantUInt ReportFlags[] = {
    {"REPORT_SHORT_FILENAMES", 1},
    {"REPORT_NO_CIRCULAR_REFERENCES", 2},
    {"REPORT_SUPPRESS_OVERALL_STATS", 4},
    {"REPORT_ONLY_ANON_OBJ_ADDRESSES", 8},
};
// Member i is bound to the offset of Values[i], so row 2 lies 8 bytes after row 0. MakeSystemEx
// must build its class object from this same table, or the offsets would not fit its storage.
constexpr auto ReportMembers = UIntConstantMembers<ReportFlags>();

ClassTraits* MakeSystemEx(VM& vm)
{
    return MakeNativeClass<UIntConstantsClass<ReportFlags>>(vm, SystemExInfo);
}

} // namespace

const TypeInfo SystemExType = NativeType(TypeInfo::Flag_Final, "SystemEx", "lodestone.fx", &ObjectType,
                                         sizeof(Instance), ClassMethods, ReportMembers);
const ClassInfo SystemExInfo = NativeInfo(SystemExType, MakeSystemEx, ClassMethods, ReportMembers);

} // namespace Lodestone::Fx::AS3::Classes
