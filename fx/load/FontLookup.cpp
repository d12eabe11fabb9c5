/*
 * Holds a counted reference to each font state, replaced by Refresh; look-ups of those types
 * answer from the held states, so a change in the movie's bag shows only after the next Refresh.
 */
#include "fx/load/FontLookup.h"

namespace Lodestone::Fx
{

FontStateSet::~FontStateSet()
{
    for (State* state : States)
        if (state) state->Release();
}

int FontStateSet::IndexOf(uint32_t type)
{
    for (size_t i = 0; i < Types.size(); ++i)
        if (Types[i] == type) return int(i);
    return -1;
}

uint32_t FontStateSet::Refresh()
{
    uint32_t changed = 0;
    for (size_t i = 0; i < Types.size(); ++i)
    {
        // The bag hands out a reference: it becomes ours, the old state's is given back.
        State* fresh = pMovieStates ? pMovieStates->GetStateAddRef(Types[i]) : nullptr;
        State* old = States[i];
        States[i] = fresh;
        // Bit i follows the order of Types: a new font map, at index 1, sets 0x2.
        if (fresh != old) changed |= 1u << i;
        if (old) old->Release();
    }
    return changed;
}

State* FontStateSet::GetStateAddRef(uint32_t type) const
{
    const int index = IndexOf(type);
    if (index < 0) return pMovieStates ? pMovieStates->GetStateAddRef(type) : nullptr;
    State* state = States[size_t(index)];
    if (state) state->AddRef();
    return state;
}

void FontStateSet::GetStatesAddRef(State** states, const uint32_t* types, unsigned count) const
{
    // Slots not null on entry are kept, so the caller must initialise the array.
    for (unsigned i = 0; i < count; ++i)
        if (!states[i]) states[i] = GetStateAddRef(types[i]);
}

} // namespace Lodestone::Fx
