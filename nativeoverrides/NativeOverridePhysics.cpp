/*
 * Connects script to the physics engine in both directions. The native methods check their
 * arguments with the PhysicsArgs helpers and forward to the engine, while ctorNative subscribes
 * four delegates whose lambdas lead to invokeContact, which turns an event into script arguments.
 * The readers report failure through their result, and most handlers then leave without touching
 * the engine. The engine comes from getInstance and is not owned here; the delegates are, so they
 * have to be unsubscribed before they are deleted.
 */
#include "nativeoverrides/NativeOverridePhysics.h"

#include "nativeoverrides/ValueJSONBridge.h"
#include "services/Box2DPhysicsEngine.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using Lodestone::Fx::Value;

// --- Argument readers ---

namespace PhysicsArgs
{

// Null covers both a missing array and an index past the end, so the readers below treat an
// omitted argument like one of the wrong kind.
static const Value* arg(const Params& params, unsigned index)
{
    if (!params.pArgs || index >= params.ArgCount) return nullptr;
    return &params.pArgs[index];
}

// Strings and Booleans are refused, not converted. NaN and infinity fail too, but out has been
// written by then, so callers must go by the result.
static bool toDouble(const Value& v, double& out)
{
    switch (v.GetKind())
    {
    case Value::Kind_Int:
        out = v.GetInt();
        return true;
    case Value::Kind_UInt:
        out = v.GetUInt();
        return true;
    case Value::Kind_Number:
        out = v.GetNumber();
        return std::isfinite(out);
    default:
        return false;
    }
}

static bool toFloat(const Value& v, float& out)
{
    double d = 0.0;
    // The bound lies a little under the largest float, about 3.4e38, so the cast below cannot
    // overflow: 1e39 is refused. On failure out keeps its value.
    if (!toDouble(v, d) || std::fabs(d) > 3.0e38) return false;
    out = float(d);
    return true;
}

bool number(const Params& params, unsigned index, float& out)
{
    const Value* v = arg(params, index);
    return v && toFloat(*v, out);
}

bool integer(const Params& params, unsigned index, int32_t& out)
{
    const Value* v = arg(params, index);
    double d = 0.0;
    if (!v || !toDouble(*v, d)) return false;
    if (v->GetKind() == Value::Kind_UInt)
    {
        // 4294967295 held as a UInt becomes -1 here, while the same value held as a Number fails
        // the range test below.
        out = int32_t(v->GetUInt()); // the bit pattern, as the script's int conversion keeps it
        return true;
    }
    // The range is tested before the cast because converting a double that does not fit an int32_t
    // is undefined. The cast drops the fraction: 2.9 gives 2 and -2.9 gives -2.
    if (d < -2147483648.0 || d > 2147483647.0) return false;
    out = int32_t(d);
    return true;
}

bool boolean(const Params& params, unsigned index, bool& out)
{
    const Value* v = arg(params, index);
    if (!v || v->GetKind() != Value::Kind_Boolean) return false;
    out = v->GetBool();
    return true;
}

// A non-null result has an Interface, so callers can read members without testing again.
const Value* object(const Params& params, unsigned index)
{
    const Value* v = arg(params, index);
    if (!v || !v->IsObject() || !v->Interface) return nullptr;
    return v;
}

// A member that cannot be read and one that is not a usable number fail alike, and out is left
// unchanged.
bool numberMember(const Value& object, const char* name, float& out)
{
    if (!object.IsObject() || !object.Interface) return false;
    Value member;
    if (!object.Interface->GetMember(object.GetObjectData(), name, &member, object.IsDisplayObject()))
        return false;
    return toFloat(member, out);
}

// Writing to something that is not an object does nothing, so code that builds results need not
// test each created value.
void setMember(Value& object, const char* name, const Value& value)
{
    if (object.IsObject() && object.Interface)
        object.Interface->SetMember(object.GetObjectData(), name, value, object.IsDisplayObject());
}

void setNumberMember(Value& object, const char* name, double number)
{
    Value v;
    v.SetNumber(number);
    setMember(object, name, v);
}

void setIntMember(Value& object, const char* name, int32_t number)
{
    Value v;
    v.SetInt(number);
    setMember(object, name, v);
}

void setElement(Value& array, unsigned index, const Value& value)
{
    if (array.IsObject() && array.Interface) array.Interface->SetElement(array.GetObjectData(), index, value);
}

void setSize(Value& array, unsigned size)
{
    if (array.IsObject() && array.Interface) array.Interface->SetArraySize(array.GetObjectData(), size);
}

} // namespace PhysicsArgs

// --- The override ---

