/*
 * Connects a script object to one bank of the audio system: a script call arrives at Call, which
 * checks the override's state before dispatch finds the method in kMethods. Load and unload
 * results travel the other way, from the bank's callback through the posted queue to an "on..."
 * method of the kept object. Both ctorNative and dispose drop the old bank before they clear the
 * queue, so a result posted while the bank goes is removed as well.
 */
#include "nativeoverrides/NativeOverrideAudioBank.h"

#include "nativeoverrides/ValueJSONBridge.h"

#include <string_view>

using Lodestone::Fx::Value;

const std::array<AbstractNativeOverride::NativeMethod<NativeOverrideAudioBank>, 4>
    NativeOverrideAudioBank::kMethods = {{
        {"ctorNative", &NativeOverrideAudioBank::ctorNative},
        {"disposeNative", &NativeOverrideAudioBank::disposeNative},
        {"loadNative", &NativeOverrideAudioBank::loadNative},
        {"unloadNative", &NativeOverrideAudioBank::unloadNative},
    }};

NativeOverrideAudioBank::NativeOverrideAudioBank(NativeOverrideManager* manager, PlayerAppBase* app,
                                                 NativeOverrideDelegate* delegate,
                                                 Lodestone::Fx::Movie* movie, const Value& objectValue)
    : AbstractNativeOverride(manager, app, delegate, movie, objectValue)
{
    keepObject(objectValue);
    registerMethods(objectValue, kMethods);
}

NativeOverrideAudioBank::~NativeOverrideAudioBank()
{
    dispose();
}

// loadNative and unloadNative use the bank unchecked, so this gate has to keep them out while it
// is null, also after a createBank that returned null.
void NativeOverrideAudioBank::Call(const Params& params)
{
    const char* called = static_cast<const char*>(params.pUserData);
    if (called && std::string_view(called) != "disposeNative" &&
        (disposed || (!bank && std::string_view(called) != "ctorNative")))
        return;
    dispatch(this, kMethods, params);
}

// With the URL "ui/menu.swf" and the name "music" the result is "ui/music"; a null URL counts as
// one without a folder.
std::string NativeOverrideAudioBank::bankBaseName(const char* movieURL, const std::string& name)
{
    const std::string url = movieURL ? movieURL : "";
    // A movie in the working folder has no folder in its path: its banks lie beside it there.
    if (url.find_first_of("/\\") == std::string::npos) return name;
    return directoryOfPath(url) + "/" + name;
}

void NativeOverrideAudioBank::ctorNative(const Params& params)
{
    const char* name = stringArg(params, 0);
    IAudioSystem* audio = delegate ? delegate->getAudioSystem() : nullptr;
    if (!name || !audio || !movie) return;
    const Lodestone::Fx::MovieDefBase* definition = movie->GetDefinition();
    const std::string base = bankBaseName(definition ? definition->GetFileURL() : nullptr, name);
    if (bank)
    {
        bank.reset();
        removePosts();
    }
    bank.reset(audio->createBank(base));
}

void NativeOverrideAudioBank::disposeNative(const Params&)
{
    dispose();
}

void NativeOverrideAudioBank::loadNative(const Params&)
{
    bank->load([this](bool success)
               { post([this, success] { invokeWithBool("onLoadComplete", success); }); });
}

void NativeOverrideAudioBank::unloadNative(const Params&)
{
    bank->unload([this](bool success)
                 { post([this, success] { invokeWithBool("onUnloadComplete", success); }); });
}

// Runs a second time from the destructor after a disposeNative; each step then finds nothing left
// to do.
void NativeOverrideAudioBank::dispose()
{
    bank.reset(); // unloads the files it holds
    removePosts();
    releaseObject();
    disposed = true;
}
