// flash.desktop.Clipboard, ClipboardFormats and ClipboardTransferMode.
#include "fx/as3/classes/flash/desktop/ClipboardClasses.h"

#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/NativeSupport.h"
#include "fx/as3/classes/flash/events/EventBinding.h"
#include "fx/as3/classes/flash/system/PlayerHost.h"
#include "fx/load/TextEditingStates.h"
#include "kernel/UTF8Util.h"

#include <array>
#include <cstring>
#include <optional>
#include <string>

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

using namespace EventBinding;

// Gives scripts a clipboard object whose contents live in the movie's state and not in the object,
// so all instances see the same text. A call turns its format name into a flag bit through one
// table, fetches the state, wraps it in StoreOf and works on the ClipboardStore that comes out.
// StoreOf uses the state directly if it is a store, or puts an adapter around the loader's text
// clipboard. The state pointer and the StoreOf must stay alive as locals until the store has been
// used.
struct FormatRow
{
    uint32_t Flag;
    const char* Name;
};
// Searched in order; the flags are also the bits of the store's format mask.
constexpr FormatRow ClipboardFormatTable[] = {
    {0x01, "air:text"},
    {0x02, "air:rtf"},
    {0x04, "air:bitmap"},
    {0x08, "air:file list"},
    {0x10, "air:file promise list"},
    {0x20, "air:html"},
    {0x40, "air:url"},
};
// Adds up to 0x23. A URL flag of 0x40 shares no bit with it, so getData and setData turn it away,
// while 0x20 for HTML passes.
constexpr uint32_t TextFlags = 0x01 | 0x02 | 0x20;

// UTF-16 units as an interned string, surrogate pairs joined into one character.
ASString StringFromUnits(VM& vm, const char16_t* units, size_t count)
{
    std::string text;
    text.reserve(count);
    for (size_t i = 0; i < count; ++i)
    {
        uint32_t c = units[i];
        // The check on i + 1 comes before the read of the next unit, so a high surrogate at the
        // end is not paired. For D83D DE00 the sum is 0x10000 + 0xF400 + 0x200 = 0x1F600, and ++i
        // consumes the second unit. An unpaired surrogate goes to the encoder unchanged.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
        // Buffer and size start afresh for each character, so the append below adds only the bytes
        // of this one.
        char bytes[8];
        intptr_t size = 0;
        UTF8Util::EncodeChar(bytes, intptr_t(sizeof(bytes)), &size, c);
        text.append(bytes, size_t(size));
    }
    return vm.GetStringManager().CreateStringN(text.data(), text.size());
}

// The store of the movie, fetched afresh for each call; null without one.
Ptr<State> StoreState(VM& vm)
{
    // A missing host gives the same null pointer as a missing state, so callers have one case to
    // handle.
    PlayerHost* host = PlayerHost::Of(vm);
    return host ? host->GetMovieState(State_TextClipboard) : Ptr<State>();
}
// The loader's text clipboard seen as a store: its format queries and clear hooks are the
// state's first virtual slots, which answer nothing and do nothing until a store overrides them.
class TextClipboardStore final : public ClipboardStore
{
public:
    // Keeps a plain reference, so the state must outlive the adapter.
    explicit TextClipboardStore(TextClipboardState& state) : Clipboard(state) {}
    uint32_t GetAvailableFormats() const override { return Clipboard.GetReserved1(); }
    bool HasFormat(uint32_t) const override { return Clipboard.GetReserved3(); }
    std::u16string GetClipboardText() const override
    {
        // An unset buffer has a null text pointer, from which a u16string must not be built; it
        // becomes the empty string.
        const WStringBuffer& text = Clipboard.GetText();
        return text.GetText() ? std::u16string(text.GetText(), text.GetLength()) : std::u16string();
    }
    void SetClipboardText(const String& text) override { Clipboard.SetText(text); }
    void Clear() override { Clipboard.OnReserved1(); }
    void ClearData(uint32_t) override { Clipboard.OnReserved2(); }

private:
    TextClipboardState& Clipboard;
};

