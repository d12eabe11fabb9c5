/*
 * Turns one image file into a finished movie that shows it. ImageMovieLoadTask::Execute reads the
 * file through LoadDefaultImage; InitImageMovie then stores the image and a shape for it as
 * resources and places the shape in frame 0. The definition must be set before Execute runs.
 * Finish ends the load for its waiters and clears pFile, so the destructor, which calls Finish
 * only while pFile is still set, does not end the same load twice.
 */
#include "fx/load/ImageMovie.h"

#include "fx/load/ControlTags.h"
#include "fx/load/ImageCreator.h"
#include "fx/load/ImageShapeCharacterDef.h"
#include "fx/load/MovieDef.h"

#include <cstdint>
#include <new>

namespace Lodestone::Fx
{

namespace
{
// The placement tag names the shape's id, not the image's; the shape in turn holds the image
// resource.
constexpr uint32_t Id_Image = 0;
constexpr uint32_t Id_ImageShape = 1;
constexpr int32_t ImageDepth = 1;
} // namespace

bool MovieDataContent::InitImageMovie(uint32_t fileLength, ImageResource* image, ImageCreator* creator,
                                      Log* log, uint32_t use)
{
    Header.FileLength = fileLength;

    Ptr<ImageResource> resource;
    Render::Image* held = image ? image->GetImage() : nullptr;
    // The image is kept as it is when there is no creator to remake it, when the resource holds no
    // image, or when its type is not 0. Only a held image of type 0 goes through the creator.
    if (image && (!creator || !held || held->GetImageType() != 0))
        resource.SetPtr(image);
    else if (image)
    {
        Ptr<Render::Image> created;
        // An image that is not also an image source leaves created null, which ends in the logged
        // error below and a false result.
        if (auto* source = dynamic_cast<Render::ImageSource*>(static_cast<Render::ImageBase*>(held)))
        {
            ImageCreateInfo info;
            // The remade image goes into the heap the original resource was allocated from, while
            // its new resource comes from the content's own heap.
            info.pHeap = Memory::GetAllocHeap(image);
            info.Use = 1;
            info.CreateFlags = 1;
            created.Adopt(creator->CreateImage(info, source));
        }
        if (created)
            resource.Adopt(new (pHeap) ImageResource(created.GetPtr(), 1));
        else if (log)
            log->LogMessageById(LogMessageId::Error, "Can't create or decode image.");
    }

    if (resource)
    {
        AddResource(Id_Image, resource.GetPtr());
        Ptr<ImageShapeCharacterDef> shape;
        shape.Adopt(new (pHeap) ImageShapeCharacterDef(resource.GetPtr(), creator, use != 0));
        if (shape)
        {
            shape->SetId(Id_ImageShape);
            AddResource(Id_ImageShape, shape.GetPtr());
        }

        Lock::Locker lock(&FramesLock);
        // A header with a frame count of 0 still gets one frame, so Frames[0] below exists.
        const uint32_t frames = Header.FrameCount ? Header.FrameCount : 1;
        Frames.Resize(frames);
        InitActionFrames.Resize(frames);
        InitActionFrameCount = 0;
        // The tag array and the placement share one block of tag memory, aligned for the matrices.
        constexpr size_t arrayBytes = (sizeof(TimelineTag*) + 15) & ~size_t(15);
        // With 8-byte pointers arrayBytes is 16, which keeps the placement 16-byte aligned behind
        // the array. The extra 15 bytes leave room to align the start: a block at 0x1008 gives a
        // base of 0x1010. The + 7 and mask round the total up to a multiple of 8.
        const size_t bytes = ((arrayBytes + sizeof(PlaceObjectDecodedTag) + 15 + 7) & ~size_t(7));
        if (void* block = TagMemory.Alloc(bytes))
        {
            auto* base =
                reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(block) + 15) & ~uintptr_t(15));
            auto** tags = reinterpret_cast<TimelineTag**>(base);
            auto* place = new (base + arrayBytes) PlaceObjectDecodedTag();
            place->Pos.CharacterId = Id_ImageShape;
            place->Pos.Depth = ImageDepth;
            place->Pos.Flags = CharPosInfo::Flag_Depth | CharPosInfo::Flag_CharacterId |
                               CharPosInfo::Flag_Matrix | CharPosInfo::Flag_Cxform;
            tags[0] = place;
            Frames[0] = FrameTagList{tags, 1};
        }
    }

    // The content becomes Finished even without a resource, so the return value is what tells
    // Execute to put the binding in error.
    SetLoadState(Header.FrameCount, LoadState_Finished);
    return resource.GetPtr() != nullptr;
}

