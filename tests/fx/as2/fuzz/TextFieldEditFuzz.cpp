// Fuzzed UTF-8 (characters above U+FFFF included) and indices through replaceSel, replaceText and
// appendText on the corpus's edit_text field, called through the TextField prototype as scripts call
// them, with a query of the line and the character at an index between the edits: no read or write
// past a buffer, the stack left as found and the cursor inside the text after every call.
// Input: records of an op byte, two little-endian 32-bit indices, a 16-bit length and that many
// text bytes. Bit 0x80 of the op scales the indices by 2^20 (past any text and the 32-bit range).
#include "fx/as2/ScriptGlobals.h"
#include "tests/fx/as2/TextCorpusRig.h"
#include "tests/fx/as2/support/FieldThis.h"
#include "tests/fx/fuzz/FuzzHeap.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace LsTest::AS2;
using AS2Value = Lodestone::Fx::AS2::Value;

namespace
{

struct FieldRig
{
    MovieRig Rig;
    ScriptEnvironment* Env = nullptr;
    TextField* Field = nullptr;
    FieldThis* This = nullptr;

    bool Start()
    {
        MakeTextCharacters(Rig);
        if (!Rig.Start(CorpusFile("edittext_margins"))) return false;
        Env = Rig.Root->Binding(Rig.Level0())->Env.get();
        Field = static_cast<TextField*>(FirstChildOfType(Rig, DisplayObject::Type_TextField));
        if (!Env || !Field || !Field->CreateEditor()) return false;
        This = new FieldThis(&Rig.Gc, Field);
        This->SetPrototype(Env->GetNameContext(), Env->GetGlobals()->GetPrototype(Builtin_TextField));
        Env->Push(AS2Value()); // the bottom slot, as under a running script
        return true;
    }

    void Call(const char* method, const std::vector<AS2Value>& args)
    {
        AS2Value function;
        if (!This->GetMember(Env, Rig.Str(method), &function)) std::abort();
        for (size_t i = args.size(); i > 0; --i)
            Env->Push(args[i - 1]);
        AS2Value result;
        function.Invoke(&result, This, Env, unsigned(args.size()), Env->GetStack().GetTopIndex(), method);
        Env->Drop(unsigned(args.size()));
        (void)result.ToString(Env);
    }
};

uint32_t Read32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LsFuzz::StartHeap();
    static FieldRig* rig = nullptr;
    if (!rig)
    {
        rig = new FieldRig;
        if (!rig->Start()) std::abort();
    }
    ScriptEnvironment* env = rig->Env;
    Render::Text::DocumentView* view = rig->Field->GetDocumentView();
    // Setting the view's text directly leaves the editor's cursor where the last input put it.
    view->SetText("abcdefghij");
    auto* editor = static_cast<Render::Text::TextEditor*>(view->GetEditor());
    editor->SetCursorPos(0, false);
    const int top = env->GetStack().GetTopIndex();
    constexpr size_t Header = 11;
    for (size_t at = 0; at + Header <= size;)
    {
        const uint8_t op = data[at];
        const double scale = op & 0x80 ? 1048576.0 : 1.0;
        const double a = double(int32_t(Read32(data + at + 1))) * scale;
        const double b = double(int32_t(Read32(data + at + 5))) * scale;
        size_t length = size_t(data[at + 9]) | size_t(data[at + 10]) << 8;
        at += Header;
        if (length > size - at) length = size - at;
        const AS2Value text(env->CreateStringN(reinterpret_cast<const char*>(data + at), length));
        at += length;
        switch (op & 3)
        {
        case 0:
            rig->Field->SetSelection(int64_t(a), int64_t(b));
            rig->Call("replaceSel", {text});
            break;
        case 1:
            rig->Call("replaceText", {AS2Value(a), AS2Value(b), text});
            break;
        case 2:
            rig->Call("appendText", {text});
            break;
        default:
            rig->Call("getLineText", {AS2Value(a)});
            rig->Call("getCharBoundaries", {AS2Value(b)});
            rig->Call("getTextFormat", {AS2Value(a), AS2Value(b)});
            break;
        }
        if (env->GetStack().GetTopIndex() != top) std::abort();
        const uint64_t textLength = view->GetDocument()->GetLength();
        if (editor->GetCursorPos() < 0 || uint64_t(editor->GetCursorPos()) > textLength)
        {
            std::fprintf(stderr, "op %d: cursor %lld beyond %llu\n", op,
                         static_cast<long long>(editor->GetCursorPos()),
                         static_cast<unsigned long long>(textLength));
            std::abort();
        }
        (void)view->GetText();
        // Long texts only slow the run down.
        if (textLength > 8192)
        {
            view->SetText("abc");
            editor->SetCursorPos(0, false);
        }
    }
    rig->Rig.TheLog->Entries.clear();
    rig->Rig.Gc.Collect(nullptr);
    return 0;
}
