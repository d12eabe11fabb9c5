/*
 * Wraps Box2D bodies and motor joints and drives them from JSON definitions and property sets.
 * Values pass through bounded readers first, because the library asserts on bad input; a rejected
 * value leaves the library default or the current state. Changes the library forbids during a step
 * are refused with a log line, except a transform, which the engine applies later. The native
 * pointer goes null at detach, so methods test it before use. Steps that make the library
 * recompute mass are followed by keepDefaultMass, and impulses by boundVelocity.
 */
#include "services/Box2DPhysicsBody.h"

#include "services/Box2DPhysicsEngine.h"
#include "services/JsonUtil.h"
#include "services/Logger.h"

#include <cfloat>
#include <cmath>
#include <utility>

using Physics::Vec2;

namespace
{

// Bounds that keep the library's 32-bit arithmetic finite and its assertions true.
constexpr float kMaxWorld = 1.0e9f;    // positions, velocities, impulses, forces
constexpr float kMaxGeometry = 1.0e6f; // shape coordinates and radii in the body's frame
constexpr float kMaxDensity = 1.0e9f;
constexpr float kMaxFriction = 1.0e9f;
constexpr float kMaxRestitution = 1.0e3f;
constexpr float kMaxGravityScale = 1.0e6f;
// A polygon must enclose this much area, and its farthest point from the body origin must stay within
// this ratio of the area (squared distance over area): beyond it the body's rotational inertia loses
// all precision when the library moves it to the centre of mass.
constexpr float kMinPolygonArea = 16.0f * b2_epsilon;
// With an area of 0.5 the farthest point may lie at a squared distance of 50000, about 223 units
// from the body origin.
constexpr float kMaxSpreadToArea = 1.0e5f;

// The range test is done in double, before narrowing: 1e300 is a finite double but would overflow
// a float. The limit itself is accepted, and out is untouched on failure.
bool toFiniteFloat(const Json::Value& value, float limit, float& out)
{
    const double d = JsonUtil::toDouble(value);
    if (!std::isfinite(d) || std::fabs(d) > limit) return false;
    out = float(d);
    return true;
}

// Each reader sets out only for a present, acceptable value; a present value out of range is logged.
bool readFloat(const Json::Value& json, const char* key, float& out, float lo, float hi)
{
    if (!JsonUtil::isMember(json, key)) return false;
    float v = 0.0f;
    // Converting with FLT_MAX as the limit makes v finite before the caller's inclusive range is
    // tested. The separate v keeps a default in out intact when the value is refused.
    if (!toFiniteFloat(JsonUtil::member(json, key), FLT_MAX, v) || v < lo || v > hi)
    {
        Logger::print("[Physics] Ignored \"%s\": not a number from %g to %g", key, double(lo), double(hi));
        return false;
    }
    out = v;
    return true;
}

// Returns whether the key was present, not the flag's value, so callers can tell an absent key
// from a false one.
bool readBool(const Json::Value& json, const char* key, bool& out)
{
    if (!JsonUtil::isMember(json, key)) return false;
    out = JsonUtil::toBool(JsonUtil::member(json, key));
    return true;
}

// No range is applied here: readBodyType checks its own, and the filter keys are narrowed to 16
// bits by their callers.
bool readInt(const Json::Value& json, const char* key, int32_t& out)
{
    if (!JsonUtil::isMember(json, key)) return false;
    out = JsonUtil::toInt(JsonUtil::member(json, key));
    return true;
}

// Both coordinates must pass before out is written, so a half-valid point changes nothing.
bool toVec(const Json::Value& point, float limit, b2Vec2& out)
{
    float x = 0.0f, y = 0.0f;
    if (!toFiniteFloat(JsonUtil::member(point, "x"), limit, x) ||
        !toFiniteFloat(JsonUtil::member(point, "y"), limit, y))
        return false;
    out.Set(x, y);
    return true;
}

bool readVec(const Json::Value& json, const char* key, b2Vec2& out, float limit)
{
    if (!JsonUtil::isMember(json, key)) return false;
    b2Vec2 v;
    if (!toVec(JsonUtil::member(json, key), limit, v))
    {
        Logger::print("[Physics] Ignored \"%s\": not a point with finite x and y", key);
        return false;
    }
    out = v;
    return true;
}

// The accepted numbers are those of b2BodyType: 0 static, 1 kinematic, 2 dynamic. Checking here is
// what makes the callers' casts to the enum valid.
bool readBodyType(const Json::Value& json, int32_t& out)
{
    int32_t type = 0;
    if (!readInt(json, "type", type)) return false;
    if (type < 0 || type > 2)
    {
        Logger::print("[Physics] Ignored body type %d", type);
        return false;
    }
    out = type;
    return true;
}

bool finite(Vec2 v, float limit)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::fabs(v.x) <= limit && std::fabs(v.y) <= limit;
}

