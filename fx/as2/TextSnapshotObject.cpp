/*
 * Gives scripts a searchable, selectable view of the static text in a movie clip.
 * MovieClipGetTextSnapshot gathers the clip's static text characters into a new snapshot object,
 * and the method functions then work on that object's StaticTextSnapshotData. They get the data
 * through SnapshotOf, which reports a wrong this, then check the argument count where they need
 * arguments, and leave the result untouched when either test fails. For getTextRunInfo the data
 * calls back a visitor, RunInfoMaker, which turns each character it is shown into a script object
 * in an array.
 */
#include "fx/as2/TextSnapshotObject.h"

#include "fx/as2/ArrayObject.h"
#include "fx/as2/CallRecord.h"
#include "fx/as2/MovieClipObject.h"
#include "fx/as2/ScriptGlobals.h"
#include "fx/core/Sprite.h"
#include "fx/core/StaticTextCharacter.h"
#include "render/Font.h"

#include <array>
#include <iterator>
#include <utility>

namespace Lodestone::Fx::AS2
{

TextSnapshotObject::TextSnapshotObject(ScriptEnvironment* env) : Object(env->GetGlobals()->GetCollector())
{
    SetPrototype(env->GetNameContext(), env->GetGlobals()->GetPrototype(Builtin_TextSnapshot));
}

void MovieClipGetTextSnapshot(CallRecord& call)
{
    Sprite* clip = MovieClipOf(call);
    // Without a collector no snapshot is made and the result is left as it is.
    if (!clip || !call.pEnv->GetGlobals()->GetCollector()) return;
    auto* snapshot = new TextSnapshotObject(call.pEnv);
    ArrayPOD<DisplayObject*> children;
    clip->FillTextSnapshot(&children);
    // The type test is what makes the downcast valid; other children are passed over. Text is
    // added in the order of the list.
    for (uint64_t i = 0; i < children.GetSize(); ++i)
        if (children[i]->GetType() == DisplayObject::Type_StaticText)
            snapshot->GetData().AddStaticText(static_cast<StaticTextCharacter*>(children[i]));
    // The result takes its own count before the creator's is released; the other way round the
    // object could die in between.
    call.pResult->SetObject(snapshot);
    snapshot->Release();
}

namespace
{

StaticTextSnapshotData* SnapshotOf(const CallRecord& call)
{
    // The type check has to come before the cast. A null return means the bad this has been
    // reported already, so callers simply return.
    if (call.CheckThisType(ObjectType_TextSnapshot))
        return &static_cast<TextSnapshotObject*>(call.pThis)->GetData();
    call.ReportBadThis("TextSnapshot");
    return nullptr;
}

int64_t IndexArg(const CallRecord& call, unsigned i)
{
    // Unsigned first, then widened, so an index is never negative: -1 becomes 4294967295.
    return int64_t(call.Arg(i)->ToUInt32(call.pEnv));
}

// An end at or below the start names the start's character alone.
int64_t RangeEnd(int64_t start, int64_t end)
{
    // Ends are exclusive: 2 and 5 stay 2 to 5, three characters, while 5 and 2, or 5 and 5, become
    // 5 to 6.
    return end > start ? end : start + 1;
}

void SetText(const CallRecord& call, const String& text)
{
    call.pResult->SetString(call.pEnv->CreateStringN(text.ToCStr(), text.GetSize()));
}

void FindText(CallRecord& call)
{
    StaticTextSnapshotData* data = SnapshotOf(call);
    if (!data || call.ArgCount < 3) return;
    // The arguments are converted left to right, an order that shows when they are objects with
    // their own valueOf or toString.
    const int64_t start = IndexArg(call, 0);
    const ASString text = call.Arg(1)->ToString(call.pEnv);
    const bool caseSensitive = call.Arg(2)->ToBoolean(call.pEnv);
    // The string has to stay alive across this call, which gets a pointer into it.
    call.pResult->SetInt(int32_t(data->FindText(start, text.ToCStr(), caseSensitive)));
}

void GetCount(CallRecord& call)
{
    if (StaticTextSnapshotData* data = SnapshotOf(call)) call.pResult->SetInt(int32_t(data->GetCharCount()));
}

void GetSelected(CallRecord& call)
{
    StaticTextSnapshotData* data = SnapshotOf(call);
    if (!data || call.ArgCount < 1) return;
    const int64_t start = IndexArg(call, 0);
    // Without an end the range runs to the last character: of 10 characters, start 4 asks about 4
    // to 10. RangeEnd still applies, so start 12 asks about 12 to 13.
    const int64_t end = call.ArgCount > 1 ? IndexArg(call, 1) : int64_t(data->GetCharCount());
    call.pResult->SetBool(data->IsSelected(start, RangeEnd(start, end)));
}

void GetSelectedText(CallRecord& call)
{
    StaticTextSnapshotData* data = SnapshotOf(call);
    if (!data) return;
    // The argument is optional, so no count is required; line feeds are off without it.
    const bool lineFeeds = call.ArgCount > 0 && call.Arg(0)->ToBoolean(call.pEnv);
    SetText(call, data->GetSelectedText(lineFeeds));
}

void GetText(CallRecord& call)
{
    StaticTextSnapshotData* data = SnapshotOf(call);
    if (!data || call.ArgCount < 2) return;
    const int64_t start = IndexArg(call, 0);
    const int64_t end = RangeEnd(start, IndexArg(call, 1));
    const bool lineFeeds = call.ArgCount > 2 && call.Arg(2)->ToBoolean(call.pEnv);
    SetText(call, data->GetSubString(start, end, lineFeeds));
}

// The record member names in their order, interned once per call.
enum RunMember : unsigned
{
    // The values index RunMemberNames and Names. Visit also computes with them, adding up to 5 to
    // Run_MatrixA and up to 7 to Run_Corner0x, so these two stretches must stay unbroken and in
    // this order.
    Run_IndexInRun,
    Run_Font,
    Run_Color,
    Run_Height,
    Run_Selected,
    Run_MatrixA,
    Run_MatrixB,
    Run_MatrixC,
    Run_MatrixD,
    Run_MatrixTx,
    Run_MatrixTy,
    Run_Corner0x,
    // Four x and y pairs start at 11, which gives 19; only the first of the eight has an
    // enumerator.
    Run_Count = Run_Corner0x + 8,
};
constexpr std::array<const char*, Run_Count> RunMemberNames = {
    "indexInRun", "font",     "color",     "height",    "selected", "matrix_a", "matrix_b",
    "matrix_c",   "matrix_d", "matrix_tx", "matrix_ty", "corner0x", "corner0y", "corner1x",
    "corner1y",   "corner2x", "corner2y",  "corner3x",  "corner3y",
};
static_assert(RunMemberNames.size() == 19);

// One plain object per character, appended to the array.
class RunInfoMaker final : public StaticTextRunVisitor
{
public:
    // The array pointer is borrowed without a count, so the maker must not outlive the caller's
    // hold on the array.
    RunInfoMaker(ScriptEnvironment* env, ArrayObject* array)
        : pEnv(env), pArray(array), pPrototype(env->GetGlobals()->GetPrototype(Builtin_Object)),
          Names(MakeNames(env->GetGlobals(), std::make_index_sequence<Run_Count>())),
          LastFontName(env->CreateConstString(""))
    {
    }

