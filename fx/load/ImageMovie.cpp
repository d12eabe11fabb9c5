#include "fx/load/ImageMovie.h"

#include "fx/load/ControlTags.h"
#include "fx/load/ImageCreator.h"
#include "fx/load/ImageShapeCharacterDef.h"

#include <cstdint>
#include <new>

namespace Lodestone::Fx
{

namespace
{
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
    if (image && (!creator || !held || held->GetImageType() != 0))
        resource.SetPtr(image);
    else if (image)
    {
        Ptr<Render::Image> created;
        if (auto* source = dynamic_cast<Render::ImageSource*>(static_cast<Render::ImageBase*>(held)))
        {
            ImageCreateInfo info;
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
        const uint32_t frames = Header.FrameCount ? Header.FrameCount : 1;
        Frames.Resize(frames);
        InitActionFrames.Resize(frames);
        InitActionFrameCount = 0;
        // The tag array and the placement share one block of tag memory, aligned for the matrices.
        constexpr size_t arrayBytes = (sizeof(ExecuteTag*) + 15) & ~size_t(15);
        const size_t bytes = ((arrayBytes + sizeof(PlaceObjectDecodedTag) + 15 + 7) & ~size_t(7));
        if (void* block = TagMemory.Alloc(bytes))
        {
            auto* base =
                reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(block) + 15) & ~uintptr_t(15));
            auto** tags = reinterpret_cast<ExecuteTag**>(base);
            auto* place = new (base + arrayBytes) PlaceObjectDecodedTag();
            place->Pos.CharacterId = Id_ImageShape;
            place->Pos.Depth = ImageDepth;
            place->Pos.Flags = CharPosInfo::Flag_Depth | CharPosInfo::Flag_CharacterId |
                               CharPosInfo::Flag_Matrix | CharPosInfo::Flag_Cxform;
            tags[0] = place;
            Frames[0] = FrameTagList{tags, 1};
        }
    }

    SetLoadState(Header.FrameCount, LoadState_Finished);
    return resource.GetPtr() != nullptr;
}

} // namespace Lodestone::Fx
