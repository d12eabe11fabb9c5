#pragma once
// A movie clip's definition: its frames of display-list tags, its frame labels, and what later tags
// attach to it (scale-9 grid, stream sound). The DefineSprite loader reads it on the load process's
// stream with the process switched to the sprite's timeline; movie clips then play from it.
//
// Memory: the definition lives in the movie data's heap; the frames' tags and tag arrays live in the
// content's tag memory, so the definition must not outlive its movie data's content. Its destructor
// runs the tags' destructors without freeing their memory.
// Threading: written only by the loading thread during Read; read-only afterwards.
#include "fx/load/MovieData.h"

#include <cstdint>

namespace Lodestone::Fx
{

class LoadProcess;

class SpriteDef final : public TimelineDef, public LoadingSprite
{
public:
    static constexpr uint32_t TypeCode = 0x8400;
    enum : uint32_t
    {
        CharacterKind_Sprite = 3,
    };
    enum : uint8_t
    {
        ButtonLabel_Up = 0x1,
        ButtonLabel_Down = 0x2,
        ButtonLabel_Over = 0x4,
    };

    explicit SpriteDef(MovieData* owner);
    ~SpriteDef() override;

    uint32_t GetResourceTypeCode() const override { return TypeCode; }
    uint32_t GetCharacterKind() const { return CharacterKind_Sprite; }
    MovieData* GetOwner() const { return pOwner; }

    // Reads the body after the character id: the frame count, then the nested tags up to the end of
    // the open DefineSprite tag or of the real data.
    void Read(LoadProcess* process, uint32_t characterId);
    // One empty frame (the built-in empty sprite).
    void ResetToOneFrame();

    int32_t GetVersion() const override;
    uint32_t GetFrameCount() const override { return FrameCount; }
    // The tags of a frame; empty past the frames array.
    FrameTagList GetPlaylist(uint32_t frame) const;
    FrameTagList GetFrameTags(uint32_t frame) const override { return GetPlaylist(frame); }
    bool GetInitActionTags(uint32_t, FrameTagList*) const override { return false; }
    // Labels match in any ASCII case; with translateNumbers, a numeric label counts frames from 1.
    bool GetLabeledFrame(const char* label, uint32_t* frame, bool translateNumbers) const;
    bool GetFrameNumber(const char* label, uint32_t* frame, bool allowNumber) const override
    {
        return GetLabeledFrame(label, frame, allowNumber);
    }
    bool GetFrameLabel(uint32_t frame, String* label, uint32_t* labelFrame) const override;
    bool GetFrameLabels(uint32_t frame, Array<String>* labels) const override;
    RefCountNTSImpl* GetSoundStream() const override { return pSoundStream; }
    void SetSoundStream(RefCountNTSImpl* record) override;
    uint32_t GetLoadingFrame() const override { return LoadingFrame; }
    uint32_t GetSWFFlags() const override;
    float GetFrameRate() const;
    SwfRect GetFrameRect() const { return SwfRect{0, 0, 1, 1}; }
    const char* GetFileURL() const;

    // Frames being loaded.
    void SetLoadingPlaylistFrame(const FrameTagList& tags, LogState* log) override;
    void AddFrameName(const String& label, LogState* log) override;

    uint32_t GetFrameArraySize() const { return uint32_t(Frames.GetSize()); }
    uint8_t GetButtonStateLabels() const { return ButtonStateLabels; }
    const SwfRect* GetScale9Grid() const { return pScale9Grid; }
    void SetScale9Grid(const SwfRect& grid);

private:
    // Grows by a quarter, new frames empty; false when the heap refuses.
    bool ResizeFrames(uint32_t count);

    MovieData* pOwner; // not counted
    StringHash<uint32_t> Labels;
    uint32_t FrameCount = 0;
    uint32_t LoadingFrame = 0;
    ArrayLHPOD<FrameTagList> Frames;
    SwfRect* pScale9Grid = nullptr;
    RefCountNTSImpl* pSoundStream = nullptr;
    uint8_t ButtonStateLabels = 0;
};

// Tag 39: the definition, read and registered under its id whether or not it is inside a sprite.
void Fx_DefineSpriteLoader(LoadProcess* process, const TagInfo& tag);

} // namespace Lodestone::Fx
