#pragma once
#include <cstdint>

// Milliseconds of unpaused play, 0 at start. Advanced by the player's frame on the main thread and read
// there (physics steps on it; the platform service reports its low 32 bits).
extern uint64_t gameClockMs;
