#pragma once
// flash.display.Loader and LoaderInfo as the movie root sees them: a Loader is a container whose
// content the load queue attaches, reporting through its contentLoaderInfo; a LoaderInfo answers from
// its content's movie definition once content exists, from its own fields before.
//
// Threading: the movie's script thread.
// Ownership: a Loader holds its contentLoaderInfo (counted, visited); a LoaderInfo holds its content
// and its application domain (counted) and its loader weakly.
#include "fx/as3/classes/flash/display/DisplayObject.h"
#include "fx/as3/classes/flash/display/Loader.h"
#include "fx/as3/vm/AppDomain.h"

#include <cstdint>

namespace Lodestone::Fx::AS3
{

namespace instance
{

class LoaderInfo final : public EventDispatcher
{
public:
    explicit LoaderInfo(InstanceTraits& traits);
    ~LoaderInfo() override;
    void ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor) override;

    // The content's movie definition, or null.
    class Fx::MovieDef* GetContentMovieDef() const;
    void DispatchOpenEvent();
    void DispatchProgressEvent(uint32_t loaded, uint32_t total);
    // content (when given) becomes the content, then "init".
    void DispatchInitEvent(Fx::DisplayObject* content);
    void DispatchCompleteEvent();
    // A plain event of type to this object's listeners, when it has one for type.
    void DispatchPlain(const char* type);

    uint32_t BytesLoaded = 0;
    uint32_t BytesTotal = 0;
    SPtr<Object> Content;
    SPtr<VMAppDomain> AppDomain;

    // The loader, or null once it is gone.
    Object* GetLoaderObject() const;
    void SetLoaderObject(Object* loader);

private:
    // Weak: the loader holds its content, whose loaderInfo this is, so a count would keep the three
    // alive through the content's display object. A plain pointer cleared by the loader's destructor
    // is not enough: a collection frees the two in either order, so the proxy (not collected) is
    // what outlives both.
    WeakProxy* LoaderProxy = nullptr;
};

class Loader final : public DisplayObjectContainer, public LoaderOperations
{
public:
    using DisplayObjectContainer::DisplayObjectContainer;
    ~Loader() override;
    void ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor) override;
    void AS3Constructor(unsigned argc, const Value* argv) override;
    // A script-made Loader gets its contentLoaderInfo and its container here.
    void InitAfterCreation(bool runtime) override;
    Fx::DisplayObject* CreateStageObject() override;

    LoaderInfo* GetInfo() const { return static_cast<LoaderInfo*>(ContentLoaderInfo.GetPtr()); }
    // The application domain loaded content runs in: the context's, else a child of the current one.
    void SetContentDomain(const Value& context);

    // LoaderOperations
    Object* GetScriptObject() override { return this; }
    Fx::DisplayObject* GetLoaderDisplayObject() override { return CreateStageObject(); }
    Object* GetContentLoaderInfo() override { return ContentLoaderInfo.GetPtr(); }
    VMAppDomain* GetContentAppDomain() override;
    void DispatchIOErrorEvent(const char* url) override;
    void DispatchOpenEvent() override;
    void DispatchProgressEvent(uint32_t loaded, uint32_t total) override;
    void CompleteMovieContent(Fx::DisplayObject* content, LoadCompletionListener* completion) override;
    void CompleteImageContent(Fx::DisplayObject* content) override;
    void CompleteLoad() override;
    void DispatchUnloadEvent() override;
    void ResetLoadState() override;
    uint32_t GetResetCount() const override { return Resets; }

    SPtr<Object> ContentLoaderInfo;
    uint32_t Resets = 0;
};

} // namespace instance

namespace Classes
{

extern const TypeInfo LoaderInfoType;
extern const ClassInfo LoaderInfoInfo;

} // namespace Classes

} // namespace Lodestone::Fx::AS3
