#pragma once
// Four gamepads read as raw pad records: a packet number, the button mask, triggers 0-255 and sticks
// -32768..32767 with Y positive upward. The shell's gamepad polling converts these records.
//
// Threading: main thread only (the game-controller state is updated by the reads themselves).
// Slots: a controller takes the lowest free slot 0-3 when a read first sees it and keeps it until it
// is removed; a fifth controller waits for a free slot.
// Packet numbers: a slot's number changes whenever its record differs from the one read before, and
// when a new controller takes the slot.
// Errors: read answers kSuccess, or kNotConnected for an empty slot, an index outside 0-3, or when the
// game-controller subsystem could not start (no controllers is a normal machine).
#include <cstdint>

namespace port::input
{

constexpr uint32_t kMaxPads = 4;
constexpr uint32_t kSuccess = 0;
constexpr uint32_t kNotConnected = 1167;

enum PadButton : uint16_t
{
    Pad_DPadUp = 0x0001,
    Pad_DPadDown = 0x0002,
    Pad_DPadLeft = 0x0004,
    Pad_DPadRight = 0x0008,
    Pad_Start = 0x0010,
    Pad_Back = 0x0020,
    Pad_LeftThumb = 0x0040,
    Pad_RightThumb = 0x0080,
    Pad_LeftShoulder = 0x0100,
    Pad_RightShoulder = 0x0200,
    Pad_A = 0x1000,
    Pad_B = 0x2000,
    Pad_X = 0x4000,
    Pad_Y = 0x8000,
};

struct PadRecord
{
    uint16_t buttons = 0;
    uint8_t leftTrigger = 0;
    uint8_t rightTrigger = 0;
    int16_t thumbLX = 0;
    int16_t thumbLY = 0;
    int16_t thumbRX = 0;
    int16_t thumbRY = 0;

    bool operator==(const PadRecord&) const = default;
};

struct PadState
{
    uint32_t packetNumber = 0;
    PadRecord pad;
};

class PadReader
{
public:
    virtual ~PadReader() = default;
    // Fills state on success only.
    virtual uint32_t read(uint32_t index, PadState* state) = 0;
};

// SDL2 game controllers. Each instance starts the game-controller subsystem (counted by SDL) and
// stops it again when destroyed.
class SdlPadReader final : public PadReader
{
public:
    SdlPadReader();
    ~SdlPadReader() override;
    SdlPadReader(const SdlPadReader&) = delete;
    SdlPadReader& operator=(const SdlPadReader&) = delete;

    uint32_t read(uint32_t index, PadState* state) override;

private:
    struct Slot;
    // Drops removed controllers and gives newly seen ones a free slot.
    void refresh();

    Slot* slots;
    bool started;
};

// The process-wide reader over SDL2 game controllers, created on first use and never destroyed.
PadReader* systemPadReader();

// SDL reports Y positive downward and triggers 0..32767.
int16_t upPositiveAxis(int16_t downPositive);
uint8_t triggerByte(int16_t sdlTrigger);

} // namespace port::input