const std::array<AbstractNativeOverride::NativeMethod<NativeOverridePhysics>, 7>
    NativeOverridePhysics::kMethods = {{
        {"ctorNative", &NativeOverridePhysics::ctorNative},
        {"startupNative", &NativeOverridePhysics::startupNative},
        {"pauseNative", &NativeOverridePhysics::pauseNative},
        {"resumeNative", &NativeOverridePhysics::resumeNative},
        {"shutdownNative", &NativeOverridePhysics::shutdownNative},
        {"setPropertiesNative", &NativeOverridePhysics::setPropertiesNative},
        {"rayCastNative", &NativeOverridePhysics::rayCastNative},
    }};

NativeOverridePhysics::NativeOverridePhysics(NativeOverrideManager* manager, PlayerAppBase* app,
                                             NativeOverrideDelegate* delegate, Lodestone::Fx::Movie* movie,
                                             const Value& objectValue)
    : AbstractNativeOverride(manager, app, delegate, movie, objectValue),
      engine(Box2DPhysicsEngine::getInstance())
{
    keepObject(objectValue);
    registerMethods(objectValue, kMethods);
}

NativeOverridePhysics::~NativeOverridePhysics()
{
    // The engine must let go of the delegates before they are deleted; in the other order it could
    // call freed memory.
    unsubscribe();
    delete beginDelegate;
    delete endDelegate;
    delete preDelegate;
    delete postDelegate;
    releaseObject();
}

void NativeOverridePhysics::Call(const Params& params)
{
    dispatch(this, kMethods, params);
}

void NativeOverridePhysics::unsubscribe()
{
    for (IPhysicsEngine::Remover* remover : {&beginRemover, &endRemover, &preRemover, &postRemover})
    {
        // Clearing the remover after its call makes unsubscribe repeatable, as when ctorNative
        // runs before anything is subscribed or the destructor follows it.
        if (*remover) (*remover)();
        *remover = nullptr;
    }
}

void NativeOverridePhysics::ctorNative(const Params&)
{
    // A second call subscribes the same delegates again, so each contact still gives one call of each
    // kind (and a call made from inside a contact call does not delete the delegate running it).
    unsubscribe();
    // The four delegates are created together, so testing one covers all. Their lambdas hold a
    // bare this, which the destructor's unsubscribe accounts for.
    if (!beginDelegate)
    {
        beginDelegate = new IPhysicsEngine::BeginContactLambdaDelegate(
            [this](const Physics::PreContactEvent& e) { invokeOnBeginCollision(e); });
        endDelegate = new IPhysicsEngine::EndContactLambdaDelegate([this](const Physics::PreContactEvent& e)
                                                                   { invokeOnEndCollision(e); });
        preDelegate = new IPhysicsEngine::PreContactLambdaDelegate(
            [this](const Physics::PreContactEvent& e, Physics::PreContactResult& r)
            { invokeOnPreCollision(e, r); });
        postDelegate = new IPhysicsEngine::PostContactLambdaDelegate(
            [this](const Physics::PostContactEvent& e) { invokeOnPostCollision(e); });
    }
    // Each remover is what this object keeps for undoing its subscription, so the old ones must
    // have run before they are overwritten here.
    beginRemover = engine->subscribeBeginContact(beginDelegate);
    endRemover = engine->subscribeEndContact(endDelegate);
    preRemover = engine->subscribePreContact(preDelegate);
    postRemover = engine->subscribePostContact(postDelegate);
}

void NativeOverridePhysics::startupNative(const Params& params)
{
    const Value* settings = PhysicsArgs::object(params, 0);
    if (!settings) return;
    engine->init(toJSONValue(*settings));
}

void NativeOverridePhysics::pauseNative(const Params&)
{
    engine->pause();
}

void NativeOverridePhysics::resumeNative(const Params&)
{
    engine->start();
}

void NativeOverridePhysics::shutdownNative(const Params&)
{
    engine->destroyWorld();
}

void NativeOverridePhysics::setPropertiesNative(const Params& params)
{
    const Value* settings = PhysicsArgs::object(params, 0);
    if (!settings) return;
    engine->setWorldProperties(toJSONValue(*settings));
}