// The store behind a movie state: one that is a store itself, or the loader's text clipboard.
class StoreOf
{
public:
    explicit StoreOf(const Ptr<State>& state)
    {
        // A state that is itself a store wins over the adapter. With a null state both casts give
        // null, and pStore stays null.
        if ((pStore = dynamic_cast<ClipboardStore*>(state.GetPtr()))) return;
        if (auto* text = dynamic_cast<TextClipboardState*>(state.GetPtr()))
            pStore = &Adapter.emplace(*text);
    }
    // The pointer may lead into this object's own Adapter, so it is good only as long as the
    // StoreOf lives; the thunks therefore keep a named local and do not copy it.
    operator ClipboardStore*() { return pStore; }

private:
    std::optional<TextClipboardStore> Adapter;
    ClipboardStore* pStore = nullptr;
};

// Returns 0 for a missing argument as well as for an unknown name, so "air:html" gives 0x20 and
// "air:HTML" gives 0.
uint32_t FlagArg(VM& vm, const Value* argv, unsigned argc)
{
    if (!argc) return 0;
    const ASString name = ConvertArg<ASString>(vm, argv[0]);
    return ClipboardFormatFlag(name.ToCStr(), name.GetSize());
}

// The VM-wide general clipboard lives in the class object, made on first use.
class ClipboardClass final : public NativeClass
{
public:
    explicit ClipboardClass(ClassTraits& traits) : NativeClass(traits) {}
    void ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor) override
    {
        // The base class visits its own references first; General is then reported as well, since
        // the collector has to know of each reference this object holds.
        NativeClass::ForEachChild_GC(collector, visitor);
        General.Visit(collector, visitor);
    }
    // Empty until the first read of generalClipboard succeeds.
    SPtr<Object> General;
};

void GeneralClipboardGet(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    // Null is set first, so both early returns below leave a defined result.
    result.SetNull();
    auto* cls = dynamic_cast<ClipboardClass*>(ObjectOf(self));
    if (!cls) return;
    if (!cls->General)
    {
        // Construction goes into a local, and General is assigned only on success; after a failure
        // the next read tries again.
        SPtr<Object> made;
        if (!vm.ConstructBuiltinObject(
                made, vm.GetStringManager().CreateConstString("flash.desktop.Clipboard"), 0, nullptr))
            return;
        cls->General = made;
    }
    result.SetObject(cls->General.GetPtr());
}

void FormatsGet(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned, const Value*)
{
    Value array;
    // Without an array the result is left as it came in.
    if (!vm.MakeArray(array) || !ObjectOf(array)) return;
    const Ptr<State> state = StoreState(vm);
    StoreOf of(state);
    ClipboardStore* store = of;
    // No store means an empty mask and so an empty array. A mask of 0x21 gives "air:text" and then
    // "air:html", in table order.
    const uint32_t mask = store ? store->GetAvailableFormats() : 0;
    for (const FormatRow& row : ClipboardFormatTable)
        if (mask & row.Flag)
            (void)vm.PushToArray(*ObjectOf(array),
                                 Value::ConstructString(vm.GetStringManager().CreateConstString(row.Name)));
    result.Assign(array);
}

void ClearThunk(const ThunkInfo&, VM& vm, const Value&, Value&, unsigned, const Value*)
{
    const Ptr<State> state = StoreState(vm);
    StoreOf of(state);
    if (ClipboardStore* store = of) store->Clear();
}

void ClearDataThunk(const ThunkInfo&, VM& vm, const Value&, Value&, unsigned argc, const Value* argv)
{
    // An unknown name becomes 0 and is still passed on; what to do with it is up to the store.
    const uint32_t flag = FlagArg(vm, argv, argc);
    const Ptr<State> state = StoreState(vm);
    StoreOf of(state);
    if (ClipboardStore* store = of) store->ClearData(flag);
}