    void Visit(const StaticTextRunInfo& info) override
    {
        // Visit returns nothing and so cannot stop the walk; after a failed append it ignores the
        // remaining characters instead.
        if (Failed) return;
        auto* record = new Object(pEnv->GetGlobals()->GetCollector());
        const NameContext names = pEnv->GetNameContext();
        record->SetPrototype(names, pPrototype);
        Value v;
        v.SetInt(int32_t(info.Index));
        Put(record, Run_IndexInRun, v);
        v.SetString(FontName(info.Font));
        Put(record, Run_Font, v);
        v.SetNumber(double(float(info.Color)));
        Put(record, Run_Color, v);
        // The record's height is in twips; the snapshot keeps pixels.
        v.SetNumber(double(info.Size * 20.0f));
        Put(record, Run_Height, v);
        v.SetBool(info.Selected);
        Put(record, Run_Selected, v);
        const Render::Matrix2x4& m = info.Matrix;
        // Reads the matrix column by column for a, b, c and d, then takes the translation from
        // column 3; column 2 is skipped.
        const float matrix[6] = {m.M[0][0], m.M[1][0], m.M[0][1], m.M[1][1], m.M[0][3], m.M[1][3]};
        for (unsigned i = 0; i < 6; ++i)
            PutPixels(record, Run_MatrixA + i, matrix[i]);
        // The snapshot's corners run top-left, top-right, bottom-right, bottom-left; scripts read
        // them from the bottom-left corner round.
        constexpr unsigned Order[4] = {3, 2, 1, 0};
        // corner0 comes from Corners[3] and corner3 from Corners[0]. For i = 1 the pair goes to
        // members 13 and 14, corner1x and corner1y.
        for (unsigned i = 0; i < 4; ++i)
        {
            PutPixels(record, Run_Corner0x + 2 * i, info.Corners[Order[i]].x);
            PutPixels(record, Run_Corner0x + 2 * i + 1, info.Corners[Order[i]].y);
        }
        // v keeps the record alive after the release, through PushBack, and lets it go at the end
        // of the call if the append fails.
        v.SetObject(record);
        record->Release();
        if (!pArray->PushBack(v)) Failed = true;
    }

private:
    static ASString NameOf(ScriptGlobals* globals, unsigned i)
    {
        return i == Run_Height ? globals->GetBuiltin(Builtin_height)
                               : globals->CreateConstString(RunMemberNames[i]);
    }
    template <size_t... I>
    static std::array<ASString, Run_Count> MakeNames(ScriptGlobals* globals, std::index_sequence<I...>)
    {
        // Expands in index order, so Names[i] is the name of RunMember i.
        return {{NameOf(globals, unsigned(I))...}};
    }

