// Fuzzed style members through the declaration visitor and the CSS parser, the format visitor and
// TextFormat assignment: no read past a text, no undefined behaviour, the format visitor never
// writes a member, and a TextFormat filled from another's formats holds the same formats.
//
// Input: a flags byte (bit 0: SWF 8 instead of 7, bit 1: the extensions switch), then texts split
// at zero bytes, taken as name, value, name, value... A value text starting with 1 is a number
// (the rest read as a decimal number), 2 a boolean (rest not empty), 3 undefined, 4 null, 5 an
// array of the comma-separated numbers after it; any other value text is a string.
#include "fx/as2/CSSVisitors.h"
#include "fx/as2/TextFormatObject.h"
#include "fx/text/StyleSheet.h"
#include "kernel/Std.h"
#include "tests/fx/as2/support/ScriptRig.h"
#include "tests/fx/fuzz/FuzzHeap.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

using namespace LsTest::AS2;

namespace
{

struct World
{
    World()
        : Strings(new ASStringManager(Memory::GetGlobalHeap())), Gc(new RefCountCollector),
          Globals(Strings, Gc), Quiet(new Log), Env7(&Globals, 7, Quiet), Env8(&Globals, 8, Quiet)
    {
    }
    ASStringManager* Strings;
    RefCountCollector* Gc;
    ScriptGlobals Globals;
    Log* Quiet;
    TestEnvironment Env7;
    TestEnvironment Env8;
};

// Counts the members other than the prototype link that are not Null.
class NotNullCounter final : public MemberVisitor
{
public:
    void Visit(const ASString& name, const Value& value, uint8_t) override
    {
        if (std::strcmp(name.ToCStr(), "__proto__") != 0 && value.GetKind() != ValueKind::Null) ++Count;
    }
    int Count = 0;
};

double ReadNumber(const std::string& text)
{
    return Std::StringToDouble(text.c_str(), nullptr);
}

Value MakeValue(ScriptEnvironment* env, const std::string& token)
{
    Value v;
    const std::string rest = token.empty() ? std::string() : token.substr(1);
    switch (token.empty() ? 0 : token[0])
    {
    case 1:
        v.SetNumber(ReadNumber(rest));
        break;
    case 2:
        v.SetBool(!rest.empty());
        break;
    case 3:
        break;
    case 4:
        v.SetNull();
        break;
    case 5:
    {
        ArrayObject* array = env->CreateArray();
        size_t at = 0;
        uint64_t index = 0;
        while (!rest.empty() && at <= rest.size() && index < 64)
        {
            const size_t comma = std::min(rest.find(',', at), rest.size());
            (void)array->SetElement(index++, Value(ReadNumber(rest.substr(at, comma - at))));
            at = comma + 1;
        }
        v.SetObject(array);
        array->Release();
        break;
    }
    default:
        v.SetString(env->CreateStringN(token.data(), token.size()));
        break;
    }
    return v;
}

TextFormatObject* NewFormat(ScriptEnvironment* env)
{
    TextFormatObject* format = NewTextFormatObject(env);
    if (!format) std::abort();
    return format;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LsFuzz::StartHeap();
    static World* world = new World;
    if (size < 1) return 0;
    world->Globals.ExtensionsSwitch = (data[0] & 2) ? 1 : 0;
    TestEnvironment& env = (data[0] & 1) ? world->Env8 : world->Env7;
    std::vector<std::string> tokens;
    const char* text = reinterpret_cast<const char*>(data + 1);
    const size_t textSize = size - 1;
    for (size_t at = 0; at <= textSize && tokens.size() < 128;)
    {
        const void* zero = std::memchr(text + at, 0, textSize - at);
        const size_t end = zero ? size_t(static_cast<const char*>(zero) - text) : textSize;
        tokens.emplace_back(text + at, end - at);
        at = end + 1;
    }
    const int top = env.GetStack().GetTopIndex();
    {
        auto* style = new Object(world->Gc);
        style->SetPrototype(env.GetNameContext(), world->Globals.GetPrototype(Builtin_Object));
        TextFormatObject* assigned = NewFormat(&env);
        for (size_t i = 0; i + 1 < tokens.size(); i += 2)
        {
            const ASString name = env.CreateStringN(tokens[i].data(), tokens[i].size());
            const Value value = MakeValue(&env, tokens[i + 1]);
            style->SetMember(&env, name, value, 0);
            assigned->SetMember(&env, name, value, 0);
        }

        // setStyle's text, parsed whole and as bare declarations.
        String declarations;
        CSSDeclarationVisitor writer(&env, &declarations);
        style->VisitMembers(env.GetNameContext(), &writer, 0, nullptr);
        const std::string css = std::string("s{") + declarations.ToCStr() + "}";
        Ptr<Render::Text::TextStyleSheet> sheet;
        sheet.Adopt(new Render::Text::TextStyleSheet());
        (void)sheet->ParseCSS(css.data(), css.size());
        (void)sheet->ParseCSS(declarations.ToCStr(), declarations.GetSize());

        // transform's reading: formats only.
        TextFormatObject* transformed = NewFormat(&env);
        CSSFormatVisitor applier(&env, transformed);
        style->VisitMembers(env.GetNameContext(), &applier, 0, nullptr);
        NotNullCounter members;
        transformed->VisitMembers(env.GetNameContext(), &members, Visit_Hidden, nullptr);
        if (members.Count != 0) std::abort();

        // Fills: of the transformed formats (NaN spacing and the like reach the members), and of the
        // assigned ones, which must come back equal.
        TextFormatObject* filled = NewFormat(&env);
        filled->SetTextFormat(&env, transformed->GetTextFormat());
        filled->SetParagraphFormat(&env, transformed->GetParagraphFormat());
        filled->SetTextFormat(&env, assigned->GetTextFormat());
        filled->SetParagraphFormat(&env, assigned->GetParagraphFormat());
        if (filled->GetTextFormat() != assigned->GetTextFormat() ||
            filled->GetParagraphFormat() != assigned->GetParagraphFormat())
            std::abort();

        filled->Release();
        transformed->Release();
        assigned->Release();
        style->Release();
    }
    if (env.GetStack().GetTopIndex() != top) std::abort();
    world->Gc->Collect(nullptr);
    return 0;
}