void HasFormatThunk(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned argc, const Value* argv)
{
    ThunkResult<bool> r(vm, result);
    const uint32_t flag = FlagArg(vm, argv, argc);
    const Ptr<State> state = StoreState(vm);
    StoreOf of(state);
    // Without a store nothing is set, and r keeps the value it started with.
    if (ClipboardStore* store = of) r.Set(store->HasFormat(flag));
}

void GetDataThunk(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned argc, const Value* argv)
{
    const uint32_t flag = FlagArg(vm, argv, argc);
    // A bitmap request has flag 0x04, and 0x04 & 0x23 is 0, so the result stays untouched. The
    // three text formats all go on to the same plain text, and the second argument is not read.
    if (!(flag & TextFlags)) return;
    const Ptr<State> state = StoreState(vm);
    StoreOf of(state);
    ClipboardStore* store = of;
    // Without a store a text request yields an empty string, not null.
    const std::u16string text = store ? store->GetClipboardText() : std::u16string();
    result.SetString(StringFromUnits(vm, text.data(), text.size()));
}

void SetDataThunk(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned argc, const Value* argv)
{
    ThunkResult<bool> r(vm, result);
    const uint32_t flag = FlagArg(vm, argv, argc);
    // Leaves before r.Set(true), so unknown and non-text formats do not report success.
    if (!(flag & TextFlags)) return;
    // Only Strings are stored; other data is accepted and dropped.
    if (argc > 1 && argv[1].IsString() && !argv[1].IsNull())
    {
        // The local keeps the characters alive while String is built from its pointer and length.
        const ASString text = argv[1].AsString();
        const Ptr<State> state = StoreState(vm);
        StoreOf of(state);
        if (ClipboardStore* store = of) store->SetClipboardText(String(text.ToCStr(), text.GetSize()));
    }
    // Reached for any text format, even if the data was dropped or there was no store to take it.
    r.Set(true);
}

void SetDataHandlerThunk(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned, const Value*)
{
    ThunkResult<bool> r(vm, result);
    static const char Line[] = "The method instance::Clipboard::setDataHandler() is not implemented\n";
    // sizeof counts the closing zero of the literal, which is not part of the output.
    vm.Output(2, Line, sizeof(Line) - 1);
}

// In these signature arrays the first entry is the result type and the rest are the parameters in
// order; nullptr in front means no result type is declared, as for getData.
const TypeInfo* const ClipboardResult[] = {&ClipboardType};
const TypeInfo* const GetDataArgs[] = {nullptr, &StringType, &StringType};
const TypeInfo* const SetDataArgs[] = {&BooleanType, &StringType, &ObjectType, &BooleanType};
const TypeInfo* const SetHandlerArgs[] = {&BooleanType, &StringType, &FunctionType, &BooleanType};
const TypeInfo* const BooleanFromString[] = {&BooleanType, &StringType};

constinit const ThunkInfo ClassMethods[] = {
    {GeneralClipboardGet, ClipboardResult, "generalClipboard", nullptr, Getter(), nullptr},
};
// Method takes the least and the greatest number of arguments. Method(2, 3) for setData fits the
// three parameter types in SetDataArgs, the last being optional; change both together.
constinit const ThunkInfo InstanceMethods[] = {
    {FormatsGet, ArrayResult, "formats", nullptr, Getter(), nullptr},
    {ClearThunk, NoResult, "clear", nullptr, Method(0, 0), nullptr},
    {ClearDataThunk, StringArg, "clearData", nullptr, Method(1, 1), nullptr},
    {GetDataThunk, GetDataArgs, "getData", nullptr, Method(1, 2), nullptr},
    {HasFormatThunk, BooleanFromString, "hasFormat", nullptr, Method(1, 1), nullptr},
    {SetDataThunk, SetDataArgs, "setData", nullptr, Method(2, 3), nullptr},
    {SetDataHandlerThunk, SetHandlerArgs, "setDataHandler", nullptr, Method(2, 3), nullptr},
};

