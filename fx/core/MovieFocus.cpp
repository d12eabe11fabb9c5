// Keyboard focus moves started by input. Until focus groups navigate, input reaches these and nothing
// moves: a click or a focus key leaves the focus where it was.
#include "fx/core/MovieImpl.h"

namespace Lodestone::Fx
{

bool MovieImpl::RequestFocusChange(InteractiveObject* newFocus, InteractiveObject* topmostEntity,
                                   unsigned controller, unsigned method, PendingFocusMove* pendingMove)
{
    (void)newFocus, (void)topmostEntity, (void)controller, (void)method, (void)pendingMove;
    return false;
}

void MovieImpl::HideFocusRect(unsigned controller)
{
    (void)controller;
}

void MovieImpl::ProcessFocusKey(unsigned keyEventKind, const EventRecord& keyEntry,
                                PendingFocusMove& pendingMove)
{
    (void)keyEventKind, (void)keyEntry, (void)pendingMove;
}

void MovieImpl::ApplyFocusMove(PendingFocusMove& pendingMove)
{
    (void)pendingMove;
}

} // namespace Lodestone::Fx
