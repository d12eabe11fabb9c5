#pragma once
// Controllers for the gamepad tests: four slots the test fills with raw pad records; a change of record
// brings a new packet number, as the real reader does.
#include "port/input/PadReader.h"

#include <array>
#include <optional>

namespace overridetest
{

struct FakePads final : port::input::PadReader
{
    uint32_t read(uint32_t index, port::input::PadState* state) override
    {
        ++reads;
        if (index >= pads.size() || !pads[index]) return port::input::kNotConnected;
        *state = *pads[index];
        return port::input::kSuccess;
    }
    void set(uint32_t index, const port::input::PadRecord& record)
    {
        std::optional<port::input::PadState>& slot = pads[index];
        const uint32_t packet = slot ? slot->packetNumber + 1 : 1;
        slot = port::input::PadState{packet, record};
    }
    void remove(uint32_t index) { pads[index].reset(); }

    std::array<std::optional<port::input::PadState>, 4> pads;
    int reads = 0;
};

} // namespace overridetest
