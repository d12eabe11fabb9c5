#pragma once
// Button definitions: the characters a button shows in its up, over, down and hit-test states, read
// from DefineButton (7) and DefineButton2 (34), and the button sounds of DefineButtonSound (17).
//
// ActionScript 2 button actions are never run here: they are skipped with a message. Button sounds
// are read by the audio state's button-sound reader; without one they are skipped with a script
// message (id 0x24000) that the log state may filter out.
//
// Errors: a record list ends at its zero byte or at the tag's end, whichever comes first; the
// definition is complete either way. Threading: built on the loading thread, read-only afterwards.
#include "fx/load/MovieData.h"
#include "kernel/Array.h"
#include "render/Cxform.h"
#include "render/Filters.h"
#include "render/Matrix2x4.h"

#include <cstdint>

namespace Lodestone::Fx
{

class InteractiveObject;
class LoadProcess;

struct ButtonRecord
{
    enum : uint8_t
    {
        State_HitTest = 0x01,
        State_Down = 0x02,
        State_Over = 0x04,
        State_Up = 0x08,
    };

    Render::Matrix2x4 Matrix;
    Render::Cxform ColorTransform;
    Ptr<Render::FilterSet> Filters;
    uint32_t CharacterId = CharacterDef::NoId;
    uint16_t Depth = 0;
    uint32_t BlendMode = 0; // 0: none given; else 1-14
    uint8_t States = 0;
};

// What an audio state's reader makes of a DefineButtonSound body; owned by the button.
class ButtonSoundDef
{
public:
    enum : int
    {
        Sound_None = -1,
        Sound_RollOut = 0,
        Sound_RollOver = 1,
        Sound_Press = 2,
        Sound_Release = 3,
    };

    virtual ~ButtonSoundDef() {}
    // Plays the transition sound for a button instance on its movie's thread; Sound_None and a
    // definition without a player play nothing.
    virtual void Play(int transition, InteractiveObject* button)
    {
        (void)transition, (void)button;
    }
};

class ButtonSoundReader
{
public:
    virtual ~ButtonSoundReader() {}
    // Reads the body after the button id from the process's stream; null when nothing was made.
    virtual ButtonSoundDef* ReadButtonSoundDef(LoadProcess* process) = 0;
};

class ButtonDef : public CharacterDef
{
public:
    enum : uint32_t
    {
        TypeCode = 0x8100,
        CharacterKind = 6,
    };

    ButtonDef() = default;
    ~ButtonDef() override;

    uint32_t GetResourceTypeCode() const override { return TypeCode; }
    uint32_t GetCharacterKind() const { return CharacterKind; }

    // The rest of a tag body from the process's stream for codes 7, 34 and 17; other codes do nothing.
    void Read(LoadProcess* process, uint32_t tagCode);
    // False at the terminating zero byte (or the tag's end).
    bool ReadButtonRecord(ButtonRecord* record, LoadProcess* process, uint32_t tagCode);
    static void SkipButtonSounds(LoadProcess* process);

    const ArrayLH<ButtonRecord>& GetRecords() const { return Records; }
    ButtonSoundDef* GetSoundDef() const { return pSoundDef; }
    bool IsMenu() const { return TrackAsMenu; }
    // The scaling grid in twips; null until a DefineScalingGrid tag names the button.
    const SwfRect* GetScale9Grid() const { return pScale9Grid; }
    void SetScale9Grid(const SwfRect& grid);

private:
    void ReadRecords(LoadProcess* process, uint32_t tagCode);
    void ReportActions(LoadProcess* process, int32_t actionStart);

    ButtonSoundDef* pSoundDef = nullptr;
    ArrayLH<ButtonRecord> Records; // by depth; equal depths in file order
    ArrayLHPOD<RefCountImpl*> Actions;
    void* pActionData = nullptr;
    SwfRect* pScale9Grid = nullptr;
    bool TrackAsMenu = false;
};

// DefineButton and DefineButton2: the definition registered under its id (on the main timeline).
void Fx_DefineButtonLoader(LoadProcess* process, const TagInfo& tag);

} // namespace Lodestone::Fx
