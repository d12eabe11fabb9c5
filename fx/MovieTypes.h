#pragma once
// The plain records exchanged with a movie: where it is drawn, the input it is fed, the events it
// raises for its host, the heap settings of a new instance, and the definition it is made from.
#include "fx/Value.h"
#include "kernel/RefCount.h"

#include <cstdint>

namespace Lodestone::Fx
{

class Movie;
class MovieDef;
class ActionControl;

// Where a movie is drawn inside the window's buffer.
struct MovieViewport
{
    int32_t BufferWidth = 0, BufferHeight = 0;
    int32_t Left = 0, Top = 0, Width = 0, Height = 0;
    int32_t ScissorLeft = 0, ScissorTop = 0, ScissorWidth = 0, ScissorHeight = 0;
    uint32_t Flags = 0;
    float Scale = 1.0f, AspectRatio = 1.0f;

    bool operator==(const MovieViewport&) const = default;
};

// An input event handed to a movie: a header shared by all kinds, then the fields of its kind. The
// union keeps every record as large as the largest kind, so a wrong Type never reads past the end.
struct HostEvent
{
    enum : uint32_t
    {
        MouseMove = 1,
        MouseDown = 2,
        MouseUp = 3,
        MouseWheel = 4,
        KeyDown = 5,
        KeyUp = 6,
        SetFocus = 8,
        KillFocus = 9,
        GamePadAnalog = 18,
        Accelerometer = 26,
        Geolocation = 27,
        ExtensionStatus = 28,
        Char = 29,
        Ime = 30,
    };
    // Modifiers: the low three are held keys, the next three lock states.
    enum : uint8_t
    {
        Mod_Shift = 0x01,
        Mod_Control = 0x02,
        Mod_Alt = 0x04,
        Mod_CapsLock = 0x08,
        Mod_NumLock = 0x10,
        Mod_ScrollLock = 0x20,
        Mod_ExtendedKey = 0x40, // the right-hand variant
    };
    struct MouseFields
    {
        float X, Y; // window pixels
        float WheelDelta;
        uint32_t Button; // 0-15
        uint32_t MouseIndex;
    };
    struct KeyFields
    {
        uint32_t KeyCode;
        uint8_t AsciiCode; // 0 when the host has none
        uint32_t WcharCode;
        uint8_t KeyboardIndex;
    };
    struct FocusFields
    {
        uint8_t ToggleBytes[6]; // per keyboard, laid out like Modifiers; 0 means unknown
    };
    struct AnalogFields
    {
        uint32_t Code;
        uint8_t ControllerIndex;
        float X, Y;
    };
    struct CharFields
    {
        uint32_t WcharCode;
        uint8_t KeyboardIndex;
    };
    struct SensorFields
    {
        uint32_t SensorId;
        double Values[8]; // accelerometer 4, geolocation 8
    };
    struct StatusFields
    {
        uint64_t Values[4];
    };

    uint32_t Type = 0;
    uint8_t Modifiers = 0;
    union
    {
        MouseFields Mouse;
        KeyFields Key;
        FocusFields Focus;
        AnalogFields Analog;
        CharFields Character;
        SensorFields Sensor;
        StatusFields Status;
    };

    HostEvent() : Sensor{} {}
};

// An event a movie raises for its host: 21 show cursor, 22 hide cursor, 23 set cursor (CursorKind 1
// hand, 2 text beam, other arrow), 24 and 25 the scale mode changed (25: no scaling).
struct MovieUserEvent
{
    uint32_t Type = 0;
    uint32_t MouseIndex = 0;
    uint32_t CursorKind = 0;
};

// Heap settings of a new movie instance.
struct MemoryParams
{
    uint32_t HeapFlags = 0;
    uint64_t MinAlign = 16, Granularity = 8192, Reserve = 8192, Threshold = ~uint64_t(0), Limit = 0,
             HeapId = 0, Arena = 0;
    float HeapLimitMultiplier = 0.25f;
    int32_t CollectorSettings[6] = {-1, -1, -1, -1, -1, -1};
};

// What the shell, the native services and the script engine see of a loaded movie definition
// (the loader's MovieDef, fx/load/MovieDef.h). Counting is left to the implementation, so the
// definition keeps the single count its resource library watches.
class MovieDefBase
{
public:
    virtual ~MovieDefBase() {}
    virtual void AddRef() = 0;
    virtual void Release() = 0;
    // The URL the movie was loaded from.
    virtual const char* GetFileURL() const = 0;
    // A new instance with one reference, or null. userData is stored in the movie.
    virtual Movie* CreateInstance(const MemoryParams& memory, bool initFirstFrame,
                                  ActionControl* actionControl, void* userData)
    {
        (void)memory, (void)initFirstFrame, (void)actionControl, (void)userData;
        return nullptr;
    }
};

} // namespace Lodestone::Fx