ImageMovieLoadTask::ImageMovieLoadTask(LoadStates* states, MovieData* data, MovieDef* def, File* file,
                                       uint32_t fileFormat)
    : Task(Type_ImageLoad, states), pMovieData(data), pMovieDef(def), pFile(file), FileFormat(fileFormat)
{
}

ImageMovieLoadTask::~ImageMovieLoadTask()
{
    // A task that never ran (its thread could not start, or the loader went first) leaves no waiter
    // waiting.
    if (pFile && pMovieDef) Finish(false);
}

void ImageMovieLoadTask::SetMovieDef(MovieDef* def)
{
    pMovieDef.SetPtr(def);
}

void ImageMovieLoadTask::Execute()
{
    if (!pMovieDef || !pFile) return;
    LoadStates* states = GetLoadStates();
    MovieDataContent* content = pMovieData->GetContent();
    MovieBinding* binding = pMovieDef->GetBinding();
    Log* log = states && states->GetLog() ? states->GetLog() : Log::GetGlobalLog();
    // Without load states or a library, the image and its resource come from the global heap.
    MemoryHeap* heap = states && states->GetWeakLib() ? states->GetWeakLib()->GetImageHeap() : nullptr;
    if (!heap) heap = Memory::GetGlobalHeap();

    Ptr<Render::Image> image;
    image.Adopt(LoadDefaultImage(pFile.GetPtr(), FileFormat, 1, states, log, heap));
    if (image) pImage.Adopt(new (heap) ImageResource(image.GetPtr(), 1));

    if (pImage)
    {
        Ptr<ImageCreator> creator = pMovieDef->GetImageCreator();
        const int64_t length = pFile->GetLength64();
        // A negative length, or one of UINT32_MAX and above, is recorded as 0 rather than cut to
        // 32 bits.
        const uint32_t fileLength = length > 0 && length < int64_t(UINT32_MAX) ? uint32_t(length) : 0;
        if (content->InitImageMovie(fileLength, pImage.GetPtr(), creator.GetPtr(), log, 1))
        {
            // The frame and byte counts are set before the state that announces the binding as
            // finished.
            binding->SetFramesBound(content->GetLoadingFrame());
            binding->SetBytesLoaded(fileLength);
            binding->SetBindState(MovieBinding::BindState_Finished | MovieBinding::BindState_FrameBound |
                                  MovieBinding::BindState_LastFrameBound);
        }
        else
        {
            binding->SetBindState(MovieBinding::BindState_Error);
            // Clearing the image makes GetImageResource answer null for the failed set-up.
            pImage.Clear();
        }
    }
    // After a failed set-up the content is already Finished and the binding already in error, so
    // Finish gets true and only wakes the waiters. After a failed read the content was never set
    // up, and Finish normally gets false and sets both error states.
    Finish(pImage || content->GetLoadState() == MovieDataContent::LoadState_Finished);
}

void ImageMovieLoadTask::Finish(bool statesSet)
{
    MovieDataContent* content = pMovieData->GetContent();
    MovieBinding* binding = pMovieDef->GetBinding();
    if (!statesSet)
    {
        // Nothing will load this content any more.
        if (content->GetLoadState() <= MovieDataContent::LoadState_Loading)
            content->SetLoadState(0, MovieDataContent::LoadState_Error);
        binding->SetBindState(MovieBinding::BindState_Error);
    }
    if (LoadSync* sync = content->GetLoadSync())
    {
        // Done is stored before the wake, so a woken waiter that checks it finds it set.
        sync->Done.store(true);
        sync->WakeAll();
    }
    binding->SignalBindingDone();
    pFile.Clear();
}

} // namespace Lodestone::Fx
