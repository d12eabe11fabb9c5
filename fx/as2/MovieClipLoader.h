#pragma once
// The script MovieClipLoader object (type 25): loads movies into clips and levels and tells its
// "_listeners" (which list the loader itself, so handlers set on it run) how each load goes:
// "onLoadStart", "onLoadProgress", "onLoadComplete", "onLoadInit" and "onLoadError", each with the
// target first. It keeps the last byte counts per target, keyed by the target's text, for
// getProgress.
//
// Threading: the movie's thread. The table lives in the global heap and goes with the object's
// finaliser as well as its destructor.
#include "fx/as2/Object.h"
#include "kernel/Hash.h"
#include "kernel/String.h"

#include <cstdint>

namespace Lodestone::Fx
{
class DisplayObject;
}

namespace Lodestone::Fx::AS2
{

struct ClassRow;
struct FunctionTableEntry;

class MovieClipLoaderObject final : public Object
{
public:
    struct Progress
    {
        int32_t BytesLoaded = 0;
        int32_t BytesTotal = 0;
    };

    explicit MovieClipLoaderObject(RefCountCollector* collector) : Object(collector) {}
    ~MovieClipLoaderObject() override { ProgressTable.Clear(); }
    void Finalize() override
    {
        ProgressTable.Clear();
        Object::Finalize();
    }
    int GetObjectType() const override { return ObjectType_MovieClipLoader; }

    // The status arguments are always 0. A null target is passed as undefined.
    void NotifyOnLoadStart(ScriptEnvironment* env, DisplayObject* target);
    void NotifyOnLoadComplete(ScriptEnvironment* env, DisplayObject* target, int32_t status);
    void NotifyOnLoadInit(ScriptEnvironment* env, DisplayObject* target);
    void NotifyOnLoadError(ScriptEnvironment* env, DisplayObject* target, const char* error, int32_t status);
    // Also records the counts under the target's text.
    void NotifyOnLoadProgress(ScriptEnvironment* env, DisplayObject* target, int32_t loaded, int32_t total);

    const Progress* FindProgress(const String& key) const { return ProgressTable.Get(key); }

private:
    Hash<String, Progress> ProgressTable;
};

// Class id 29: loadClip, unloadClip and getProgress; the constructor lists the loader in its own
// "_listeners".
extern const ClassRow MovieClipLoaderClassRow;

// loadMovie, unloadMovie and loadVariables for the MovieClip class's table.
extern const FunctionTableEntry MovieClipLoadMethods[];

// Sets a member with flags 0, its name interned from text.
bool SetConstMemberDirect(Object* object, ScriptEnvironment* env, const char* name, const Value& value);

// The load method a method argument names: "get" 1, "post" 2 (any case), anything else 0.
uint32_t ParseLoadMethod(const char* text);

} // namespace Lodestone::Fx::AS2
