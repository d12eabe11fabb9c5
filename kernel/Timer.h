#pragma once
// The kernel clock: a 32-bit millisecond tick, a 64-bit microsecond tick that survives the
// millisecond tick's wrap, and a high-resolution profile tick.
#include <cstdint>

namespace Lodestone
{

namespace Timer
{
void InitTimerSystem();
void ShutdownTimerSystem();

uint32_t GetTicksMs();
// Microseconds; keeps increasing across the 32-bit millisecond wrap. Needs InitTimerSystem.
uint64_t GetTicks();
uint64_t GetRawTicks();
uint64_t GetRawFrequency();
// Microseconds since the last InitTimerSystem.
uint64_t GetProfileTicks();
} // namespace Timer

// Lagged multiply-with-carry generator over eight 32-bit values.
namespace Random
{
struct State
{
    uint32_t Q[8];
    uint32_t c;
    uint32_t i;

    State(); // seeded from the millisecond tick
    explicit State(uint32_t seed);
};

void SeedGenerator(State* state, uint32_t seed);
uint32_t NextRandom(State* state);
float NextUnitFloat(State* state); // 0 to 1 inclusive

// The process-wide generator (not locked: the script engine uses it on its own thread).
uint32_t NextRandom();
float NextUnitFloat();
State& GetGlobalState();
} // namespace Random

} // namespace Lodestone
