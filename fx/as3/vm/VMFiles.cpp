// The machine's loaded files and script global objects.
#include "fx/as3/vm/ScriptClasses.h"
#include "fx/as3/vm/VM.h"
#include "fx/as3/vm/VMAbcFile.h"

namespace Lodestone::Fx::AS3
{

namespace
{
template <class T>
bool RemoveFromList(ArrayLH<T*>& list, const T* item)
{
    for (uint64_t i = 0; i < list.GetSize(); ++i)
    {
        if (list[i] != item) continue;
        for (uint64_t j = i + 1; j < list.GetSize(); ++j)
            list[j - 1] = list[j];
        list.Resize(list.GetSize() - 1);
        return true;
    }
    return false;
}
} // namespace

SPtr<VMAbcFile> VM::LoadFile(AbcFile& file, VMAppDomain& domain, bool runInit, bool* reported)
{
    if (reported) *reported = false;
    const uint8_t wasLoading = Loading;
    Loading = 1;
    SPtr<VMAbcFile> loaded;
    loaded.SetNoAddRef(new (pHeap) VMAbcFile(*this, file, domain));
    const bool ok = loaded && loaded->RegisterClasses() && loaded->LoadScripts(runInit);
    Loading = wasLoading;
    if (ok) return loaded;
    // A refusal the loader reported itself leaves nothing pending: say so, or the caller sees a
    // failure with no reason.
    if (reported && loaded) *reported = loaded->IsRefusalReported();
    // Unloading breaks the references between the file, its classes and its scripts.
    if (loaded) (void)loaded->Unload();
    return nullptr;
}

bool VM::RemoveLoadedFile(VMAbcFile& file)
{
    if (Unloading) return false;
    return RemoveFromList(LoadedFiles, &file);
}

uint64_t VM::GetLoadedFiles(ArrayLH<SPtr<VMAbcFile>>& out)
{
    if (Unloading) return 0;
    uint64_t n = 0;
    for (uint64_t i = 0; i < LoadedFiles.GetSize(); ++i)
        if (out.PushBack(SPtr<VMAbcFile>(LoadedFiles[i]))) ++n;
    return n;
}

bool VM::AddGlobalObject(Object& object)
{
    NoteGlobalsChanged();
    return GlobalObjects.PushBack(&object);
}

void VM::RemoveGlobalObject(Object& object)
{
    NoteGlobalsChanged();
    (void)RemoveFromList(GlobalObjects, &object);
}

void VM::UnloadAllFiles()
{
    const uint8_t wasUnloading = Unloading;
    Unloading = 1;
    // With the flag set no file leaves the list: each unload step stops at once.
    for (uint64_t i = 0; i < LoadedFiles.GetSize(); ++i)
        (void)LoadedFiles[i]->Unload();
    LoadedFiles.Resize(0);
    Unloading = wasUnloading;
}

} // namespace Lodestone::Fx::AS3
