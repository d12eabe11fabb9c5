// flash.text.Font: embedded fonts from the movie's definitions and registerFont, device fonts by
// name. A script class derived from Font takes, when constructed, the font its qualified name is
// exported under.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/NativeSupport.h"
#include "fx/as3/classes/flash/events/EventBinding.h"
#include "fx/as3/classes/flash/geom/GeomHost.h"
#include "fx/as3/classes/flash/text/TextClasses.h"
#include "fx/as3/vm/AbcFile.h"
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/NativeDefaults.h"
#include "fx/core/MovieImpl.h"
#include "fx/load/FontListSet.h"
#include "fx/load/FontLookup.h"
#include "fx/load/FontResource.h"
#include "fx/load/MovieDef.h"
#include "fx/load/States.h"
#include "kernel/UTF8Util.h"

#include <iterator>
#include <string_view>
#include <vector>

namespace Lodestone::Fx::AS3
{

namespace
{

// Null when the VM has no geometry host or that host has no movie. Callers test for it, or pass it
// to ExportedFont, which answers null for a null movie.
Fx::MovieImpl* MovieOf(VM& vm)
{
    GeomHost* host = GeomHost::Of(vm);
    return host ? host->GetGeomMovie() : nullptr;
}

// The font resource def links or exports under name; null when there is none or it is no font.
Fx::FontResource* FontOf(Fx::MovieImpl* movie, Fx::MovieDef* def, const char* name)
{
    // A class linked to a symbol first, then a plain export.
    Fx::Resource* r = nullptr;
    // Symbol 0 stands for the main timeline in an SWF, so an id of 0 counts as no link and the
    // lookup goes on to the exports.
    uint32_t id = 0;
    if (def->GetContent() && def->GetContent()->FindSymbolOfClass(String(name), &id) && id)
        r = def->GetCharacterCreateInfo(id).pResource;
    // The export lookup runs only when the link gave no resource. A name linked to something other
    // than a font therefore ends in null, even if a font is exported under the same name.
    Fx::BoundResource exported;
    if (!r && movie->FindExportedResource(def, &exported, String(name))) r = exported.pResource.GetPtr();
    return r && r->GetResourceTypeCode() == Fx::FontResource::TypeCode_Font
               ? static_cast<Fx::FontResource*>(r)
               : nullptr;
}

// The font under name in the movie's definition, else in its other root definitions; *where
// receives the definition it was found in.
Fx::FontResource* ExportedFont(Fx::MovieImpl* movie, const char* name, Fx::MovieDef** where = nullptr)
{
    if (!movie) return nullptr;
    // The movie's own definition is asked first, so its font wins when another root definition has
    // one under the same name.
    Fx::MovieDef* main = movie->GetMovieDef();
    if (Fx::FontResource* font = main ? FontOf(movie, main, name) : nullptr)
    {
        if (where) *where = main;
        return font;
    }
    // The list may hold the main definition too, which has already been searched, and nodes
    // without a definition. Both are passed over, and the first match in list order wins.
    for (Fx::MovieDefRootNode* node = movie->RootDefNodes; node; node = node->pNext)
        if (node->Def && node->Def != main)
            if (Fx::FontResource* font = FontOf(movie, node->Def, name))
            {
                if (where) *where = node->Def;
                return font;
            }
    return nullptr;
}

} // namespace

namespace instance
{

// A missing font raises nothing here. The object stays without a Handle, the three getters then
// fall back to the stored strings or null, and the failure goes to the movie's log if there is
// one.
void Font::AS3Constructor(unsigned, const Value*)
{
    if (Handle) return;
    const ASString name = GetTraits().GetQualifiedName(true);
    // Font itself names no exported font. PushFont constructs plain Font objects and fills them
    // afterwards, so without this return each of them would run a useless lookup and log a
    // failure.
    if (std::string_view(name.ToCStr()) == "flash.text.Font") return;
    Fx::MovieImpl* movie = MovieOf(GetVM());
    if (!movie) return;
    if (Fx::FontResource* font = ExportedFont(movie, name.ToCStr()))
    {
        Handle = Ptr<Render::Font>(font->GetFont());
        return;
    }
    if (Ptr<Fx::LogState> log = movie->GetLogState())
        Fx::LogState::LogScriptMessage(log.GetPtr(), "Attaching a font with class '%s' failed",
                                       name.ToCStr());
}

} // namespace instance

namespace Classes
{

namespace
{

using namespace EventBinding;
using instance::Font;

void SetText(VM& vm, Value& result, const String& text)
{
    result.SetString(vm.GetStringManager().CreateStringN(text.ToCStr(), text.GetSize()));
}

// The handle's name comes first, then the Name that PushFont stores for a device font, then null.
void FontNameGet(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    result.SetNull();
    Font* f = NativeOf<Font>(self);
    if (!f) return;
    if (f->Handle)
        result.SetString(vm.GetStringManager().CreateString(f->Handle->GetName()));
    else if (f->Name.GetSize())
        SetText(vm, result, f->Name);
}

void FontStyleGet(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    result.SetNull();
    Font* f = NativeOf<Font>(self);
    if (!f) return;
    // The style is worked out from the two flags of the font: both set gives "boldItalic", italic
    // alone "italic", neither "regular". Without a handle the stored Style answers, or null when
    // that is empty.
    if (f->Handle)
    {
        const bool bold = f->Handle->IsBold(), italic = f->Handle->IsItalic();
        result.SetString(vm.GetStringManager().CreateString(bold && italic ? "boldItalic"
                                                            : bold         ? "bold"
                                                            : italic       ? "italic"
                                                                           : "regular"));
    }
    else if (f->Style.GetSize())
        SetText(vm, result, f->Style);
}

void FontTypeGet(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    result.SetNull();
    Font* f = NativeOf<Font>(self);
    if (!f) return;
    if (f->Handle)
        result.SetString(vm.GetStringManager().CreateString(f->Handle->IsDevice() ? "device" : "embedded"));
    else if (f->Type.GetSize())
        SetText(vm, result, f->Type);
}

// One missing glyph ends the call before r is set to true. A null argument is read as the empty
// text, which has no character to miss, so a font with a handle answers true for it.
void HasGlyphs(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned argc, const Value* argv)
{
    ThunkResult<bool> r(vm, result);
    Font* f = NativeOf<Font>(self);
    if (!f || !f->Handle || !argc) return;
    ASString text = vm.GetStringManager().CreateEmptyString();
    if (!argv[0].IsNull() && !ToStringArg(vm, argv[0], text)) return;
    const char* p = text.ToCStr();
    const char* end = p + text.GetSize();
    while (p < end)
    {
        // DecodeNextChar moves p past one whole UTF-8 sequence, so the loop steps by characters
        // and not by bytes.
        const uint32_t code = UTF8Util::DecodeNextChar(&p, end);
        if (f->Handle->GetGlyphIndex(uint16_t(code)) < 0) return;
    }
    r.Set(true);
}

// A new Font appended to array: holding font, or naming a device font (no handle: its style and
// type read null); false when it could not be made or appended.
bool PushFont(VM& vm, Object& array, Render::Font* font, const String& deviceName = String())
{
    // The class is looked up for every pushed font, and a missing class fails the push before
    // anything is constructed.
    Class* c = NativeClassOf(vm, FontType);
    if (!c) return false;
    Value made;
    // Constructing without arguments runs Font::AS3Constructor, which leaves a plain Font
    // untouched, so the handle or the name must be filled in after this call.
    c->Construct(made, 0, nullptr, true);
    Font* f = NativeOf<Font>(made);
    // An exception raised by the constructor stops here, so a half-made object is not appended.
    if (vm.IsException() || !f) return false;
    if (font)
        f->Handle = Ptr<Render::Font>(font);
    else
        f->Name = deviceName;
    return vm.PushToArray(array, made);
}

void EnumerateFonts(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned argc, const Value* argv)
{
    result.SetNull();
    Value array;
    if (!vm.MakeArray(array)) return;
    // The array is handed over before it is filled. Each later return, for a missing movie or a
    // failed push, therefore gives the script the fonts gathered so far and not null.
    result = array;
    Fx::MovieImpl* movie = MovieOf(vm);
    if (!movie) return;
    // Distinct fonts in the order met: the definition's (and its imports'), then the registered ones.
    std::vector<Ptr<Render::Font>> fonts;
    // Fonts are compared by object and not by name. One font met in both the definition and the
    // registry is listed once, while two font objects that share a name are both listed.
    auto add = [&](Render::Font* font)
    {
        if (!font) return;
        for (const Ptr<Render::Font>& f : fonts)
            if (f.GetPtr() == font) return;
        fonts.push_back(Ptr<Render::Font>(font));
    };
    if (Fx::MovieDef* def = movie->GetMovieDef())
    {
        Fx::FontObjectSet own;
        Fx::CollectFonts(def, &own);
        for (const Fx::FontSetEntry& e : own)
            add(e.pFont.GetPtr());
    }
    // Entries with no resource are skipped here, and resources with no font are skipped inside
    // add.
    for (const auto& entry : movie->RegisteredFonts)
        if (auto* resource = static_cast<Fx::FontResource*>(entry.second.GetPtr())) add(resource->GetFont());
    // Then the host's shared font library.
    Ptr<Fx::FontLib> library =
        movie->States ? movie->States->GetTypedState<Fx::FontLib>(Fx::State_FontLib) : nullptr;
    if (library)
    {
        Fx::FontObjectSet shared;
        library->LoadFonts(&shared);
        for (const Fx::FontSetEntry& e : shared)
            add(e.pFont.GetPtr());
    }
    // Script objects are constructed only after the definition, the registry and the library have
    // been walked, so no constructor runs while one of those containers is being iterated.
    Object& out = *static_cast<Object*>(array.GetObject());
    for (const Ptr<Render::Font>& f : fonts)
        if (!PushFont(vm, out, f.GetPtr())) return;
    // Device fonts by name, when asked for.
    Ptr<Fx::FontProvider> provider =
        movie->States ? movie->States->GetTypedState<Fx::FontProvider>(Fx::State_FontProvider) : nullptr;
    // The device names are appended as they come and are not compared with the fonts above, so a
    // family present as both appears twice.
    if (!provider || argc == 0 || !argv[0].ToBoolean()) return;
    Fx::FontListSet names;
    provider->LoadFontNames(&names);
    for (const auto& entry : names)
        if (!PushFont(vm, out, nullptr, entry.First)) return;
}

void RegisterFont(const ThunkInfo&, VM& vm, const Value&, Value&, unsigned argc, const Value* argv)
{
    Class* fontClass = NativeClassOf(vm, FontType);
    // Stays null when there is no argument or when it is not a class object. The test below turns
    // both cases into the same error.
    Class* c = argc ? ObjectCast<Class>(ObjectOf(argv[0])) : nullptr;
    // The instance traits are compared, since the question is what the class would construct. A
    // class unrelated to Font raises ArgumentError 2136 and nothing is registered.
    if (!c || !fontClass ||
        !Traits::IsParentTypeOf(fontClass->GetClassTraits().GetInstanceTraits(),
                                c->GetClassTraits().GetInstanceTraits()))
    {
        ThrowArgumentError(vm, 2136);
        return;
    }
    Fx::MovieImpl* movie = MovieOf(vm);
    const ASString name = c->GetClassTraits().GetInstanceTraits().GetQualifiedName(true);
    Fx::MovieDef* where = nullptr;
    // A null movie needs no test of its own, because ExportedFont then finds nothing and the call
    // below is not reached. When a font is found, where has been set along with it. A class
    // without an exported font is passed over without an error.
    if (Fx::FontResource* font = ExportedFont(movie, name.ToCStr(), &where))
        (void)movie->RegisterFont(where, font);
}

// In these arrays the first entry is the result type, null when nothing is returned, and the
// parameter types follow in order.
const TypeInfo* const HasGlyphsArgs[] = {&BooleanType, &StringType};
const TypeInfo* const EnumerateArgs[] = {&ArrayType, &BooleanType};
const TypeInfo* const RegisterArgs[] = {nullptr, &ClassClassType};
// Supplies the omitted argument of enumerateFonts, so a call without arguments lists no device
// fonts.
constexpr NativeDefault FalseDefault[] = {{AbcConst_False, 0}};

constinit const ThunkInfo ClassMethods[] = {
    {EnumerateFonts, EnumerateArgs, "enumerateFonts", nullptr, Method(0, 1, 1), FalseDefault},
    {RegisterFont, RegisterArgs, "registerFont", nullptr, Method(1, 1), nullptr},
};
// Adding or dropping a row stops the build until this count is changed with it.
static_assert(std::size(ClassMethods) == 2);

constinit const ThunkInfo InstanceMethods[] = {
    {FontNameGet, StringResult, "fontName", nullptr, Getter(), nullptr},
    {FontStyleGet, StringResult, "fontStyle", nullptr, Getter(), nullptr},
    {FontTypeGet, StringResult, "fontType", nullptr, Getter(), nullptr},
    {HasGlyphs, HasGlyphsArgs, "hasGlyphs", nullptr, Method(1, 1), nullptr},
};
static_assert(std::size(InstanceMethods) == 4);

ClassTraits* MakeFont(VM& vm)
{
    return MakeNativeClass<NativeClass, PlacedInstanceTraits<Font>>(vm, FontInfo);
}

} // namespace

// FontType and FontInfo are given the same two thunk tables, so a table added to one has to be
// added to the other.
const TypeInfo FontType =
    NativeType(0, "Font", "flash.text", &ObjectType, sizeof(Font), ClassMethods, {}, InstanceMethods);
const ClassInfo FontInfo = NativeInfo(FontType, MakeFont, ClassMethods, {}, InstanceMethods);

} // namespace Classes

} // namespace Lodestone::Fx::AS3
