#pragma once
// The flash.net URL classes: URLRequest (what to fetch and how), URLVariables (form-encoded pairs as
// dynamic properties), URLLoader (a load through the movie's load queue and its events), with the
// name-only classes URLRequestHeader, URLRequestMethod, URLLoaderDataFormat and URLStream.
//
// Threading: the movie's script thread.
// Errors: load(null) raises TypeError 2007; a failed load reports only through "ioError".
#include "fx/as3/classes/flash/events/EventDispatcher.h"
#include "fx/as3/classes/flash/net/URLLoader.h"
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/ValueStack.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace Lodestone::Fx::AS3
{

namespace instance
{

class URLRequest final : public Instance, public URLRequestOperations
{
public:
    explicit URLRequest(InstanceTraits& traits);
    ~URLRequest() override;
    void ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor) override;
    // URLRequest(url): with an argument, url is its text ("null" for null).
    void AS3Constructor(unsigned argc, const Value* argv) override;

    const ASString& GetUrl() const { return Url; }
    // Keeps the current array unless every element is a URLRequestHeader (null is taken).
    void SetRequestHeaders(const Value& value);

    // URLRequestOperations
    Object* GetScriptObject() override { return this; }
    String GetURL() override;
    DataKind GetData(String* text) override;
    void GetRequestHeaders(Lodestone::Array<Header>* headers) override;
    String GetContentType() override;

    ASString Url;
    Value Data;
    ASString Method;
    ASString ContentType;
    SPtr<Object> RequestHeaders;
};

class URLRequestHeader final : public Instance
{
public:
    explicit URLRequestHeader(InstanceTraits& traits);
    void AS3Constructor(unsigned argc, const Value* argv) override;

    ASString Name;
    ASString HeaderValue;
};

class URLVariables final : public Instance
{
public:
    explicit URLVariables(InstanceTraits& traits) : Instance(traits) {}
    // URLVariables(source): with an argument, its text is decoded.
    void AS3Constructor(unsigned argc, const Value* argv) override;
    // Sets one property per pair; stops when setting one raised.
    void Decode(std::string_view source);
    // The pairs form-encoded; false with an exception pending.
    [[nodiscard]] bool Encode(std::string& out);
};

class URLLoader final : public EventDispatcher, public URLLoaderOperations
{
public:
    explicit URLLoader(InstanceTraits& traits);
    ~URLLoader() override;
    void ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor) override;
    // URLLoader(request): a request that is not null is loaded through the object's own "load".
    void AS3Constructor(unsigned argc, const Value* argv) override;
    void Load(const Value& request);

    bool IsBinaryFormat() const;
    bool IsTextFormat() const;
    bool IsVariablesFormat() const;

    // URLLoaderOperations
    Object* GetScriptObject() override { return this; }
    DataFormat GetDataFormat() override;
    void SetTextData(const String& text) override;
    void SetVariablesData(const String& text) override;
    void SetBinaryData(const uint8_t* bytes, uint32_t count) override;
    void DispatchOpenEvent() override;
    void DispatchProgressEvent(uint32_t loaded, uint32_t total) override;
    void DispatchCompleteEvent() override;
    void DispatchIOErrorText(const char* text) override;

    uint32_t BytesLoaded = 0;
    uint32_t BytesTotal = 0;
    Value Data;
    ASString Format;

private:
    void DispatchPlain(const char* type);
};

} // namespace instance

namespace Classes
{

// The text cut to at most limit bytes without splitting a UTF-8 character.
std::string_view CutAtCharacter(std::string_view text, size_t limit);
// The pairs of form-encoded text in order, each given to pair (false stops): "%XX" a raw byte ("%00"
// nothing), CR read as LF, "+" kept; a pair without a name at the very end is not given.
void DecodeFormText(std::string_view source,
                    const std::function<bool(const std::string&, const std::string&)>& pair);
// The form-encoding of one name (names: true) or value.
void EscapeFormText(std::string& out, std::string_view text, bool names);

extern const TypeInfo URLRequestType;
extern const ClassInfo URLRequestInfo;
extern const ClassInfo URLRequestHeaderInfo;
extern const ClassInfo URLRequestMethodInfo;
extern const ClassInfo URLLoaderDataFormatInfo;
extern const TypeInfo URLVariablesType;
extern const ClassInfo URLVariablesInfo;
extern const TypeInfo URLLoaderType;
extern const ClassInfo URLLoaderInfo;
extern const ClassInfo URLStreamInfo;
extern const ClassInfo* const URLClassTable[];

} // namespace Classes

} // namespace Lodestone::Fx::AS3
