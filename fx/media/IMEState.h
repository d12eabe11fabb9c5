#pragma once
// The input-method switch a script reaches through flash.system.IME: a state of type 27 that an
// IME integration may install on a movie. The IME manager that drives the IME movie is a different
// state of the same type; the script members answer as without a state when they meet that one.
//
// Threading: the movie's thread.
// Ownership: a counted state.
#include "fx/load/States.h"

#include <cstdint>

namespace Lodestone::Fx
{

class IMEState : public State
{
public:
    IMEState() : State(State_IMEManager) {}

    // Codes: 1 alphanumeric half, 4 hiragana, 8 katakana full, 22 katakana half, 0 any other.
    virtual void SetConversionMode(uint32_t code) = 0;
    // The mode's name, as the script constants spell it.
    virtual const char* GetConversionMode() = 0;
    virtual void SetEnabled(bool enabled) = 0;
    virtual bool GetEnabled() = 0;
};

} // namespace Lodestone::Fx
