#pragma once
// What the movie root's load queue asks of a flash.net.URLLoader and of its URLRequest: the loaded
// data handed over, the events of a load, and the parts of the request a load sends. The URLLoader
// and URLRequest classes implement these.
//
// Threading: the movie's thread.
#include "fx/as3/vm/VM.h"
#include "kernel/Array.h"
#include "kernel/String.h"

#include <cstdint>

namespace Lodestone::Fx::AS3
{
class Object;
}

namespace Lodestone::Fx::AS3::instance
{

class URLLoaderOperations
{
public:
    enum DataFormat : uint8_t
    {
        Format_Text,
        Format_Variables,
        Format_Binary,
        Format_Other,
    };
    virtual ~URLLoaderOperations() = default;
    // The script object a queued request keeps alive; null for stand-ins without one.
    virtual Object* GetScriptObject() = 0;
    virtual DataFormat GetDataFormat() = 0;
    virtual void SetTextData(const String& text) = 0;
    // Parsed into a new URLVariables.
    virtual void SetVariablesData(const String& text) = 0;
    // Stored in a new ByteArray.
    virtual void SetBinaryData(const uint8_t* bytes, uint32_t count) = 0;
    virtual void DispatchOpenEvent() = 0;
    virtual void DispatchProgressEvent(uint32_t loaded, uint32_t total) = 0;
    virtual void DispatchCompleteEvent() = 0;
    // "ioError" with text.
    virtual void DispatchIOErrorText(const char* text) = 0;
};

class URLRequestOperations
{
public:
    // The request's data by its type: URLVariables (its text form), ByteArray (its bytes), String, or
    // anything else (no body).
    enum DataKind : uint8_t
    {
        Data_None,
        Data_Variables,
        Data_Bytes,
        Data_String,
    };
    struct Header
    {
        String Name;
        String Value;
    };
    virtual ~URLRequestOperations() = default;
    virtual Object* GetScriptObject() = 0;
    virtual String GetURL() = 0;
    // kind and the text form of the data (bytes as they are for a ByteArray).
    virtual DataKind GetData(String* text) = 0;
    virtual void GetRequestHeaders(Lodestone::Array<Header>* headers) = 0;
    virtual String GetContentType() = 0;
};

} // namespace Lodestone::Fx::AS3::instance

namespace Lodestone::Fx::AS3
{

// What URLLoader.load asks of the movie that runs it: the movie root implements it beside its
// machine's output sink; a machine without a movie answers null and loads then do nothing.
class URLLoadHost
{
public:
    virtual ~URLLoadHost() = default;
    static URLLoadHost* Of(VM& vm) { return dynamic_cast<URLLoadHost*>(vm.GetOutputSink()); }
    // One entry of the load queue; method: 0 none, 1 GET, 2 POST, 3 PUT, 4 DELETE.
    virtual void QueueURLLoad(instance::URLLoaderOperations* loader, instance::URLRequestOperations* request,
                              uint32_t method) = 0;
};

} // namespace Lodestone::Fx::AS3