// The library asserts (and aborts) on polygons whose welded points enclose no area. Weld as it does,
// then ask for one triangle of proper area among the kept points: their hull holds it.
bool polygonIsSound(const b2Vec2* points, int32_t count)
{
    // Holds at most b2_maxPolygonVertices points; buildShape checks count against that before
    // calling.
    b2Vec2 kept[b2_maxPolygonVertices];
    int32_t n = 0;
    // Half the linear slop, squared to match the squared distances below. With a slop of 0.005
    // points closer than 0.0025 merge, and the first of them is kept.
    const float weld = (0.5f * b2_linearSlop) * (0.5f * b2_linearSlop);
    for (int32_t i = 0; i < count; ++i)
    {
        bool unique = true;
        for (int32_t j = 0; j < n; ++j)
            if (b2DistanceSquared(points[i], kept[j]) < weld) unique = false;
        if (unique) kept[n++] = points[i];
    }
    // Doubles, because products of coordinates near the geometry limit would lose too many digits
    // in float. spread becomes the largest squared distance from the body origin. With fewer than
    // three kept points largest stays 0 and the polygon is refused.
    double largest = 0.0, spread = 0.0;
    for (int32_t i = 0; i < n; ++i)
    {
        spread = std::max(spread, double(kept[i].x) * kept[i].x + double(kept[i].y) * kept[i].y);
        for (int32_t j = i + 1; j < n; ++j)
            for (int32_t k = j + 1; k < n; ++k)
            {
                const double ax = double(kept[j].x) - kept[i].x, ay = double(kept[j].y) - kept[i].y;
                const double bx = double(kept[k].x) - kept[i].x, by = double(kept[k].y) - kept[i].y;
                // Half the cross product of two sides. For (0,0), (2,0), (0,1) it is 0.5 * |2*1 -
                // 0*0| = 1 and spread is 4, which passes. Moved by 1000 along x the area is still
                // 1, but spread is 1002 squared, 1004004, above the 100000 allowed, so it fails.
                largest = std::max(largest, 0.5 * std::fabs(ax * by - ay * bx));
            }
    }
    return largest >= kMinPolygonArea && spread <= kMaxSpreadToArea * largest;
}

