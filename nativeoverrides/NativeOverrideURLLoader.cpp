/*
 * Runs one HTTP request at a time for a script loader object and reports its end as onComplete or
 * onError. loadNative remembers the loader, numbers the request and starts a GET or POST; the
 * callbacks turn the result into a Delivery, which postDelivery queues and deliver hands to the
 * script. A set activeLoader means busy, and currentRequest lets deliver drop answers to a load
 * that was closed. The callbacks hold the shared Link, whose target the destructor clears, so a
 * late answer finds no override to call.
 */
#include "nativeoverrides/NativeOverrideURLLoader.h"

#include "nativeoverrides/ValueJSONBridge.h"
#include "services/HTTPRequestStringGrabber.h"
#include "services/JsonUtil.h"
#include "services/TemporaryStorageManager.h"

#include <cstring>
#include <mutex>
#include <utility>

using Lodestone::Fx::Value;

struct NativeOverrideURLLoader::Link
{
    std::mutex mutex;
    NativeOverrideURLLoader* target;
};

struct NativeOverrideURLLoader::Delivery
{
    Delivery(uint64_t request, bool complete, std::string text = {})
        : request(request), complete(complete), text(std::move(text))
    {
    }

    // Serial of the load this answers. If load 5 was closed and 6 is running, a late answer to 5
    // does not match currentRequest and is dropped.
    uint64_t request;
    bool complete; // else "onError"
    std::string text;
    std::u16string path; // set for a stored file
    bool isPath = false;
};

namespace
{

// The member's text when it is a string, else "".
std::string memberText(const Value& object, const char* name)
{
    if (!object.IsObject() || !object.Interface) return {};
    Value member;
    if (!object.Interface->GetMember(object.GetObjectData(), name, &member, object.IsDisplayObject()))
        return {};
    const char* text = member.GetKind() == Value::Kind_String ? member.GetString() : nullptr;
    return text ? text : std::string();
}

Value memberValue(const Value& object, const char* name)
{
    Value member;
    if (object.IsObject() && object.Interface)
        object.Interface->GetMember(object.GetObjectData(), name, &member, object.IsDisplayObject());
    return member;
}

HTTPRequestStringGrabber::Headers readHeaders(const Value& list)
{
    HTTPRequestStringGrabber::Headers headers;
    if (list.GetKind() != Value::Kind_Array || !list.Interface) return headers;
    const unsigned count = list.Interface->GetArraySize(list.GetObjectData());
    for (unsigned i = 0; i < count; ++i)
    {
        Value entry;
        if (!list.Interface->GetElement(list.GetObjectData(), i, &entry)) continue;
        std::string name = memberText(entry, "name");
        // A header line without a name would be malformed.
        if (name.empty()) continue;
        // A repeated name keeps its last value: entries X=1 and X=2 leave X=2.
        headers[name] = memberText(entry, "value");
    }
    return headers;
}

void invokeOn(const Value& target, const char* name, const Value* args, unsigned count)
{
    if (!target.IsObject() || !target.Interface) return;
    target.Interface->Invoke(target.GetObjectData(), nullptr, name, args, count, target.IsDisplayObject());
}

} // namespace

const std::array<AbstractNativeOverride::NativeMethod<NativeOverrideURLLoader>, 2>
    NativeOverrideURLLoader::kMethods = {{
        {"loadNative", &NativeOverrideURLLoader::loadNative},
        {"closeNative", &NativeOverrideURLLoader::closeNative},
    }};

NativeOverrideURLLoader::NativeOverrideURLLoader(NativeOverrideManager* manager, PlayerAppBase* app,
                                                 NativeOverrideDelegate* delegate,
                                                 Lodestone::Fx::Movie* movie, const Value& objectValue)
    : AbstractNativeOverride(manager, app, delegate, movie, objectValue), link(std::make_shared<Link>())
{
    link->target = this;
    registerMethods(objectValue, kMethods);
    activeLoader.SetNull();
}

NativeOverrideURLLoader::~NativeOverrideURLLoader()
{
    {
        std::lock_guard<std::mutex> lock(link->mutex);
        link->target = nullptr;
    }
    // Called after the link is cleared and outside its lock: should cancelling run the failure
    // callback at once, that callback takes the same mutex and then finds null.
    if (cancelRequest) cancelRequest();
    removePosts();
    activeLoader.SetNull();
}

void NativeOverrideURLLoader::Call(const Params& params)
{
    dispatch(this, kMethods, params);
}

bool NativeOverrideURLLoader::loading() const
{
    const Value::ValueKind kind = activeLoader.GetKind();
    return kind != Value::Kind_Null && kind != Value::Kind_Undefined;
}

void NativeOverrideURLLoader::postDelivery(const std::shared_ptr<Link>& link, Delivery delivery)
{
    // Held across the post, so the destructor cannot clear target and remove the posts between the
    // check and the queuing.
    std::lock_guard<std::mutex> lock(link->mutex);
    if (!link->target) return;
    link->target->post(
        [link, delivery = std::move(delivery)]
        {
            NativeOverrideURLLoader* target;
            {
                // Released before deliver, whose script handler may start a load that needs this
                // mutex again.
                std::lock_guard<std::mutex> lock(link->mutex);
                target = link->target;
            }
            if (target) target->deliver(delivery);
        });
}

