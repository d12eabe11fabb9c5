#include "fx/as2/StyleSheetObject.h"

#include "fx/as2/ArrayObject.h"
#include "fx/as2/Broadcaster.h"
#include "fx/as2/CSSVisitors.h"
#include "fx/as2/CallRecord.h"
#include "fx/as2/LoadRequests.h"
#include "fx/as2/ScriptGlobals.h"
#include "fx/as2/ScriptRoot.h"
#include "fx/as2/TextFormatObject.h"
#include "fx/as2/XMLNodeObject.h"

namespace Lodestone::Fx::AS2
{

using Render::Text::ParagraphFormat;
using Render::Text::Style;
using Render::Text::TextFormat;
using Render::Text::TextStyleSheet;

namespace
{

StyleSheetObject* ThisSheet(CallRecord& call)
{
    if (!call.CheckThisType(ObjectType_StyleSheet))
    {
        call.ReportBadThis("StyleSheet");
        return nullptr;
    }
    return static_cast<StyleSheetObject*>(call.pThis);
}

// A selector as scripts write it: ".name" is the class style name, anything else a tag style.
struct Selector
{
    int32_t Kind;
    const char* Name;
    size_t Size;
};

Selector ReadSelector(const ASString& text)
{
    if (text.GetSize() && text.ToCStr()[0] == '.')
        return {TextStyleSheet::Selector_Class, text.ToCStr() + 1, text.GetSize() - 1};
    return {TextStyleSheet::Selector_Tag, text.ToCStr(), text.GetSize()};
}

// A counted new instance of the class "_global" holds under name; null when that constructor makes
// nothing or an object of another type (a script may have replaced it).
Object* NewBuiltinOfType(ScriptEnvironment* env, BuiltinName name, int objectType)
{
    ScriptGlobals* globals = env->GetGlobals();
    Object* made = env->CreateObjectByName(globals->GetGlobalObject(), globals->GetBuiltin(name), 0, -1);
    if (made && made->GetObjectType() != objectType)
    {
        made->Release();
        made = nullptr;
    }
    return made;
}

void SetStyleMember(ScriptEnvironment* env, Object* object, const char* name, const Value& value)
{
    object->SetMember(env, env->CreateString(name), value, 0);
}

void SetStyleText(ScriptEnvironment* env, Object* object, const char* name, const char* text)
{
    SetStyleMember(env, object, name, Value(env->CreateString(text)));
}

// The style's present fields as the camel-case members of a plain object. A setter that a script
// put on a prototype runs during SetMember and may change or free the style: it is read from copies.
void WriteStyleMembers(ScriptEnvironment* env, Object* object, const Style& style)
{
    const TextFormat text(style.TextFmt);
    const ParagraphFormat paragraph(style.ParagraphFmt);
    if (text.IsPresent(TextFormat::Present_Color))
    {
        static constexpr char Digits[] = "0123456789ABCDEF";
        const uint32_t rgb = text.GetColor() & 0xFFFFFFu;
        char hex[8] = {'#'};
        for (int i = 0; i < 6; ++i)
            hex[1 + i] = Digits[(rgb >> (20 - 4 * i)) & 0xF];
        SetStyleText(env, object, "color", hex);
    }
    if (text.IsPresent(TextFormat::Present_FontList))
    {
        const String& list = text.GetFontList();
        SetStyleMember(env, object, "fontFamily", Value(env->CreateStringN(list.ToCStr(), list.GetSize())));
    }
    // Twips to points in single precision, as the engine keeps them: 241 twips read 12.050000190734863.
    if (text.IsPresent(TextFormat::Present_FontSize))
        SetStyleMember(env, object, "fontSize", Value(double(float(text.GetFontSize()) * 0.05f)));
    if (text.IsPresent(TextFormat::Present_Italic))
        SetStyleText(env, object, "fontStyle", text.IsItalic() ? "italic" : "normal");
    if (text.IsPresent(TextFormat::Present_Bold))
        SetStyleText(env, object, "fontWeight", text.IsBold() ? "bold" : "normal");
    if (text.IsPresent(TextFormat::Present_Kerning))
        SetStyleText(env, object, "kerning", text.IsKerning() ? "true" : "false");
    if (text.IsPresent(TextFormat::Present_LetterSpacing))
        SetStyleMember(env, object, "letterSpacing", Value(double(text.GetLetterSpacing() * 0.05f)));
    if (paragraph.IsPresent(ParagraphFormat::Present_LeftMargin))
        SetStyleMember(env, object, "marginLeft", Value(double(paragraph.GetLeftMargin())));
    if (paragraph.IsPresent(ParagraphFormat::Present_RightMargin))
        SetStyleMember(env, object, "marginRight", Value(double(paragraph.GetRightMargin())));
    if (paragraph.IsPresent(ParagraphFormat::Present_Alignment))
    {
        static constexpr const char* AlignNames[] = {"left", "right", "justify", "center"};
        SetStyleText(env, object, "textAlign", AlignNames[paragraph.GetAlignment() & 3]);
    }
    if (text.IsPresent(TextFormat::Present_Underline))
        SetStyleText(env, object, "textDecoration", text.IsUnderline() ? "underline" : "none");
    if (paragraph.IsPresent(ParagraphFormat::Present_Indent))
        SetStyleMember(env, object, "textIndent", Value(double(paragraph.GetIndent())));
}

void Clear(CallRecord& call)
{
    StyleSheetObject* self = ThisSheet(call);
    if (!self) return;
    if (TextStyleSheet* sheet = self->GetStyleSheet()) sheet->ClearStyles();
}

void GetStyle(CallRecord& call)
{
    StyleSheetObject* self = ThisSheet(call);
    if (!self) return;
    call.pResult->SetNull();
    const Value* arg = call.ArgCount >= 1 ? call.Arg(0) : nullptr;
    if (!arg) return;
    ScriptEnvironment* env = call.pEnv;
    const ASString name = arg->ToString(env);
    const Selector key = ReadSelector(name);
    TextStyleSheet* sheet = self->GetStyleSheet();
    const Style* style = sheet ? sheet->GetStyle(key.Kind, key.Name, intptr_t(key.Size)) : nullptr;
    RefCountCollector* collector = env->GetGlobals()->GetCollector();
    if (!style || !collector) return;
    auto* object = new Object(collector);
    object->SetPrototype(env->GetNameContext(), env->GetGlobals()->GetPrototype(Builtin_Object));
    WriteStyleMembers(env, object, *style);
    call.pResult->SetObject(object);
    object->Release();
}

void GetStyleNames(CallRecord& call)
{
    StyleSheetObject* self = ThisSheet(call);
    if (!self) return;
    ScriptEnvironment* env = call.pEnv;
    auto* names = static_cast<ArrayObject*>(NewBuiltinOfType(env, Builtin_Array, ObjectType_Array));
    if (!names) return;
    if (TextStyleSheet* sheet = self->GetStyleSheet())
        sheet->ForEachStyle(
            [&](const TextStyleSheet::Key& key, const Style&)
            {
                String text;
                if (key.Kind == TextStyleSheet::Selector_Class) text.AppendString(".", 1);
                text.AppendString(key.Name.ToCStr(), intptr_t(key.Name.GetSize()));
                (void)names->PushBack(Value(env->CreateStringN(text.ToCStr(), text.GetSize())));
            });
    call.pResult->SetObject(names);
    names->Release();
}

void Load(CallRecord& call)
{
    StyleSheetObject* self = ThisSheet(call);
    if (!self) return;
    const Value* arg = call.ArgCount >= 1 ? call.Arg(0) : nullptr;
    if (!arg)
    {
        call.pResult->SetBool(false);
        return;
    }
    ScriptEnvironment* env = call.pEnv;
    const ASString url = arg->ToString(env);
    self->State = StyleSheetObject::Load_Loading;
    // The outcome (state 2 or 3 and "onLoad") comes when the movie serves the request. On the
    // movie's plain queue a second load while one is pending is served too; the threaded load
    // tasks let the newer load of an object replace the older one.
    if (ScriptRoot* root = FindScriptRoot(env))
    {
        Ptr<FileLoader> loader;
        loader.Adopt(new CSSFileLoader);
        root->LoadCSS(self, loader.GetPtr(), String(url.ToCStr(), url.GetSize()),
                      LoadQueueEntry::Method_None);
    }
    call.pResult->SetBool(true);
}

void ParseCSS(CallRecord& call)
{
    StyleSheetObject* self = ThisSheet(call);
    if (!self) return;
    call.pResult->SetBool(false);
    const Value* arg = call.ArgCount >= 1 ? call.Arg(0) : nullptr;
    if (!arg) return;
    const ASString text = arg->ToString(call.pEnv);
    TextStyleSheet* sheet = self->GetStyleSheet();
    call.pResult->SetBool(sheet && sheet->ParseCSS(text.ToCStr(), text.GetSize()));
}

void SetStyle(CallRecord& call)
{
    StyleSheetObject* self = ThisSheet(call);
    const Value* nameArg = self && call.ArgCount >= 1 ? call.Arg(0) : nullptr;
    if (!nameArg) return;
    ScriptEnvironment* env = call.pEnv;
    TextStyleSheet* sheet = self->GetStyleSheet();
    const Value* styleArg = call.ArgCount >= 2 ? call.Arg(1) : nullptr;
    if (styleArg && styleArg->GetKind() != ValueKind::Null)
    {
        const ASString name = nameArg->ToString(env);
        Object* style = styleArg->ToObject(env);
        if (!style || !sheet) return;
        // The rule is written out and parsed, so the style holds exactly the members given. Values
        // go in unquoted: a ';' or '}' in one is read as CSS.
        const CollectorRef<Object> hold(style);
        String css(name.ToCStr(), name.GetSize());
        css.AppendString("{", 1);
        CSSDeclarationVisitor visitor(env, &css);
        style->VisitMembers(env->GetNameContext(), &visitor, 0, nullptr);
        css.AppendString("}", 1);
        (void)sheet->ParseCSS(css.ToCStr(), css.GetSize());
        return;
    }
    const ASString name = nameArg->ToString(env);
    if (!name.GetSize() || !sheet) return;
    const Selector key = ReadSelector(name);
    sheet->ClearStyle(key.Kind, key.Name, intptr_t(key.Size));
}

void Transform(CallRecord& call)
{
    const Value* arg = ThisSheet(call) && call.ArgCount >= 1 ? call.Arg(0) : nullptr;
    ScriptEnvironment* env = call.pEnv;
    Object* style = arg ? arg->ToObject(env) : nullptr;
    if (!style) return;
    const CollectorRef<Object> hold(style);
    auto* format =
        static_cast<TextFormatObject*>(NewBuiltinOfType(env, Builtin_TextFormat, ObjectType_TextFormat));
    if (!format) return;
    CSSFormatVisitor visitor(env, format);
    style->VisitMembers(env->GetNameContext(), &visitor, 0, nullptr);
    // The visitor writes the formats only; a TextFormat's members mirror its formats, so a script
    // reads back what the style set (copies: the setters assign into the object's own formats).
    const TextFormat text(format->GetTextFormat());
    const ParagraphFormat paragraph(format->GetParagraphFormat());
    format->SetTextFormat(env, text);
    format->SetParagraphFormat(env, paragraph);
    call.pResult->SetObject(format);
    format->Release();
}

Object* NewStyleSheetObject(ScriptEnvironment* env)
{
    RefCountCollector* collector = env->GetGlobals()->GetCollector();
    return collector ? new StyleSheetObject(collector) : nullptr;
}

constexpr FunctionTableEntry NoMethods[] = {{nullptr, nullptr}};

void Construct(CallRecord& call)
{
    if (!call.CheckThisType(ObjectType_StyleSheet)) return;
    auto* self = static_cast<StyleSheetObject*>(call.pThis);
    self->State = StyleSheetObject::Load_None;
    InitializeBroadcaster(self, call.pEnv, NoMethods);
    AddListener(call.pEnv, self, self);
}

} // namespace

const FunctionTableEntry StyleSheetMethods[] = {
    {"clear", Clear},       {"getStyle", GetStyle}, {"getStyleNames", GetStyleNames}, {"load", Load},
    {"parseCSS", ParseCSS}, {"setStyle", SetStyle}, {"transform", Transform},         {nullptr, nullptr},
};

const ClassRow StyleSheetClassRow = {
    Builtin_StyleSheet, Construct, NewStyleSheetObject, nullptr, StyleSheetMethods, nullptr,
};

} // namespace Lodestone::Fx::AS2
