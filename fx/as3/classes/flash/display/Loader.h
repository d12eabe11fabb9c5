#pragma once
// What the movie root's load queue asks of a flash.display.Loader: the events of a load, the
// content's LoaderInfo and the completion notices that make loaded content the loader's. The Loader
// class implements it.
//
// Threading: the movie's thread.
#include "fx/as3/vm/VM.h"
#include "kernel/RefCount.h"

#include <cstdint>

namespace Lodestone::Fx
{
class DisplayObject;
}

namespace Lodestone::Fx::AS3
{
class Object;
class VMAppDomain;

// An optional native listener of one load: accepted, content ready, failed.
class LoadCompletionListener : public RefCountImpl
{
public:
    virtual void OnLoadStarted() = 0;
    virtual void OnLoadSucceeded() = 0;
    virtual void OnLoadFailed() = 0;
};

} // namespace Lodestone::Fx::AS3

namespace Lodestone::Fx::AS3::instance
{

class LoaderOperations
{
public:
    virtual ~LoaderOperations() = default;
    // The script object a queued request keeps alive; null for stand-ins without one.
    virtual Object* GetScriptObject() = 0;
    // The loader's display object, the container its content joins.
    virtual Fx::DisplayObject* GetLoaderDisplayObject() = 0;
    // The content's LoaderInfo (may be null).
    virtual Object* GetContentLoaderInfo() = 0;
    // The application domain loaded content runs in when domains are kept apart; null: the loader's.
    virtual VMAppDomain* GetContentAppDomain() { return nullptr; }
    virtual void DispatchIOErrorEvent(const char* url) = 0;
    virtual void DispatchOpenEvent() = 0;
    virtual void DispatchProgressEvent(uint32_t loaded, uint32_t total) = 0;
    // The content notices: a movie's root or an image's bitmap became the loader's child (it becomes
    // the content of the loader's LoaderInfo, which sends init).
    virtual void CompleteMovieContent(Fx::DisplayObject* content, LoadCompletionListener* completion) = 0;
    virtual void CompleteImageContent(Fx::DisplayObject* content) = 0;
    // The load is complete (complete on the content's LoaderInfo).
    virtual void CompleteLoad() = 0;
    // Unload: "unload" on the content's LoaderInfo, then the loader forgets its load.
    virtual void DispatchUnloadEvent() = 0;
    virtual void ResetLoadState() = 0;
    // How many times the loader forgot its load: a notice queued before then is dropped.
    virtual uint32_t GetResetCount() const { return 0; }
};

} // namespace Lodestone::Fx::AS3::instance

namespace Lodestone::Fx::AS3
{

namespace instance
{
class URLRequestOperations;
}

// What a Loader asks of the movie that runs it; the movie root implements it beside its machine's
// output sink (null without a movie: loads then do nothing).
class LoaderHost
{
public:
    virtual ~LoaderHost() = default;
    static LoaderHost* Of(VM& vm) { return dynamic_cast<LoaderHost*>(vm.GetOutputSink()); }
    // method: 0 none, 1 GET, 2 POST, 3 PUT, 4 DELETE.
    virtual void QueueLoaderLoad(instance::URLRequestOperations* request, instance::LoaderOperations* loader,
                                 uint32_t method) = 0;
    // A copy of the bytes, always queued.
    virtual void QueueLoaderBytes(instance::LoaderOperations* loader, const uint8_t* bytes, uint32_t size) = 0;
    // Queued entries and running tasks of loader end without a further event.
    virtual void CancelLoaderLoads(instance::LoaderOperations* loader) = 0;
    virtual void UnloadLoaderContent(instance::LoaderOperations* loader, bool stop, bool collect) = 0;
};

} // namespace Lodestone::Fx::AS3
