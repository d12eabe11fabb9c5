/*
 * Defines the play-time counter, which starts at 0.
 */
#include "services/GameClock.h"

uint64_t gameClockMs = 0;