    void Put(Object* record, unsigned member, const Value& v)
    {
        record->SetMember(pEnv, Names[member], v, 0);
    }
    void PutPixels(Object* record, unsigned member, float twips)
    {
        Value v;
        // 20 twips to a pixel: 240 gives 12.
        v.SetNumber(double(twips * 0.05f));
        Put(record, member, v);
    }
    // Runs share fonts: the last name is kept.
    const ASString& FontName(Render::Font* font)
    {
        // Compares pointers, not names. The starting state pairs a null font with an empty name,
        // so a null font seen first creates no string.
        if (font != pLastFont)
        {
            pLastFont = font;
            LastFontName = pEnv->CreateString(font && font->GetName() ? font->GetName() : "");
        }
        return LastFontName;
    }

    ScriptEnvironment* pEnv;
    ArrayObject* pArray;
    Object* pPrototype;
    std::array<ASString, Run_Count> Names;
    Render::Font* pLastFont = nullptr;
    ASString LastFontName;
    bool Failed = false;
};

void GetTextRunInfo(CallRecord& call)
{
    StaticTextSnapshotData* data = SnapshotOf(call);
    if (!data || call.ArgCount < 2) return;
    const int64_t start = IndexArg(call, 0);
    // The end goes on as given, without RangeEnd, so an end at or below the start is left to
    // GetTextRunInfo of the data.
    const int64_t end = IndexArg(call, 1);
    ArrayObject* array = call.pEnv->CreateArray();
    if (!array) return;
    {
        // The inner block ends the maker, with its bare pointer, before the array's count is
        // released.
        RunInfoMaker maker(call.pEnv, array);
        data->GetTextRunInfo(&maker, start, end);
    }
    call.pResult->SetObject(array);
    array->Release();
}

void HitTestTextNearPos(CallRecord& call)
{
    StaticTextSnapshotData* data = SnapshotOf(call);
    if (!data || call.ArgCount < 2) return;
    // Position and distance arrive in pixels and are handed on in twips; a missing distance is 0.
    const float x = PixelsToTwips(call.Arg(0)->ToNumber(call.pEnv));
    const float y = PixelsToTwips(call.Arg(1)->ToNumber(call.pEnv));
    const float distance = call.ArgCount > 2 ? PixelsToTwips(call.Arg(2)->ToNumber(call.pEnv)) : 0.0f;
    call.pResult->SetNumber(double(data->HitTestTextNearPos(x, y, distance)));
}

void SetSelectColor(CallRecord& call)
{
    StaticTextSnapshotData* data = SnapshotOf(call);
    if (!data || call.ArgCount < 1) return;
    // The alpha byte is forced to opaque: 0x00FF00 becomes 0xFF00FF00, and an alpha given by the
    // script is lost.
    data->SetSelectColor(Render::Color(call.Arg(0)->ToUInt32(call.pEnv) | 0xFF000000u));
}

void SetSelected(CallRecord& call)
{
    StaticTextSnapshotData* data = SnapshotOf(call);
    if (!data || call.ArgCount < 3) return;
    const int64_t start = IndexArg(call, 0);
    // As in getText, an end at or below the start selects or clears the start's character alone.
    const int64_t end = RangeEnd(start, IndexArg(call, 1));
    data->SetSelected(start, end, call.Arg(2)->ToBoolean(call.pEnv));
}

Object* NewTextSnapshot(ScriptEnvironment* env)
{
    // An instance made here has had no text added; MovieClipGetTextSnapshot is what fills one from
    // a clip.
    return env->GetGlobals()->GetCollector() ? new TextSnapshotObject(env) : nullptr;
}

void NoConstructorWork(CallRecord&) {}

} // namespace

const FunctionTableEntry TextSnapshotMethods[] = {
    {"findText", FindText},
    {"getCount", GetCount},
    {"getSelected", GetSelected},
    {"getSelectedText", GetSelectedText},
    {"getText", GetText},
    {"getTextRunInfo", GetTextRunInfo},
    {"hitTestTextNearPos", HitTestTextNearPos},
    {"setSelectColor", SetSelectColor},
    {"setSelected", SetSelected},
    {nullptr, nullptr},
};
// The null entry that ends the table is counted in, so adding a method means changing the nine
// here as well.
static_assert(std::size(TextSnapshotMethods) == 9 + 1, "the TextSnapshot table has nine methods");

const ClassRow TextSnapshotClassRow = {
    Builtin_TextSnapshot, NoConstructorWork, NewTextSnapshot, nullptr, TextSnapshotMethods, nullptr,
};

} // namespace Lodestone::Fx::AS2