// The library shape of a shape definition; false (logged) when there is none to make.
bool buildShape(const Json::Value& definition, b2CircleShape& circle, b2EdgeShape& edge,
                b2PolygonShape& polygon, const b2Shape*& shape)
{
    // On success shape points at one of the three objects passed in, so the caller must keep those
    // alive until the fixture is made. On failure shape is left as it was.
    const Json::Value& kind = JsonUtil::member(definition, "shape");
    const std::string name = kind.isString() ? kind.asString() : std::string();
    if (name == "circle")
    {
        float radius = 0.0f;
        if (!toFiniteFloat(JsonUtil::member(definition, "radius"), kMaxGeometry, radius) || radius <= 0.0f)
        {
            Logger::print("[Physics] No circle made: \"radius\" must be a positive number");
            return false;
        }
        circle.m_radius = radius;
        // A circle sits at the body's origin; edges and polygons place themselves through their
        // own coordinates.
        circle.m_p.SetZero();
        shape = &circle;
        return true;
    }
    if (name == "edge")
    {
        b2Vec2 v1, v2;
        // Points no farther apart than the linear slop count as one, since such an edge has no
        // dependable direction or normal.
        if (!toVec(JsonUtil::member(definition, "vertex1"), kMaxGeometry, v1) ||
            !toVec(JsonUtil::member(definition, "vertex2"), kMaxGeometry, v2) ||
            b2DistanceSquared(v1, v2) <= b2_linearSlop * b2_linearSlop)
        {
            Logger::print("[Physics] No edge made: \"vertex1\" and \"vertex2\" must be two distinct points");
            return false;
        }
        // Two-sided edges collide from either side, so the order of the two vertices does not
        // matter.
        edge.SetTwoSided(v1, v2);
        shape = &edge;
        return true;
    }
    if (name == "polygon")
    {
        const int32_t count = JsonUtil::toInt(JsonUtil::member(definition, "count"));
        const Json::Value& points = JsonUtil::member(definition, "points");
        // count is checked before it sizes any access to the fixed array below. It may be smaller
        // than the list, in which case the extra points are ignored.
        if (count < 3 || count > b2_maxPolygonVertices || !points.isArray() ||
            points.size() < Json::ArrayIndex(count))
        {
            Logger::print("[Physics] No polygon made: \"count\" %d must be 3 to %d and within \"points\"",
                          count, b2_maxPolygonVertices);
            return false;
        }
        b2Vec2 vertices[b2_maxPolygonVertices];
        for (int32_t i = 0; i < count; ++i)
            if (!toVec(JsonUtil::element(points, Json::ArrayIndex(i)), kMaxGeometry, vertices[i]))
            {
                Logger::print("[Physics] No polygon made: point %d is not a point with finite x and y", i);
                return false;
            }
        if (!polygonIsSound(vertices, count))
        {
            Logger::print("[Physics] No polygon made: its points enclose no usable area");
            return false;
        }
        // Set builds the convex hull of the points, so their order is free and a concave outline
        // is filled out to its hull.
        polygon.Set(vertices, count);
        shape = &polygon;
        return true;
    }
    Logger::print("[Physics] No shape made: unknown \"shape\" \"%s\"", name.c_str());
    return false;
}

// This library version leaves a dynamic body without density at mass 0, which also takes gravity
// off it; the movies expect the older default of mass 1. Called after every mass recomputation.
void keepDefaultMass(b2Body* body)
{
    // Static and kinematic bodies are meant to have mass 0, and a positive mass came from real
    // densities. SetMassData may not run while the world is locked.
    if (body->GetType() != b2_dynamicBody || body->GetMass() > 0.0f || body->GetWorld()->IsLocked()) return;
    b2MassData data;
    data.mass = 1.0f;
    data.center.SetZero();
    // Zero inertia leaves the inverse inertia at zero too, so torques and off-centre impulses do
    // not spin a body that lives on the default mass.
    data.I = 0.0f;
    body->SetMassData(&data);
}

// An impulse on a very light body can give a speed the solver cannot multiply without overflowing;
// keep the speeds within the bounds a movie may set directly.
void boundVelocity(b2Body* body)
{
    // Length squares the components, so a finite component of 1e20 already gives an infinite
    // length; there is then no usable scale and the body is stopped. A finite excess keeps its
    // direction: a speed of 4e9 is multiplied by 0.25 to reach 1e9.
    const b2Vec2 v = body->GetLinearVelocity();
    const float speed = v.Length();
    if (!std::isfinite(speed))
        body->SetLinearVelocity(b2Vec2_zero);
    else if (speed > kMaxWorld)
        body->SetLinearVelocity((kMaxWorld / speed) * v);
    const float w = body->GetAngularVelocity();
    if (!std::isfinite(w))
        body->SetAngularVelocity(0.0f);
    else if (std::fabs(w) > kMaxWorld)
        body->SetAngularVelocity(std::copysign(kMaxWorld, w));
}

// The first letter of key picks the field: c for category, g for group, anything else for the
// mask. A new key must not share those letters.
void setFilterKey(b2Fixture* fixture, const char* key, const Json::Value& properties)
{
    int32_t value = 0;
    if (!readInt(properties, key, value)) return;
    // Starts from the fixture's current filter so that the other two fields survive.
    b2Filter filter = fixture->GetFilterData();
    if (key[0] == 'c')
        filter.categoryBits = uint16_t(value);
    else if (key[0] == 'g')
        filter.groupIndex = int16_t(value);
    else
        filter.maskBits = uint16_t(value);
    // Goes through the setter so that the library filters the fixture's existing contacts again.
    fixture->SetFilterData(filter);
}

} // namespace

