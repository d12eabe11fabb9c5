#include "fx/load/FontListSet.h"

#include "fx/load/BindingStates.h"
#include "fx/load/MovieDef.h"

namespace Lodestone::Fx
{

bool FontListSet::Add(const String& name)
{
    if (HashNode<String, String>* found = FindValue(name))
    {
        found->First = name;
        found->Second = name;
        return true;
    }
    return Hash::Add(name, name);
}

bool AddFontPointer(FontObjectSet* set, Render::Font* font)
{
    if (!set || !font) return false;
    FontSetEntry key;
    key.pFont.SetPtr(font);
    if (FontSetEntry* found = set->Get(key))
    {
        found->pFont = key.pFont;
        return true;
    }
    return set->Add(key);
}

namespace
{

// The definition and every definition it imports, each once, depth first in import order.
void GatherSources(MovieDef* def, Array<Ptr<MovieDef>>* out)
{
    Array<MovieDef*> work;
    work.PushBack(def);
    while (work.GetSize())
    {
        MovieDef* d = work.Back();
        work.Resize(work.GetSize() - 1);
        bool seen = false;
        for (const Ptr<MovieDef>& s : *out)
            seen = seen || s.GetPtr() == d;
        if (seen || !d->GetBinding()) continue;
        out->PushBack(Ptr<MovieDef>(d));
        Array<Ptr<MovieDef>> imported;
        d->GetBinding()->CopyImportedMovies(&imported);
        // Pushed last to first, so the first import is taken next.
        for (uint64_t i = imported.GetSize(); i-- > 0;)
            if (imported[i]) work.PushBack(imported[i].GetPtr());
    }
}

// Calls each with the font of every font record of a file once its binding has ended; a file whose
// wait would close a loop is skipped.
template <class F>
void ForEachSourceFont(MovieDef* def, F each)
{
    if (!def) return;
    Array<Ptr<MovieDef>> sources;
    GatherSources(def, &sources);
    for (const Ptr<MovieDef>& source : sources)
    {
        bool loop = false;
        source->GetBinding()->WaitForBindState(MovieBinding::BindState_LastFrameBound, &loop);
        if (loop) continue;
        MovieDataContent* content = source->GetContent();
        uint32_t frames = content->GetLoadingFrame();
        // The link after the last published record may be written right now: never read it.
        for (FrameBindRecord* r = frames ? content->GetFrameBindRecords() : nullptr; r && frames; --frames)
        {
            FrameBindRecord* nextRecord = frames > 1 ? r->pNext : nullptr;
            uint32_t n = r->FontCount;
            for (FontUseRecord* f = r->pFonts; f && n; --n)
            {
                FontUseRecord* nextFont = n > 1 ? f->pNext : nullptr;
                if (f->pFontData) each(static_cast<Render::Font*>(f->pFontData));
                f = nextFont;
            }
            r = nextRecord;
        }
    }
}

} // namespace

void CollectFontNames(MovieDef* def, FontListSet* set)
{
    if (!set) return;
    ForEachSourceFont(def,
                      [set](Render::Font* font)
                      {
                          if (const char* name = font->GetName()) set->Add(String(name));
                      });
}

void CollectFonts(MovieDef* def, FontObjectSet* set)
{
    if (!set) return;
    ForEachSourceFont(def, [set](Render::Font* font) { AddFontPointer(set, font); });
}

const char* GetFontLibraryName(const StateBag* states)
{
    if (!states) return nullptr;
    Ptr<State> state;
    state.Adopt(states->GetStateAddRef(State_FontLibName));
    // The bag keeps the state (and its text) alive after this reference goes.
    return state ? static_cast<FontLibName*>(state.GetPtr())->GetFileName().ToCStr() : nullptr;
}

} // namespace Lodestone::Fx
