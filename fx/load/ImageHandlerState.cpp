/*
 * Builds the state that holds the image file readers, either empty or filled with the default
 * ones.
 */
#include "fx/load/ImageHandlerState.h"

#include "render/JPEGFileHandler.h"
#include "render/PNGFileHandler.h"
#include "render/TGAFileHandler.h"

namespace Lodestone::Fx
{

ImageHandlerState::ImageHandlerState(bool defaultHandlers) : State(State_ImageFileHandlerRegistry)
{
    // An empty registry can still be given readers later through GetRegistry.
    if (!defaultHandlers) return;
    Registry.AddHandler(Render::TgaImageFileReader::GetInstance());
    Registry.AddHandler(Render::JpegImageFileReader::GetInstance());
    Registry.AddHandler(Render::PNGImageFileReader::GetInstance());
}

} // namespace Lodestone::Fx