// --- Body ---

Box2DPhysicsBody::Box2DPhysicsBody(Box2DPhysicsEngine* engine, b2Body* native)
    : engine(engine), native(native), nonStatic(native && native->GetType() != b2_staticBody)
{
}

// A detached wrapper skips the engine, so the engine has to detach wrappers that may outlive it or
// their native body.
Box2DPhysicsBody::~Box2DPhysicsBody()
{
    if (native && engine) engine->forgetBody(this);
}

// Starts from the library's defaults, which the readers overwrite just for keys that are present
// and valid. An empty definition therefore gives a static body at the origin.
b2Body* Box2DPhysicsBody::build(b2World* world, int32_t id, const Json::Value& definition)
{
    if (!world) return nullptr;
    b2BodyDef def;
    // The id travels in the user data word, so getId needs no copy in the wrapper.
    def.userData.pointer = PhysicsIds::toWord(id);
    readBool(definition, "active", def.enabled);
    readBool(definition, "allowSleep", def.allowSleep);
    readFloat(definition, "angle", def.angle, -kMaxWorld, kMaxWorld);
    readFloat(definition, "angularDamping", def.angularDamping, 0.0f, kMaxWorld);
    readFloat(definition, "angularVelocity", def.angularVelocity, -kMaxWorld, kMaxWorld);
    readBool(definition, "awake", def.awake);
    readBool(definition, "bullet", def.bullet);
    readBool(definition, "fixedRotation", def.fixedRotation);
    readFloat(definition, "gravityScale", def.gravityScale, -kMaxGravityScale, kMaxGravityScale);
    readFloat(definition, "linearDamping", def.linearDamping, 0.0f, kMaxWorld);
    readVec(definition, "linearVelocity", def.linearVelocity, kMaxWorld);
    readVec(definition, "position", def.position, kMaxWorld);
    int32_t type = 0;
    if (readBodyType(definition, type)) def.type = b2BodyType(type);
    // CreateBody gives null in a locked world, hence the test before the mass is touched.
    b2Body* body = world->CreateBody(&def);
    if (body) keepDefaultMass(body);
    return body;
}

int32_t Box2DPhysicsBody::getId()
{
    return native ? PhysicsIds::fromWord(native->GetUserData().pointer) : 0;
}

// For when the native body is gone or going: later calls do nothing or give zero or empty results,
// and the destructor no longer reports to the engine.
void Box2DPhysicsBody::detach()
{
    native = nullptr;
    nonStatic = false;
}

// Looks at the cached body kind and the engine's running state, not at the enabled or awake flags:
// a body switched off through setActive can still give true.
bool Box2DPhysicsBody::isActive()
{
    return nonStatic && engine && engine->isRunning();
}

void Box2DPhysicsBody::setType(int32_t type)
{
    if (!native) return;
    if (type < 0 || type > 2)
    {
        Logger::print("[Physics] Ignored body type %d", type);
        return;
    }
    if (engine->isLocked())
    {
        Logger::print("[Physics] Body type not changed: the world is stepping");
        return;
    }
    native->SetType(b2BodyType(type));
    // SetType recomputes the mass. A static body made dynamic without any density would come out
    // at 0 and gets 1 here.
    keepDefaultMass(native);
    nonStatic = native->GetType() != b2_staticBody;
}

void Box2DPhysicsBody::setActive(bool active)
{
    if (!native) return;
    // Enabling and disabling create and destroy the body's broad-phase proxies, which a running
    // step is still using.
    if (engine->isLocked())
    {
        Logger::print("[Physics] Body active flag not changed: the world is stepping");
        return;
    }
    native->SetEnabled(active);
}

