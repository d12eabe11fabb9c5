/*
 * Turns a file name, URL or already read image source into a render image. LoadImageFile is the
 * common path: it settles on a path, opens it as fetched memory or through the file opener, and
 * lets the registry detect the format. The image is then made from the reader's source, or by the
 * registry's own ReadImage when there is no source. The exported and protocol variants both go
 * through it. LoadDefaultImage is a separate route for callers that already know the format code:
 * it looks the reader up by type in the load states' registry instead of detecting it.
 */
#include "fx/load/ImageCreator.h"

#include "fx/load/ImageResourceCreators.h"
#include "fx/load/LoadStates.h"
#include "fx/load/Loader.h"
#include "fx/load/URLRequest.h"
#include "kernel/MemoryFile.h"
#include "kernel/SysFile.h"
#include "render/TextureManager.h"
#include "render/image/DDSFileHandler.h"
#include "render/image/JPEGFileHandler.h"
#include "render/image/PNGFileHandler.h"
#include "render/image/SIFFileHandler.h"
#include "render/image/TGAFileHandler.h"

namespace Lodestone::Fx
{

namespace
{

// Fetched bytes kept alive by the file over them: an image source may still read the file after the
// creator is done with it.
struct FetchedImageBytes : RefCountBase<FetchedImageBytes, Stat_Mem_General>
{
    FetchedBytes Bytes;
};

class FetchedFile final : public MemoryFile
{
public:
    // bytes must not be null and must hold at most INT32_MAX bytes, because the size is narrowed
    // to int here. LoadImageFile checks both before it makes the file.
    FetchedFile(const String& url, FetchedImageBytes* bytes)
        : MemoryFile(url, bytes->Bytes.GetData(), int(bytes->Bytes.GetSize())), pBytes(bytes)
    {
    }

private:
    Ptr<FetchedImageBytes> pBytes;
};

// Only the use and the heap come from info; the manager is the creator's own and may be null.
Render::ImageCreateArgs MakeCreateArgs(const ImageCreateInfo& info, Render::TextureManager* manager)
{
    Render::ImageCreateArgs args;
    args.Use = info.Use;
    args.pHeap = info.pHeap;
    args.pManager = manager;
    return args;
}

} // namespace

ImageCreator::ImageCreator(Render::TextureManager* textureManager)
    : State(State_ImageCreator), pTextureManager(textureManager)
{
    // The manager is a plain pointer counted by hand, so this reference is paired with the Release
    // in the destructor. A creator without a manager is allowed.
    if (pTextureManager) pTextureManager->AddRef();
}

ImageCreator::~ImageCreator()
{
    if (pTextureManager) pTextureManager->Release();
}

bool ImageCreator::FetchURL(const String& url, FetchedBytes* bytes)
{
    return SendURLRequest(bytes, url, URLRequest_GET, nullptr, 0, nullptr, nullptr);
}

Render::Image* ImageCreator::LoadImageFile(const ImageCreateInfo& info, const String& url)
{
    // Both are required up front, even for a protocol URL that will not reach the file opener.
    if (!info.pRegistry || !info.pFileOpener) return nullptr;

    String path = url;
    // A name with an extension is used as given. For "ui/icon" and a support mask of 0x11 (DDS and
    // SIF), "ui/icon.dds" is tried first, then "ui/icon.sif"; PVR is skipped, and "ui/icon.tga" is
    // left if neither exists.
    if (!url.GetFilename().HasExtension())
    {
        // The first file the renderer can use as a texture as it stands, else a TGA beside it.
        static const struct
        {
            uint32_t Bit;
            const char* Extension;
        } choices[] = {{TextureFile_DDS, ".dds"}, {TextureFile_SIF, ".sif"}, {TextureFile_PVR, ".pvr"}};
        // Without a texture manager the mask is 0, so no candidate matches and the path stays the
        // TGA one.
        const uint32_t supported = pTextureManager ? pTextureManager->GetTextureFileSupport() : 0;
        // The TGA fallback is not checked for existence here; a missing file shows up when it is
        // opened.
        path = url + ".tga";
        for (const auto& choice : choices)
        {
            SysFile::FileStat stat;
            const String candidate = url + choice.Extension;
            // The bit is tested first, so the file system is asked only about kinds the renderer
            // supports.
            if ((supported & choice.Bit) && SysFile::GetFileStat(&stat, candidate))
            {
                path = candidate;
                break;
            }
        }
    }

    Ptr<File> file;
    if (URLBuilder::HasKnownProtocol(path.ToCStr()))
    {
        // A failed fetch is final: the file opener does not know protocols.
        Ptr<FetchedImageBytes> fetched;
        fetched.Adopt(new FetchedImageBytes());
        // An empty body counts as a failure, and a body above INT32_MAX is refused because
        // FetchedFile passes its size as an int.
        if (!fetched || !FetchURL(path, &fetched->Bytes) || fetched->Bytes.GetSize() == 0 ||
            fetched->Bytes.GetSize() > uint64_t(INT32_MAX))
            return nullptr;
        // The file's pBytes keeps the bytes alive once the local pointer goes at the end of this
        // block.
        file.Adopt(new FetchedFile(path, fetched.GetPtr()));
    }
    else
        file.Adopt(info.pFileOpener->OpenFile(path.ToCStr(), LoadStates::OpenFlags, LoadStates::OpenMode));
    if (!file || !file->IsValid()) return nullptr;

    const Render::ImageCreateArgs args = MakeCreateArgs(info, pTextureManager);
    Render::ImageFileReader* reader = nullptr;
    const uint32_t type = info.pRegistry->DetectFormat(&reader, file.GetPtr(), nullptr, 0);
    // Without a detected type and reader there is nothing to make a source from, so the registry
    // is asked to read the file whole.
    if (type == Render::ImageFile_Unknown || !reader) return info.pRegistry->ReadImage(file.GetPtr(), args);
    Ptr<Render::ImageSource> source;
    source.Adopt(reader->Read(file.GetPtr(), args));
    // Once a source exists its result is final: a null image from CreateImage does not lead to the
    // ReadImage fallback below.
    if (source) return CreateImage(info, source.GetPtr());
    return info.pRegistry->ReadImage(file.GetPtr(), args);
}

Render::Image* ImageCreator::LoadExportedImage(const ImageCreateInfo& info, const String& url)
{
    if (Render::Image* image = LoadImageFile(info, url)) return image;
    // Exported textures may have been converted to DDS after the movie was written.
    const String extension = url.GetFilename().GetExtension();
    // "icon.tga" is retried as "icon.dds", while "icon.DDS" is not, since the lower-cased
    // extension already matches. A name without an extension gets no retry either: LoadImageFile
    // has made its own choice of file for it.
    if (!extension.GetSize() || extension.ToLower() == String(".dds")) return nullptr;
    String retry = url;
    retry.StripExtension();
    return LoadImageFile(info, retry + ".dds");
}

Render::Image* ImageCreator::LoadProtocolImage(const ImageCreateInfo& info, const String& url)
{
    // LoadImageFile recognises the protocol itself, so these URLs need no handling of their own.
    return LoadImageFile(info, url);
}

// The source is borrowed, and the image comes back with a reference the caller must adopt, as
// InitImageMovie does.
Render::Image* ImageCreator::CreateImage(const ImageCreateInfo& info, Render::ImageSource* source)
{
    if (!source) return nullptr;
    // Through a delegate: a source that cannot make its image itself is decoded by the generic creation.
    Ptr<ImageSourceDelegate> delegate;
    delegate.Adopt(new ImageSourceDelegate(source));
    if (!delegate) return nullptr;
    return delegate->CreateImage(MakeCreateArgs(info, pTextureManager));
}

ImageFileHandlerRegistry* ImageFileHandlerRegistry::CreateDefault()
{
    // Detection asks them in this order.
    return new ImageFileHandlerRegistry(
        {Render::SIFImageFileReader::GetInstance(), Render::TgaImageFileReader::GetInstance(),
         Render::JpegImageFileReader::GetInstance(), Render::PNGImageFileReader::GetInstance(),
         Render::DDSImageFileReader::GetInstance()});
}

// A type other than unknown does not promise a reader: PVR maps to 6, yet CreateDefault installs
// no PVR reader. LoadDefaultImage therefore checks for the reader separately.
uint32_t GetImageFileType(uint32_t fileFormat)
{
    // The runtime's own image format has a file format code but no detection in the loader.
    constexpr uint32_t FileFormat_SIF = 23;
    switch (fileFormat)
    {
    case Loader::FileFormat_JPEG:
        return Render::ImageFile_JPEG;
    case Loader::FileFormat_PNG:
        return Render::ImageFile_PNG;
    case Loader::FileFormat_TGA:
        return Render::ImageFile_TGA;
    case Loader::FileFormat_DDS:
        return Render::ImageFile_DDS;
    case Loader::FileFormat_PVR:
        return 6;
    case FileFormat_SIF:
        return Render::ImageFile_SIF;
    case Loader::FileFormat_GXT:
        return 8;
    case Loader::FileFormat_KTX:
        return 7;
    default:
        return Render::ImageFile_Unknown;
    }
}

Render::Image* LoadDefaultImage(File* file, uint32_t fileFormat, uint32_t use, LoadStates* states, Log* log,
                                MemoryHeap* heap)
{
    // The path is only for the log messages; the empty string keeps a null out of their %s.
    const char* path = file && file->GetFilePath() ? file->GetFilePath() : "";
    const uint32_t type = GetImageFileType(fileFormat);
    if (type == Render::ImageFile_Unknown)
    {
        if (log) log->LogMessageById(LogMessageId::Message, "Default image loader failed to load '%s'", path);
        return nullptr;
    }
    // The states hold the registry as a plain state, so the cast checks its type code and gives
    // null for a state of another type.
    ImageFileHandlerRegistry* registry =
        states ? AsImageFileHandlerRegistry(states->GetImageFileHandlerRegistry()) : nullptr;
    if (!registry)
    {
        if (log)
            log->LogMessageById(LogMessageId::Error,
                                "Image file handler registry is not installed - can't load image data");
        return nullptr;
    }
    Render::ImageFileReader* reader = registry->GetReader(type);
    if (!reader)
    {
        if (log)
            log->LogMessageById(LogMessageId::Error,
                                "Can't load image %s - appropriate reader is not installed.", path);
        return nullptr;
    }
    // No texture manager is set here, unlike in MakeCreateArgs. InitImageMovie can later make the
    // image anew through a creator, which supplies its own.
    Render::ImageCreateArgs args;
    args.Use = use;
    args.pHeap = heap;
    return reader->ReadImage(file, args);
}

} // namespace Lodestone::Fx