void NativeOverrideURLLoader::loadNative(const Params& params)
{
    if (loading())
    {
        // The running load goes on; this one is not sent.
        Value running(activeLoader);
        // Invoked on a copy, because the handler may call closeNative, which clears activeLoader
        // while the object is still in use.
        invokeOn(running, "onError", nullptr, 0);
        return;
    }
    if (!params.pThis || !params.pThis->IsObject()) return;

    static const Value kNone;
    const Value* request = anyArg(params, 0);
    const Value& req = request ? *request : kNone;
    const std::string method = memberText(req, "method");
    std::string url = memberText(req, "url");
    const Value requestHeaders = memberValue(req, "requestHeaders");
    const Value data = memberValue(req, "data");

    activeLoader = *params.pThis;
    // Read once at the start, so a change the script makes during the load does not affect this
    // answer.
    const std::string dataFormat = memberText(activeLoader, "dataFormat");
    const uint64_t serial = ++lastRequest;
    currentRequest = serial;

    std::shared_ptr<Link> shared = link;
    HTTPRequestStringGrabber::SuccessCallback completion =
        [shared, serial, dataFormat](int32_t status, const char* bytes, int32_t length)
    {
        // A null buffer or a length of zero or less counts as an empty body. For text, strnlen
        // then stops at the first NUL or at this size, so the five bytes a, b, NUL, c, d give "ab"
        // and the buffer needs no terminator.
        const size_t size = bytes && length > 0 ? size_t(length) : 0;
        if (dataFormat == "text")
            postDelivery(
                shared,
                Delivery(serial, true, std::string(bytes ? bytes : "", strnlen(bytes ? bytes : "", size))));
        else if (dataFormat == "temp")
        {
            // Keeps error pages out of storage: a 404 becomes onError and no file is written,
            // while a 200 goes on to store.
            if (status >= 400) return postDelivery(shared, Delivery(serial, false));
            TemporaryStorageManager::getInstance()->store(
                bytes, int32_t(size),
                [shared, serial](const std::u16string& path, bool written)
                {
                    // A short or missing file is no answer to load.
                    Delivery d(serial, written);
                    if (written)
                    {
                        d.path = path;
                        d.isPath = true;
                    }
                    postDelivery(shared, std::move(d));
                });
        }
    };
    HTTPRequestStringGrabber::ErrorCallback failure = [shared, serial]
    { postDelivery(shared, Delivery(serial, false)); };

    HTTPRequestStringGrabber* http = HTTPRequestStringGrabber::getInstance();
    if (method == "GET")
    {
        // For GET the data object travels in the URL; the request's headers are read only for
        // POST.
        if (data.IsObject()) url += toQueryString(data);
        cancelRequest = http->get(url, std::move(completion), std::move(failure));
    }
    else if (method == "POST")
    {
        HTTPRequestStringGrabber::Headers headers = readHeaders(requestHeaders);
        const void* body = nullptr;
        int32_t bodySize = 0;
        // Declared outside the branch that fills it, because body points into it until post
        // returns.
        std::string json;
        if (data.IsObject() && data.Interface && data.Interface->IsByteArray(data.GetObjectData()))
        {
            // A byte array is sent as it is, with no Content-Type added; any other object is
            // written as JSON and gets one unless the script set it.
            body = data.Interface->GetByteArrayData(data.GetObjectData());
            bodySize = int32_t(data.Interface->GetByteArraySize(data.GetObjectData()));
        }
        else if (data.IsObject())
        {
            json = JsonUtil::write(toJSONValue(data));
            body = json.data();
            bodySize = int32_t(json.size());
            if (headers.find("Content-Type") == headers.end()) headers["Content-Type"] = "application/json";
        }
        // The client copies the body before it returns.
        cancelRequest = http->post(url, body, bodySize, headers, std::move(completion), std::move(failure));
    }
    // Any other method sends nothing: the loader stays busy until closeNative.
}

void NativeOverrideURLLoader::closeNative(const Params&)
{
    // The state is cleared before cancelling, so an answer already queued, or caused by the cancel
    // itself, is dropped in deliver.
    activeLoader.SetNull();
    currentRequest = 0;
    if (cancelRequest)
    {
        // Moved out and reset first, so the member is already empty while the cancel function runs
        // and is not called twice.
        std::function<void()> cancel = std::move(cancelRequest);
        cancelRequest = nullptr;
        cancel();
    }
}

void NativeOverrideURLLoader::deliver(const Delivery& delivery)
{
    // Drops answers that come after closeNative or belong to an earlier load; the state of a load
    // now running is left untouched.
    if (!loading() || delivery.request != currentRequest || !movie) return;
    Value arg;
    if (delivery.complete)
    {
        if (delivery.isPath)
            movie->CreateStringW(&arg, delivery.path.c_str());
        else
            movie->CreateString(&arg, delivery.text.c_str());
    }
    // Idle before the script runs, so its handler may start the next load.
    Value loader(activeLoader);
    activeLoader.SetNull();
    currentRequest = 0;
    // The copy keeps the loader object at hand after activeLoader was cleared. onComplete gets one
    // argument, the text or the file path; onError gets none.
    invokeOn(loader, delivery.complete ? "onComplete" : "onError", delivery.complete ? &arg : nullptr,
             delivery.complete ? 1 : 0);
}