// Applies the keys that are present and leaves everything else alone. The scratch variables can be
// shared between keys because a reader returns true only after setting its output.
void Box2DPhysicsBody::setProperties(Json::Value properties)
{
    if (!native) return;
    // Read once for the whole set. A step in progress blocks the active flag, the type and the
    // filter keys; the remaining keys are still applied.
    const bool locked = engine->isLocked();
    bool flag = false;
    float number = 0.0f;
    b2Vec2 vec;
    int32_t type = 0;
    if (JsonUtil::isMember(properties, "active"))
    {
        if (locked)
            Logger::print("[Physics] Ignored \"active\": the world is stepping");
        else if (readBool(properties, "active", flag))
            native->SetEnabled(flag);
    }
    if (readBool(properties, "allowSleep", flag)) native->SetSleepingAllowed(flag);
    if (readFloat(properties, "angularDamping", number, 0.0f, kMaxWorld)) native->SetAngularDamping(number);
    if (readFloat(properties, "angularVelocity", number, -kMaxWorld, kMaxWorld))
        native->SetAngularVelocity(number);
    // The position between the two velocities matters for a moving body: putting it to sleep
    // clears both speeds, including an angular velocity set just above, while a nonzero linear
    // velocity set below wakes it again.
    if (readBool(properties, "awake", flag)) native->SetAwake(flag);
    if (readBool(properties, "bullet", flag)) native->SetBullet(flag);
    if (readBool(properties, "fixedRotation", flag))
    {
        native->SetFixedRotation(flag);
        // Changing fixed rotation recomputes the mass, which would drop the default of 1.
        keepDefaultMass(native);
    }
    if (readFloat(properties, "gravityScale", number, -kMaxGravityScale, kMaxGravityScale))
        native->SetGravityScale(number);
    if (readFloat(properties, "linearDamping", number, 0.0f, kMaxWorld)) native->SetLinearDamping(number);
    if (readVec(properties, "linearVelocity", vec, kMaxWorld)) native->SetLinearVelocity(vec);
    if (JsonUtil::isMember(properties, "type"))
    {
        if (locked)
            Logger::print("[Physics] Ignored \"type\": the world is stepping");
        else if (readBodyType(properties, type))
        {
            native->SetType(b2BodyType(type));
            keepDefaultMass(native);
        }
    }

    // Worked out before the loop so that a refused filter change is logged once and not for every
    // fixture.
    const bool filterKeys = JsonUtil::isMember(properties, "categoryBits") ||
                            JsonUtil::isMember(properties, "groupIndex") ||
                            JsonUtil::isMember(properties, "maskBits");
    if (filterKeys && locked) Logger::print("[Physics] Ignored collision filter keys: the world is stepping");
    // Density, friction, restitution and filter belong to fixtures in the library, so the values
    // are written to all fixtures the body has now. One created later takes them from its own
    // definition.
    for (b2Fixture* f = native->GetFixtureList(); f; f = f->GetNext())
    {
        if (readFloat(properties, "density", number, 0.0f, kMaxDensity)) f->SetDensity(number);
        if (readFloat(properties, "friction", number, 0.0f, kMaxFriction)) f->SetFriction(number);
        if (readFloat(properties, "restitution", number, 0.0f, kMaxRestitution)) f->SetRestitution(number);
        if (filterKeys && !locked)
        {
            setFilterKey(f, "categoryBits", properties);
            setFilterKey(f, "groupIndex", properties);
            setFilterKey(f, "maskBits", properties);
        }
    }
}

void Box2DPhysicsBody::createFixture(Json::Value definition)
{
    if (!native) return;
    if (engine->isLocked())
    {
        Logger::print("[Physics] No shape made: the world is stepping");
        return;
    }
    // The shapes can live on the stack because CreateFixture clones the one it is given.
    b2CircleShape circle;
    b2EdgeShape edge;
    b2PolygonShape polygon;
    const b2Shape* shape = nullptr;
    if (!buildShape(definition, circle, edge, polygon, shape)) return;

    b2FixtureDef def;
    def.shape = shape;
    readFloat(definition, "density", def.density, 0.0f, kMaxDensity);
    readFloat(definition, "friction", def.friction, 0.0f, kMaxFriction);
    readFloat(definition, "restitution", def.restitution, 0.0f, kMaxRestitution);
    readBool(definition, "isSensor", def.isSensor);
    // value is reused for four keys, which works because it is read only after readInt has set it.
    // Absent filter keys keep the library's defaults.
    int32_t value = 0;
    if (readInt(definition, "id", value)) def.userData.pointer = PhysicsIds::toWord(value);
    if (readInt(definition, "categoryBits", value)) def.filter.categoryBits = uint16_t(value);
    if (readInt(definition, "groupIndex", value)) def.filter.groupIndex = int16_t(value);
    if (readInt(definition, "maskBits", value)) def.filter.maskBits = uint16_t(value);
    native->CreateFixture(&def);
    // A positive density makes CreateFixture recompute the mass from the fixtures, replacing the
    // default instead of adding to it: a circle of radius 2 and density 0.5 on an otherwise empty
    // dynamic body gives about 6.28, not 7.28. With density 0 the default of 1 stays.
    keepDefaultMass(native);
}

