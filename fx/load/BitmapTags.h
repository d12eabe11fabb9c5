#pragma once
// The loaders of the bitmap tags (DefineBits, JPEGTables, DefineBitsJPEG2/3/4, DefineBitsLossless/2)
// and of DefineScalingGrid.
//
// Each loader reads its fixed fields byte-aligned, checks the services it needs in a fixed order
// (the first one missing logs its text and ends the tag), then hands the rest of the tag to the image
// reader that owns the format, over the stream's file positioned at the stream's read cursor. The
// made image is registered through LoadProcess::AddImageResource.
//
// Errors: logged through the load process, never failing the load. A tag too short for its fixed
// fields, or whose alpha offset lies past its data, makes no image and logs one line naming the tag
// and the id; so does an image the reader refuses (bad data, hostile sizes). A lossless format the
// table does not list is dropped without a message.
// Threading: the file's loading thread.
#include <cstdint>

namespace Lodestone::Render
{
class ImageFileHandlerRegistry;
}

namespace Lodestone::Fx
{

class LoadProcess;
class LoadStates;
struct TagInfo;

void Fx_DefineBitsLoader(LoadProcess* process, const TagInfo& tag);
void Fx_JpegTablesLoader(LoadProcess* process, const TagInfo& tag);
void Fx_DefineBitsJpeg2Loader(LoadProcess* process, const TagInfo& tag);
// DefineBitsJPEG3 (35) and DefineBitsJPEG4 (90).
void Fx_DefineBitsJpeg3Loader(LoadProcess* process, const TagInfo& tag);
// DefineBitsLossless (20) and DefineBitsLossless2 (36).
void DefBitsLossless2(LoadProcess* process, const TagInfo& tag);
void Scale9GridLoader(LoadProcess* process, const TagInfo& tag);

// The image readers of the load states; null when no registry state is installed.
Render::ImageFileHandlerRegistry* GetImageReaders(LoadStates* states);

} // namespace Lodestone::Fx
