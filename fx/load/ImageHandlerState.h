#pragma once
// The loader's image-handler state (type 15): the registry of image file readers that image tags and
// image files are read through.
#include "fx/load/States.h"
#include "render/ImageFileHandlerRegistry.h"

namespace Lodestone::Fx
{

class ImageHandlerState : public State
{
public:
    // With defaultHandlers the readers TGA, JPEG and PNG, in that order (the detection order).
    explicit ImageHandlerState(bool defaultHandlers);
    Render::ImageFileHandlerRegistry& GetRegistry() { return Registry; }
    const Render::ImageFileHandlerRegistry& GetRegistry() const { return Registry; }

private:
    Render::ImageFileHandlerRegistry Registry;
};

} // namespace Lodestone::Fx
