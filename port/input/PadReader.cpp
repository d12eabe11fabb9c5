/*
 * Turns the state of SDL game controllers into pad records with button bits, byte triggers and
 * thumb axes. Each read first runs a refresh, which lets SDL update, closes detached controllers
 * and opens new ones into free slots; only then is the requested slot sampled. A slot keeps its
 * last record and a packet number, so a caller can tell from the number alone whether the data
 * changed.
 */
#include "port/input/PadReader.h"
#include "port/sdl/Sdl.h"

#include <SDL.h>

#include <algorithm>
#include <array>

namespace port::input
{

namespace
{

struct ButtonBit
{
    SDL_GameControllerButton button;
    uint16_t bit;
};

constexpr std::array<ButtonBit, 14> kButtons = {{
    {SDL_CONTROLLER_BUTTON_DPAD_UP, Pad_DPadUp},
    {SDL_CONTROLLER_BUTTON_DPAD_DOWN, Pad_DPadDown},
    {SDL_CONTROLLER_BUTTON_DPAD_LEFT, Pad_DPadLeft},
    {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, Pad_DPadRight},
    {SDL_CONTROLLER_BUTTON_START, Pad_Start},
    {SDL_CONTROLLER_BUTTON_BACK, Pad_Back},
    {SDL_CONTROLLER_BUTTON_LEFTSTICK, Pad_LeftThumb},
    {SDL_CONTROLLER_BUTTON_RIGHTSTICK, Pad_RightThumb},
    {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, Pad_LeftShoulder},
    {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, Pad_RightShoulder},
    {SDL_CONTROLLER_BUTTON_A, Pad_A},
    {SDL_CONTROLLER_BUTTON_B, Pad_B},
    {SDL_CONTROLLER_BUTTON_X, Pad_X},
    {SDL_CONTROLLER_BUTTON_Y, Pad_Y},
}};

PadRecord recordOf(SDL_GameController* controller)
{
    PadRecord r;
    for (const ButtonBit& b : kButtons)
        if (SDL_GameControllerGetButton(controller, b.button)) r.buttons |= b.bit;
    r.leftTrigger = triggerByte(SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_TRIGGERLEFT));
    r.rightTrigger = triggerByte(SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_TRIGGERRIGHT));
    r.thumbLX = SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_LEFTX);
    // SDL's Y axes grow downward, so both Y values are flipped while X passes through.
    r.thumbLY = upPositiveAxis(SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_LEFTY));
    r.thumbRX = SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_RIGHTX);
    r.thumbRY = upPositiveAxis(SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_RIGHTY));
    return r;
}

} // namespace

struct SdlPadReader::Slot
{
    SDL_GameController* controller = nullptr;
    SDL_JoystickID id = -1;
    // Survives a disconnect: refresh clears the controller and id but leaves this count running,
    // so a replacement pad does not restart it.
    uint32_t packetNumber = 0;
    PadRecord last;
};

int16_t upPositiveAxis(int16_t downPositive)
{
    // -(-32768) does not fit: full deflection either way stays full.
    return int16_t(std::clamp(-int32_t(downPositive), -32768, 32767));
}

uint8_t triggerByte(int16_t sdlTrigger)
{
    // Scales 0..32767 to 0..255, rounding to nearest by adding half the divisor: 64 gives 0, 65
    // gives 1, 16384 gives 128 and 32767 gives 255. Negative input counts as released.
    const int32_t v = std::clamp(int32_t(sdlTrigger), 0, 32767);
    return uint8_t((v * 255 + 16383) / 32767);
}

SdlPadReader::SdlPadReader() : slots(new Slot[kMaxPads])
{
    started = port::sdl::startSubsystems(SDL_INIT_GAMECONTROLLER);
}

SdlPadReader::~SdlPadReader()
{
    // Controllers must be closed while the subsystem is still running, so this precedes the quit.
    for (uint32_t i = 0; i < kMaxPads; ++i)
        if (slots[i].controller) SDL_GameControllerClose(slots[i].controller);
    delete[] slots;
    if (started) SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

void SdlPadReader::refresh()
{
    // Also detects added and removed devices.
    SDL_GameControllerUpdate();
    // Detached pads go first so that their slots are free for the scan below in the same call.
    for (uint32_t i = 0; i < kMaxPads; ++i)
    {
        Slot& s = slots[i];
        if (s.controller && !SDL_GameControllerGetAttached(s.controller))
        {
            SDL_GameControllerClose(s.controller);
            s.controller = nullptr;
            s.id = -1;
        }
    }
    const int devices = SDL_NumJoysticks();
    for (int d = 0; d < devices; ++d)
    {
        if (!SDL_IsGameController(d)) continue;
        // The device index d can shift as devices come and go, so slots are matched by instance
        // id; otherwise a pad already open would take a second slot.
        const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(d);
        const bool known = std::any_of(slots, slots + kMaxPads, [id](const Slot& s) { return s.id == id; });
        if (known) continue;
        Slot* free = std::find_if(slots, slots + kMaxPads, [](const Slot& s) { return !s.controller; });
        // With all slots taken, further pads stay unopened until a later refresh finds one free.
        if (free == slots + kMaxPads) return;
        SDL_GameController* controller = SDL_GameControllerOpen(d);
        if (!controller) continue;
        free->controller = controller;
        free->id = id;
        // A new controller in the slot is new data even when its record equals the last one.
        ++free->packetNumber;
        // Stored now so that the comparison in read does not count the same arrival twice.
        free->last = recordOf(controller);
    }
}

uint32_t SdlPadReader::read(uint32_t index, PadState* state)
{
    if (!started || index >= kMaxPads || !state) return kNotConnected;
    refresh();
    Slot& s = slots[index];
    if (!s.controller) return kNotConnected;
    const PadRecord r = recordOf(s.controller);
    // An unchanged record leaves the packet number alone, however often read is called.
    if (!(r == s.last))
    {
        s.last = r;
        ++s.packetNumber;
    }
    state->packetNumber = s.packetNumber;
    state->pad = r;
    return kSuccess;
}

PadReader* systemPadReader()
{
    // Created on the first call and never deleted, so the destructor does not run at exit.
    static PadReader* reader = new SdlPadReader;
    return reader;
}

} // namespace port::input
