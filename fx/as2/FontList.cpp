/*
 * Gathers font names from up to three sources into one set, then turns that set into a script
 * array. A visitor walks the fonts of the movie's definition; the library and the provider are
 * reached through the movie's states. Each step only adds to the shared set, so the sources need
 * not know of each other.
 */
#include "fx/as2/FontList.h"

#include "fx/as2/ArrayObject.h"
#include "fx/as2/Environment.h"
#include "fx/as2/ScriptGlobals.h"
#include "fx/core/MovieImpl.h"
#include "fx/load/FontListSet.h"
#include "fx/load/FontLookup.h"
#include "fx/load/FontResource.h"
#include "fx/load/MovieDef.h"

namespace Lodestone::Fx::AS2
{

namespace
{

// Font resources answer type codes 0x200 to 0x2FF.
class FontNameVisitor final : public MovieDef::ResourceVisitor
{
public:
    explicit FontNameVisitor(FontListSet* names) : pNames(names) {}
    void Visit(MovieDef*, Resource* resource, uint32_t, const char*) override
    {
        // Dropping the low byte leaves the type group: 0x2FF gives 2, 0x300 gives 3. This test
        // must stay ahead of the cast below, which checks nothing itself.
        if (!resource || (resource->GetResourceTypeCode() >> 8) != 2) return;
        const Render::Font* font = static_cast<FontResource*>(resource)->GetFont();
        if (const char* name = font ? font->GetName() : nullptr) pNames->Add(String(name));
    }

private:
    FontListSet* pNames;
};

void CollectMovieFontNames(MovieImpl* movie, FontListSet* names)
{
    if (MovieDef* def = movie->GetMovieDef())
    {
        FontNameVisitor visitor(names);
        def->VisitResources(&visitor, MovieDef::ResourceVisitor::Visit_Fonts);
    }
    // The two remaining sources hang off the states, so without them the definition's names are
    // the whole list.
    if (!movie->States) return;
    if (Ptr<FontLib> library = movie->States->GetTypedState<FontLib>(State_FontLib))
    {
        FontObjectSet fonts;
        library->LoadFonts(&fonts);
        for (const FontSetEntry& e : fonts)
            if (const char* name = e.pFont ? e.pFont->GetName() : nullptr) names->Add(String(name));
    }
    if (Ptr<FontProvider> provider = movie->States->GetFontProvider()) provider->LoadFontNames(names);
}

} // namespace

void GetFontList(CallRecord& call)
{
    ScriptEnvironment* env = call.pEnv;
    FontListSet names;
    if (MovieImpl* movie = env->GetMovie()) CollectMovieFontNames(movie, &names);
    ArrayObject* array = env->CreateArray();
    if (!array) return;
    // A failed append ends the loop, and script receives the names added so far.
    for (const auto& entry : names)
        if (!array->PushBack(Value(env->CreateString(entry.First)))) break;
    call.pResult->SetObject(array);
    array->Release();
}

} // namespace Lodestone::Fx::AS2
