#pragma once
// An IME state that takes part in nothing: the platform operations do nothing and answer no, so a
// test's fake overrides only what it watches.
#include "fx/media/IMEState.h"

namespace LsTest
{

class IdleIMEState : public Lodestone::Fx::IMEState
{
public:
    void SetActiveMovie(Lodestone::Fx::Movie*) override {}
    bool IsMovieActive(Lodestone::Fx::Movie*) const override { return false; }
    void DetachMovie(Lodestone::Fx::Movie*) override {}
    uint32_t HandleEvent(Lodestone::Fx::Movie*, const Lodestone::Fx::HostEvent&) override { return 0; }
    bool OwnsMovie(const Lodestone::Fx::Movie*) const override { return false; }
    void NotifyClick(Lodestone::Fx::Movie*, uint32_t, Lodestone::Fx::InteractiveObject*) override {}
};

} // namespace LsTest