void NativeOverridePhysics::rayCastNative(const Params& params)
{
    // Set first, so that every early return below answers undefined; only a completed ray cast
    // replaces it.
    returnUndefined(params);
    const Value* from = PhysicsArgs::object(params, 0);
    const Value* to = PhysicsArgs::object(params, 1);
    const char* mode = stringArg(params, 2);
    Physics::Vec2 p1, p2;
    if (!from || !to || !mode || !params.pRetVal || !movie) return;
    // Both points need a finite x and y. A point with only an x ends the call before the engine is
    // asked.
    if (!PhysicsArgs::numberMember(*from, "x", p1.x) || !PhysicsArgs::numberMember(*from, "y", p1.y) ||
        !PhysicsArgs::numberMember(*to, "x", p2.x) || !PhysicsArgs::numberMember(*to, "y", p2.y))
        return;
    const std::vector<RayCastHit> hits = engine->rayCast(p1, p2, std::string(mode));

    Value result;
    movie->CreateArray(&result);
    // A ray that hits nothing therefore gives an empty array, which the script can tell from the
    // undefined of bad arguments.
    PhysicsArgs::setSize(result, unsigned(hits.size()));
    for (size_t i = 0; i < hits.size(); ++i)
    {
        Value hit, body, point;
        movie->CreateObject(&hit);
        movie->CreateObject(&body);
        movie->CreateObject(&point);
        // The ids sit one level down: the script reads hit.body.body and hit.body.shape, with the
        // position in hit.contactPoint.
        PhysicsArgs::setIntMember(body, "body", hits[i].bodyId);
        PhysicsArgs::setIntMember(body, "shape", hits[i].shapeId);
        PhysicsArgs::setNumberMember(point, "x", hits[i].point.x);
        PhysicsArgs::setNumberMember(point, "y", hits[i].point.y);
        PhysicsArgs::setMember(hit, "body", body);
        PhysicsArgs::setMember(hit, "contactPoint", point);
        PhysicsArgs::setElement(result, unsigned(i), hit);
    }
    *params.pRetVal = result;
}

// --- Contacts ---

void NativeOverridePhysics::invokeContact(const char* name, const Physics::PreContactEvent& event,
                                          const Physics::Vec2* impulses, Value* answer)
{
    // Leaving here does not touch answer, so a caller waiting for a Boolean sees none.
    if (!movie || !object.IsObject() || !object.Interface) return;
    // The script may let go of this override's object during the call: keep both for it.
    AddRef();
    Value target(object);
    Value args[8];
    // The script receives shape before body for each side, then the normal as two numbers.
    args[0].SetInt(event.shapeIdA);
    args[1].SetInt(event.bodyIdA);
    args[2].SetInt(event.shapeIdB);
    args[3].SetInt(event.bodyIdB);
    args[4].SetNumber(event.normal.x);
    args[5].SetNumber(event.normal.y);
    // Bounds the reads from the point and impulse arrays to two entries: a count of 3 is taken as
    // 2, and a negative one as 0, which gives empty arrays.
    const unsigned pointCount = unsigned(std::clamp(event.pointCount, 0, 2));
    // Writes points as x, y pairs in one array: (1, 2) and (3, 4) become 1, 2, 3, 4, with point i
    // at elements 2 * i and 2 * i + 1.
    auto flatArray = [&](Value& array, const Physics::Vec2* points)
    {
        movie->CreateArray(&array);
        PhysicsArgs::setSize(array, 2 * pointCount);
        for (unsigned i = 0; i < pointCount; ++i)
        {
            Value x, y;
            x.SetNumber(points[i].x);
            y.SetNumber(points[i].y);
            PhysicsArgs::setElement(array, 2 * i, x);
            PhysicsArgs::setElement(array, 2 * i + 1, y);
        }
    };
    flatArray(args[6], event.points);
    unsigned count = 7;
    // Only the post-contact call has impulses and so an eighth argument. They use the same
    // pointCount, so pair i of this array belongs to pair i of the points.
    if (impulses)
    {
        flatArray(args[7], impulses);
        count = 8;
    }
    target.Interface->Invoke(target.GetObjectData(), answer, name, args, count, target.IsDisplayObject());
    // Comes last because it may give up the final reference; no member is used after it.
    Release();
}

void NativeOverridePhysics::invokeOnBeginCollision(const Physics::PreContactEvent& event)
{
    invokeContact("onBeginCollision", event, nullptr, nullptr);
}

void NativeOverridePhysics::invokeOnEndCollision(const Physics::PreContactEvent& event)
{
    invokeContact("onEndCollision", event, nullptr, nullptr);
}

// The one contact call whose answer counts: false from the script disables the contact through
// result, and true enables it.
void NativeOverridePhysics::invokeOnPreCollision(const Physics::PreContactEvent& event,
                                                 Physics::PreContactResult& result)
{
    Value answer;
    invokeContact("onPreCollision", event, nullptr, &answer);
    // No Boolean (no answer, another kind, no such method) keeps the contact as it is.
    if (answer.GetKind() == Value::Kind_Boolean) result.enabled = answer.GetBool();
}

void NativeOverridePhysics::invokeOnPostCollision(const Physics::PostContactEvent& event)
{
    // The post-contact event also serves as the PreContactEvent that invokeContact reads for ids,
    // normal and points; its impulses are passed separately.
    invokeContact("onPostCollision", event, event.impulses, nullptr);
}
