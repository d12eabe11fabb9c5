#pragma once
// "Trophy": unlocks a store achievement by its id. Answers nothing; an unlock the store refuses (or one
// made before the store's statistics arrived) is not reported to the movie.
#include "nativeoverrides/AbstractNativeOverride.h"

#include <array>

class NativeOverrideTrophy final : public AbstractNativeOverride
{
public:
    NativeOverrideTrophy(NativeOverrideManager* manager, PlayerAppBase* app, NativeOverrideDelegate* delegate,
                         Lodestone::Fx::Movie* movie, const Lodestone::Fx::Value& objectValue);
    ~NativeOverrideTrophy() override;

    void Call(const Params& params) override;
    void update(float) override {}

private:
    void unlockNative(const Params& params);

    static const std::array<NativeMethod<NativeOverrideTrophy>, 1> kMethods;
};
