#pragma once
// The descriptor of an image placed in text: one character of a run carries it in its format, and
// the text meshes draw the image over that character's place.
//
// Counting: plain (single-thread) counts; the movie's thread. The image itself is counted with the
// image's own (locked) counts and is null until the owner of the text resolves it.
#include "kernel/RefCount.h"
#include "render/Matrix2x4.h"
#include "render/image/Image.h"

namespace Lodestone::Render::Text
{

class ImageDesc : public RefCountBaseNTS<ImageDesc, Stat_Render_Text>
{
public:
    ImageDesc() = default;
    ~ImageDesc() override;

    Ptr<Image> pImage;
    float ScreenWidth = 0;  // twips
    float ScreenHeight = 0; // twips
    Matrix2x4 Matrix;       // identity until the image is resolved
};

} // namespace Lodestone::Render::Text
