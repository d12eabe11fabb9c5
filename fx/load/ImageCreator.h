#pragma once
// The loader's image services: the record an image creation takes, the registry state of image file
// readers, the map from file format codes to reader types, and the default image loader.
//
// ImageCreator (declared with the other states) chooses the file an image tag names by what the texture
// manager can use, opens it (protocol URLs through a URL request, other names through the file opener),
// lets the registry pick the reader and makes the image.
//
// Threading: the states are read-only after construction; every operation runs on the thread of the
// load or binding that needs it. Errors: null results; the default image loader logs its refusals.
#include "fx/load/States.h"
#include "kernel/String.h"
#include "render/image/ImageFileHandlerRegistry.h"

#include <cstdint>

namespace Lodestone::Fx
{

struct ExporterInfo;
class FileOpener;
class ImageFileHandlerRegistry;

struct ImageCreateInfo
{
    enum : uint32_t
    {
        Kind_File = 1,
        Kind_Exported = 2,
        // Asks the texture manager for its creation flags 9.
        CreateFlags_Texture = 3,
    };
    uint32_t Kind = Kind_File;
    MemoryHeap* pHeap = nullptr; // null: the global heap
    uint32_t Use = 0;
    uint32_t CreateFlags = 0;
    FileOpener* pFileOpener = nullptr;
    ImageFileHandlerRegistry* pRegistry = nullptr;
    // Exported images only.
    const ExporterInfo* pExporterInfo = nullptr;
    uint32_t ImageFileType = Render::ImageFile_Unknown;
    uint16_t TargetWidth = 0;
    uint16_t TargetHeight = 0;
    String ExportName;
};

// The registry of image file readers as a state (type 15). The default set is every reader this build
// has, in the order SIF, TGA, JPEG, PNG, DDS.
class ImageFileHandlerRegistry : public State, public Render::ImageFileHandlerRegistry
{
public:
    // Empty; readers are added with AddHandler.
    ImageFileHandlerRegistry() : State(State_ImageFileHandlerRegistry) {}
    ImageFileHandlerRegistry(std::initializer_list<Render::ImageFileReader*> readers)
        : State(State_ImageFileHandlerRegistry), Render::ImageFileHandlerRegistry(readers)
    {
    }
    static ImageFileHandlerRegistry* CreateDefault();
};

// The registry state of a captured load (the load states hold it as a plain state).
inline ImageFileHandlerRegistry* AsImageFileHandlerRegistry(State* state)
{
    return state && state->GetStateType() == State_ImageFileHandlerRegistry
               ? static_cast<ImageFileHandlerRegistry*>(state)
               : nullptr;
}

// File format codes of the loader (Loader::FileFormat_*) to image reader types; 1 for codes no reader
// type stands for.
uint32_t GetImageFileType(uint32_t fileFormat);

// Texture file kinds a texture manager may report (TextureManager::GetTextureFileSupport).
enum : uint32_t
{
    TextureFile_DDS = 0x1,
    TextureFile_PVR = 0x8,
    TextureFile_SIF = 0x10,
};

class LoadStates;

// Reads a file of a detected format into an image in heap; null (logged) when the format has no reader
// type, there is no registry or the registry has no reader for the type.
Render::Image* LoadDefaultImage(File* file, uint32_t fileFormat, uint32_t use, LoadStates* states, Log* log,
                                MemoryHeap* heap);

} // namespace Lodestone::Fx
