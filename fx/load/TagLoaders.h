#pragma once
// The process-wide table from tag codes to tag loaders: codes 0-91 and the runtime's 1000-1009.
//
// A code with an entry that does nothing is skipped in silence; a code without an entry is skipped
// with a parse-trace line. Loaders report problems through the load process's log and never fail a
// load; the frame loop closes each tag after its loader, whatever the loader read.
//
// Threading: no lock. Registration happens only while the loader is configured, before any load runs.
#include <cstdint>

namespace Lodestone::Fx
{

class LoadProcess;
struct TagInfo;

using TagLoaderFunction = void (*)(LoadProcess* process, const TagInfo& tag);

enum : uint32_t
{
    TagLoaderTableSize = 102,
    FirstRuntimeTagCode = 1000,
    LastRuntimeTagCode = 1009,
    StandardTagCodes = 92,
};

TagLoaderFunction GetTagLoader(uint32_t code);
// Only codes below 92 can be registered; the runtime's codes are fixed.
bool RegisterTagLoader(uint32_t code, TagLoaderFunction loader);
bool HasTagLoader(uint32_t code);

// The loaders of the control tags.
void Fx_NullTagLoader(LoadProcess* process, const TagInfo& tag);
void Fx_PlaceObjectLoader(LoadProcess* process, const TagInfo& tag);
void Fx_PlaceObject2Loader(LoadProcess* process, const TagInfo& tag);
void Fx_PlaceObject3Loader(LoadProcess* process, const TagInfo& tag);
void Fx_RemoveObjectLoader(LoadProcess* process, const TagInfo& tag);
void Fx_RemoveObject2Loader(LoadProcess* process, const TagInfo& tag);
void Fx_DoActionLoader(LoadProcess* process, const TagInfo& tag);
void Fx_DoInitActionLoader(LoadProcess* process, const TagInfo& tag);
void Fx_SetBackgroundColorLoader(LoadProcess* process, const TagInfo& tag);
void Fx_FrameLabelLoader(LoadProcess* process, const TagInfo& tag);
void Fx_DefineSceneAndFrameLabelDataLoader(LoadProcess* process, const TagInfo& tag);
void Fx_ExportLoader(LoadProcess* process, const TagInfo& tag);
void Fx_ImportLoader(LoadProcess* process, const TagInfo& tag);
void Fx_DefineSoundLoader(LoadProcess* process, const TagInfo& tag);
void Fx_StartSoundLoader(LoadProcess* process, const TagInfo& tag);
void Fx_ButtonSoundLoader(LoadProcess* process, const TagInfo& tag);
void Fx_SoundStreamHeadLoader(LoadProcess* process, const TagInfo& tag);
void Fx_SoundStreamBlockLoader(LoadProcess* process, const TagInfo& tag);
void Fx_DefineVideoStream(LoadProcess* process, const TagInfo& tag);
void Fx_SetTabIndexLoader(LoadProcess* process, const TagInfo& tag);
void Fx_DebugIDLoader(LoadProcess* process, const TagInfo& tag);
void Fx_MetadataLoader(LoadProcess* process, const TagInfo& tag);
void Fx_FileAttributesLoader(LoadProcess* process, const TagInfo& tag);
void DefineBinaryData(LoadProcess* process, const TagInfo& tag);

} // namespace Lodestone::Fx
