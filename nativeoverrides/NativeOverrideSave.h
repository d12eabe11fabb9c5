#pragma once
// "Save": the player's saved data (SaveGameManager) for a movie. The movie prepares the save once and
// hears "prepareDone" (Boolean) in a later frame; values are stored under text keys as compact JSON
// text and read back as script values. The secure-string methods are the same operations; the delete
// methods leave the entry in place.
//
// The prepare result may arrive on the save manager's threads. It reaches the override through a small
// shared listener that the manager's list co-owns: the override disowns it on destruction, waiting for a
// result being delivered, so no thread calls a destroyed override; the result itself is posted to the
// main thread.
#include "nativeoverrides/AbstractNativeOverride.h"

#include <array>
#include <memory>

class NativeOverrideSave final : public AbstractNativeOverride
{
public:
    NativeOverrideSave(NativeOverrideManager* manager, PlayerAppBase* app, NativeOverrideDelegate* delegate,
                       Lodestone::Fx::Movie* movie, const Lodestone::Fx::Value& objectValue);
    ~NativeOverrideSave() override;

    void Call(const Params& params) override;
    void update(float) override {}

    class PrepareListener;

private:
    void prepareNative(const Params& params);
    void saveObjectNative(const Params& params);
    void loadObjectNative(const Params& params);
    void deleteObjectNative(const Params& params);
    // The save manager's answer, on whichever thread gives it.
    void onPrepareResult(bool prepared);

    static const std::array<NativeMethod<NativeOverrideSave>, 7> kMethods;
    std::shared_ptr<PrepareListener> listener;
};
