#pragma once
// "URLLoader": fetches a URL with GET or POST through HTTPRequestStringGrabber and answers the loader
// object the load was started on with "onComplete" (the body as text, or the path of a temporary file
// holding it) or "onError". One load at a time: a second load while one runs answers "onError" at
// once on the running load's object and sends nothing.
//
// Only the current request's answer reaches the script: each request has a serial, and an answer
// whose serial is no longer current (closed, or overtaken by a later load) is dropped. closeNative
// cancels the request as well.
//
// Threading: the native methods and the deliveries run on the main thread. The HTTP answers arrive on
// worker threads, which post through a link shared with the override; the destructor clears the link
// under its lock before removing the override's posts, so a worker inside its callback either posts
// before the removal or finds the link cleared.
#include "nativeoverrides/AbstractNativeOverride.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class NativeOverrideURLLoader final : public AbstractNativeOverride
{
public:
    NativeOverrideURLLoader(NativeOverrideManager* manager, PlayerAppBase* app,
                            NativeOverrideDelegate* delegate, Lodestone::Fx::Movie* movie,
                            const Lodestone::Fx::Value& objectValue);
    ~NativeOverrideURLLoader() override;

    void Call(const Params& params) override;
    void update(float) override {}

    struct Link;
    struct Delivery;

private:
    void loadNative(const Params& params);
    void closeNative(const Params& params);
    void deliver(const Delivery& delivery);
    bool loading() const;
    static void postDelivery(const std::shared_ptr<Link>& link, Delivery delivery);

    static const std::array<NativeMethod<NativeOverrideURLLoader>, 2> kMethods;
    Lodestone::Fx::Value activeLoader; // null while idle
    uint64_t currentRequest = 0;       // serial of the awaited answer; 0 while none is awaited
    uint64_t lastRequest = 0;
    std::function<void()> cancelRequest;
    std::shared_ptr<Link> link;
};
