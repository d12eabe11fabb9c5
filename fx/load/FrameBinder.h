#pragma once
// Binds a file's loaded frames into one definition: resolves its imports through the loader, puts
// placeholder fonts in for font-library imports, substitutes imported fonts for fonts without
// glyphs, creates the resources each definition makes for itself, and hands images to the texture
// builder when binding ends.
//
// Each call of BindNextFrame binds one frame record of the content: inside the load process right
// after the frame is read, or as a task of its own that waits on the content's LoadSync for frames.
// Results are the bind state's low bits: 1 more frames, 2 finished, 3 canceled, 4 error.
//
// Threading: one thread binds; the binding's entries are written only here until they are frozen at
// the end. Imports block until the imported file is bound; the import chain lets the loader hand back
// a definition that an enclosing import is still binding instead of waiting for it in a cycle.
// Ownership: the binder holds the binding (counted) until it ends; its end wakes the binding's
// waiters.
#include "fx/load/BindingStates.h"
#include "fx/load/Loader.h"
#include "fx/load/MovieData.h"
#include "fx/load/Task.h"
#include "kernel/Hash.h"
#include "kernel/Lock.h"

#include <cstdint>

namespace Lodestone::Fx
{

class MovieBinding;
class MovieDef;

class FrameBinder final : public Task
{
public:
    enum BindResult : int32_t
    {
        Bind_More = 1,
        Bind_Finished = 2,
        Bind_Canceled = 3,
        Bind_Error = 4,
    };
    enum : uint32_t
    {
        FirstTextureId = 0x90000,
        // Load flag: imports are left unbound.
        LoadSkipImports = 0x100000,
    };

    // importChain: the definitions enclosing imports are loading (outermost first), or null.
    FrameBinder(LoadStates* states, MovieDef* movieDef, LoadStackItem* importChain = nullptr);
    ~FrameBinder() override;

    void Execute() override;
    void OnAbandon(bool byOwner) override;

    int32_t BindNextFrame();
    // The binding will not complete (the load that feeds it stopped).
    void SetBindCanceled();
    int32_t GetLastResult() const { return LastResult; }

private:
    class TextureVisitor;
    bool BindImports(const FrameBindRecord* record);
    bool BindImport(MovieDef* owner, const ImportRecord& import, State* fontLib);
    void BindPlaceholderFonts(const ImportRecord& import);
    void ResolveImport(MovieDef* imported, const ImportRecord& import, bool selfRecursive);
    void SubstituteFonts(MovieDef* imported, bool allFonts);
    bool CreateResources(const FrameBindRecord* record);
    void PrepareFonts(const FrameBindRecord* record);
    MovieDef* LoadImport(MovieDef* owner, const String& url);
    bool IsFontLibImport(MovieDef* owner, const ImportRecord& import, State* fontLib) const;
    void FinishImageTextures();
    // Ends binding with state (3 or 4): textures finished, binding let go, waiters woken.
    int32_t EndBinding(int32_t state);
    void ReleaseBinding();

    FrameBindRecord* pCurrent = nullptr;
    uint32_t RecordsTaken = 0;
    uint32_t TextureIdCounter = FirstTextureId;
    Ptr<ImageTextureBuilder> pBuilder;
    MovieBinding* pBinding = nullptr; // counted; changed only by the binding thread, under the lock
    Lock BindingLock;
    Ptr<MovieData> pMovieData;
    bool PreferRuntimeFormat = false;
    LoadStackItem* pImportChain;
    HashSet<const void*>* pHandedImages = nullptr;
    int32_t LastResult = 0;
};

// Whether an import URL names the font library file: compared from the ends backwards without
// ASCII case, up to a path separator in both or where the shorter ends at a separator of the longer.
bool MatchesFontLibName(const char* url, const char* fileName);

} // namespace Lodestone::Fx