// Removes the first fixture in the library's list with this id; an unknown id does nothing and is
// not logged.
void Box2DPhysicsBody::destroyFixture(int32_t shapeId)
{
    if (!native) return;
    if (engine->isLocked())
    {
        Logger::print("[Physics] Shape %d not removed: the world is stepping", shapeId);
        return;
    }
    for (b2Fixture* f = native->GetFixtureList(); f; f = f->GetNext())
        if (PhysicsIds::fromWord(f->GetUserData().pointer) == shapeId)
        {
            native->DestroyFixture(f);
            // Removing the last fixture with density would leave the dynamic body at mass 0.
            keepDefaultMass(native);
            // The loop must end here: f has been freed and GetNext would read it.
            return;
        }
}

// The body's origin in world coordinates, which differs from its centre of mass when the fixtures
// are not balanced around it.
Vec2 Box2DPhysicsBody::getPosition()
{
    if (!native) return {};
    const b2Vec2& p = native->GetPosition();
    return {p.x, p.y};
}

float Box2DPhysicsBody::getAngle()
{
    return native ? native->GetAngle() : 0.0f;
}

Vec2 Box2DPhysicsBody::getLinearVelocity()
{
    if (!native) return {};
    const b2Vec2& v = native->GetLinearVelocity();
    return {v.x, v.y};
}

float Box2DPhysicsBody::getAngularVelocity()
{
    return native ? native->GetAngularVelocity() : 0.0f;
}

// Static and kinematic bodies give 0, as does a detached wrapper.
float Box2DPhysicsBody::getMass()
{
    return native ? native->GetMass() : 0.0f;
}

std::vector<Physics::PreContactEvent> Box2DPhysicsBody::getContacts()
{
    std::vector<Physics::PreContactEvent> records;
    if (!native) return records;
    // The library lists a contact once the fixtures' bounding boxes overlap, so an entry does not
    // prove that the shapes touch.
    for (b2ContactEdge* edge = native->GetContactList(); edge; edge = edge->next)
    {
        records.emplace_back();
        Box2DPhysicsEngine::buildContactEvent(edge->contact, records.back());
    }
    return records;
}

void Box2DPhysicsBody::setTransform(Vec2 position, float angle)
{
    if (!native) return;
    // Checked before the choice below, so a deferred transform obeys the same limits as one
    // applied at once.
    if (!finite(position, kMaxWorld) || !std::isfinite(angle) || std::fabs(angle) > kMaxWorld)
    {
        Logger::print("[Physics] Ignored a transform that is not finite");
        return;
    }
    // Inside the step the library would drop it: apply it after the step instead.
    if (engine->isLocked())
        engine->deferTransform(native, position, angle);
    else
        native->SetTransform(b2Vec2(position.x, position.y), angle);
}

void Box2DPhysicsBody::applyLinearImpulseToCenter(Vec2 impulse)
{
    if (!native || native->GetType() != b2_dynamicBody) return;
    if (!finite(impulse, kMaxWorld))
    {
        Logger::print("[Physics] Ignored an impulse that is not finite");
        return;
    }
    // The last argument wakes a sleeping body, which would otherwise ignore the impulse.
    native->ApplyLinearImpulseToCenter(b2Vec2(impulse.x, impulse.y), true);
    // An impulse of 1e9 on a mass of 0.001 asks for a speed of 1e12, which is cut to 1e9 here.
    boundVelocity(native);
}