// The texts must match the names in ClipboardFormatTable byte for byte, because a script passes
// them back to be looked up there.
inline constexpr std::array<ConstantText, 6> FormatConstants = {{
    {"BITMAP_FORMAT", "air:bitmap"},
    {"FILE_LIST_FORMAT", "air:file list"},
    {"FILE_PROMISE_LIST_FORMAT", "air:file promise list"},
    {"HTML_FORMAT", "air:html"},
    {"TEXT_FORMAT", "air:text"},
    {"URL_FORMAT", "air:url"},
}};
// Built from the same array that MakeFormats gives to the class object, so member descriptions and
// values stay in step.
constexpr auto FormatMembers = TextConstantMembers<FormatConstants>();
inline constexpr std::array<ConstantText, 4> TransferConstants = {{
    {"CLONE_ONLY", "cloneOnly"},
    {"CLONE_PREFERRED", "clonePreferred"},
    {"ORIGINAL_ONLY", "originalOnly"},
    {"ORIGINAL_PREFERRED", "originalPreferred"},
}};
constexpr auto TransferMembers = TextConstantMembers<TransferConstants>();

// Declared ahead because each class record needs its function's address, while each function body
// needs the record.
ClassTraits* MakeClipboard(VM& vm);
ClassTraits* MakeFormats(VM& vm);
ClassTraits* MakeTransfer(VM& vm);

constexpr uint32_t Placeholder = TypeInfo::Flag_Placeholder;

const ClassInfo ClipboardInfo = NativeInfo(ClipboardType, MakeClipboard, ClassMethods, {}, InstanceMethods);
const TypeInfo FormatsType = NativeType(Placeholder, "ClipboardFormats", "flash.desktop", &ObjectType,
                                        sizeof(Instance), {}, FormatMembers);
const ClassInfo FormatsInfo = NativeInfo(FormatsType, MakeFormats, {}, FormatMembers);
const TypeInfo TransferType = NativeType(Placeholder, "ClipboardTransferMode", "flash.desktop", &ObjectType,
                                         sizeof(Instance), {}, TransferMembers);
const ClassInfo TransferInfo = NativeInfo(TransferType, MakeTransfer, {}, TransferMembers);

// The class object must be a ClipboardClass: GeneralClipboardGet casts to it and answers null for
// anything else.
ClassTraits* MakeClipboard(VM& vm)
{
    return MakeNativeClass<ClipboardClass, PlacedInstanceTraits<Instance>>(vm, ClipboardInfo);
}
ClassTraits* MakeFormats(VM& vm)
{
    return MakeNativeClass<TextConstantsClass<FormatConstants>>(vm, FormatsInfo);
}
ClassTraits* MakeTransfer(VM& vm)
{
    return MakeNativeClass<TextConstantsClass<TransferConstants>>(vm, TransferInfo);
}

} // namespace

// Lengths are compared first, which keeps memcmp inside both strings and stops a prefix such as
// "air:tex" from matching. The name needs no closing zero, and case counts.
uint32_t ClipboardFormatFlag(const char* name, size_t size)
{
    for (const FormatRow& row : ClipboardFormatTable)
        if (std::strlen(row.Name) == size && std::memcmp(row.Name, name, size) == 0) return row.Flag;
    return 0;
}

// Instances have the plain Instance size, as they hold no clipboard data of their own.
const TypeInfo ClipboardType = NativeType(Placeholder, "Clipboard", "flash.desktop", &ObjectType,
                                          sizeof(Instance), ClassMethods, {}, InstanceMethods);

// A class added to this file needs its record here, ahead of the closing nullptr.
const ClassInfo* const ClipboardClassTable[] = {&ClipboardInfo, &FormatsInfo, &TransferInfo, nullptr};

} // namespace Lodestone::Fx::AS3::Classes
