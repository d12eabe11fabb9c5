#include "fx/load/FrameBinder.h"

namespace Lodestone::Fx
{

// Placeholder until the movie definitions land: binding ends at once as canceled.
FrameBinder::FrameBinder(LoadStates* states, MovieDef*, LoadStackItem* importChain)
    : Task(Type_FrameBinder, states), pImportChain(importChain)
{
}

FrameBinder::~FrameBinder() = default;

void FrameBinder::Execute()
{
    while (BindNextFrame() == Bind_More)
    {
    }
}

void FrameBinder::OnAbandon(bool) {}

int32_t FrameBinder::BindNextFrame()
{
    return LastResult = Bind_Canceled;
}

void FrameBinder::SetBindCanceled() {}

} // namespace Lodestone::Fx
