#pragma once
// The display object of a video character (a DefineVideoStream placed by a timeline, or a Video made
// by a script): it draws its bounds rectangle filled with the image of the NetStream provider attached
// to it, and builds a new render node in place of the old one whenever that image changes.
//
// The picture size and the smoothing flag live in the script binding's video view (the binding sits
// behind the character in the same block); a character without a binding keeps its own.
//
// Threading: the movie's thread only.
// Ownership: the definition and the image are counted; the provider is held weakly, so a collected
// NetStream stops feeding the character.
// Errors: without a movie or a render context the node is not rebuilt; bounds that are not finite are
// refused.
#include "fx/as3/AvmDisplayObj.h"
#include "fx/core/InteractiveObject.h"
#include "kernel/RefCount.h"
#include "render/Matrix2x4.h"

#include <cstdint>

namespace Lodestone::Fx::Video
{

class VideoCharacterDef;
class VideoImage;
class VideoProviderNetStream;

class VideoCharacter : public InteractiveObject
{
public:
    // The bounds come from the definition's pixel size (twips).
    VideoCharacter(VideoCharacterDef* def, MovieDef* movieDef, AS3::ScriptRoot* scriptRoot,
                   DisplayObjectBase* parent, int32_t id);
    ~VideoCharacter() override;

    // A shape over the bounds filled with the image (settings 1 and the smoothing flag), empty without
    // an image.
    Render::TreeNode* CreateRenderNode(Render::ContextImpl::Context& context) const override;
    Render::RectF GetBounds(const Render::Matrix2x4& m) const override { return m.EncloseTransform(Bounds); }
    Render::RectF GetRectBounds(const Render::Matrix2x4& m) const override { return GetBounds(m); }
    CharacterDef* GetCharacterDef() const override;
    int GetType() const override { return Type_Video; }

    // A new provider (null detaches) replaces the attached one; the image shown so far goes.
    void AttachNetStream(VideoProviderNetStream* provider);
    // The attached provider's image and picture size, when it still lives and plays.
    void RefreshImage();
    // Drops the image shown; the provider stays attached.
    void ClearImage();

    // Left, top, right, bottom in twips; false (unchanged) when a side is not finite.
    bool SetBounds(const Render::RectF& bounds);
    const Render::RectF& GetBoundsRect() const { return Bounds; }
    VideoImage* GetImage() const { return pImage.GetPtr(); }
    // The attached provider when it still lives.
    Ptr<VideoProviderNetStream> GetNetStream();
    // The binding's video view, else the character's own.
    AS3::AvmVideoView* GetVideoView();
    const AS3::AvmVideoView* GetVideoView() const
    {
        return const_cast<VideoCharacter*>(this)->GetVideoView();
    }

private:
    // A new node from CreateRenderNode takes the old one's place, matrices, colour transform and
    // visibility. Nothing before the first node is made.
    void RebuildRenderNode();

    Render::RectF Bounds;
    Ptr<VideoCharacterDef> pDef;
    WeakPtr<VideoProviderNetStream> NetStream;
    Ptr<VideoImage> pImage;
    AS3::AvmVideoView OwnView;
};

} // namespace Lodestone::Fx::Video