void Box2DPhysicsBody::applyLinearImpulseToPoint(Vec2 impulse, Vec2 point)
{
    if (!native || native->GetType() != b2_dynamicBody) return;
    if (!finite(impulse, kMaxWorld) || !finite(point, kMaxWorld))
    {
        Logger::print("[Physics] Ignored an impulse that is not finite");
        return;
    }
    // The point is in world coordinates. Away from the centre of mass the impulse changes the spin
    // as well, and boundVelocity limits both speeds.
    native->ApplyLinearImpulse(b2Vec2(impulse.x, impulse.y), b2Vec2(point.x, point.y), true);
    boundVelocity(native);
}

// Predicts a path without touching the body: the impulse is turned into a starting velocity and
// the points follow from the free-fall formula, one per time step. Contacts and damping play no
// part.
std::vector<Vec2> Box2DPhysicsBody::getLinearImpulseTrajectory(Vec2 impulse, Vec2 start, int32_t count)
{
    std::vector<Vec2> points;
    if (!native || count <= 0) return points;
    // The cap comes before reserve, so a huge count cannot ask for a huge allocation.
    if (count > kMaxTrajectoryPoints)
    {
        Logger::print("[Physics] No trajectory: %d points asked, at most %d", count, kMaxTrajectoryPoints);
        return points;
    }
    const float mass = native->GetMass();
    // Static and kinematic bodies have no mass: an impulse does not move them.
    const float inverseMass = mass > 0.0f ? 1.0f / mass : 0.0f;
    const b2Vec2& velocity = native->GetLinearVelocity();
    const Vec2 u{velocity.x + impulse.x * inverseMass, velocity.y + impulse.y * inverseMass};
    const float timeStep = engine->getSettings().timeStep;
    points.reserve(size_t(count));
    for (int32_t i = 0; i < count; ++i)
    {
        const float t = float(i) * timeStep;
        // Point 0 is start itself. With mass 2, a body at rest, an impulse of 10 upwards and a
        // time step of 0.5, u.y is 5; point 2 has t = 1 and lies 5 - 4.9 = 0.1 above start.
        points.push_back({u.x * t + start.x, u.y * t - (t * 0.5f * t * 9.8f) + start.y});
    }
    return points;
}

// --- Joint ---

Box2DPhysicsJoint::Box2DPhysicsJoint(Box2DPhysicsEngine* engine, b2Joint* native, std::string type)
    : engine(engine), native(native), type(std::move(type))
{
}

// As with bodies, a joint without a native object has nothing to report.
Box2DPhysicsJoint::~Box2DPhysicsJoint()
{
    if (native && engine) engine->forgetJoint(this);
}

b2Joint* Box2DPhysicsJoint::build(b2World* world, b2Body* bodyA, b2Body* bodyB, const Json::Value& definition)
{
    if (!world) return nullptr;
    const Json::Value& type = JsonUtil::member(definition, "type");
    if (!type.isString() || type.asString() != "motor")
    {
        Logger::print("[Physics] No joint made: only \"motor\" joints are supported");
        return nullptr;
    }
    // The library asserts that a joint's two bodies differ, so equal pointers are refused along
    // with null ones.
    if (!bodyA || !bodyB || bodyA == bodyB)
    {
        Logger::print("[Physics] No joint made: \"bodyIdA\" and \"bodyIdB\" must name two live bodies");
        return nullptr;
    }
    b2MotorJointDef def;
    // Initialize takes the bodies' present relative position and angle as the target the motor
    // holds, so they must be in place before the joint is built.
    def.Initialize(bodyA, bodyB);
    readFloat(definition, "maxForce", def.maxForce, 0.0f, kMaxWorld);
    readFloat(definition, "maxTorque", def.maxTorque, 0.0f, kMaxWorld);
    int32_t id = 0;
    if (readInt(definition, "id", id)) def.userData.pointer = PhysicsIds::toWord(id);
    // Null when the world is locked, so the caller has to test the result.
    return world->CreateJoint(&def);
}

// Gives 0 both without a native joint and for a definition that had no id, provided the id
// conversion maps a zero word to 0.
int32_t Box2DPhysicsJoint::getId()
{
    return native ? PhysicsIds::fromWord(native->GetUserData().pointer) : 0;
}
