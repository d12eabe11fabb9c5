#pragma once
// The loaders of the runtime's own tags 1002-1009, written by its export tool: font textures
// (FontTextureInfo), gradient images and images kept in files of their own, external sounds, and
// images cut out of other images. Tag 1005 is a font tag (FontTags.h); 1000 and 1001 read nothing.
//
// Images named by these tags are made when the movie is bound: the loaders register image file and
// sub-image records through LoadProcess::AddDataResource.
//
// Errors: a tag whose fixed fields or strings run past its end makes no record and logs one line
// naming the tag and its id. FontTextureInfo keeps what its counts hold within the tag and drops glyph
// pairs naming a glyph past the font's glyph count or a record past the tag's records, with one
// warning per tag. External sound tags without an audio state are skipped in silence.
// Threading: the file's loading thread.

namespace Lodestone::Fx
{

class LoadProcess;
struct TagInfo;

void FontTextureInfo(LoadProcess* process, const TagInfo& tag);
void DefineExternalGradientImage(LoadProcess* process, const TagInfo& tag);
void DefineGradientMapLoader(LoadProcess* process, const TagInfo& tag);
void Fx_DefineExternalSoundLoader(LoadProcess* process, const TagInfo& tag);
void Fx_DefineExternalStreamSoundLoader(LoadProcess* process, const TagInfo& tag);
// Tag 1008: a rectangle of another image.
void Fx_RuntimeTag1008Loader(LoadProcess* process, const TagInfo& tag);
void DefineExternalImage(LoadProcess* process, const TagInfo& tag);

} // namespace Lodestone::Fx
