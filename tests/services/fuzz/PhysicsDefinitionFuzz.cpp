// Feeds arbitrary JSON to every entry point of the physics engine that takes a movie's definitions:
// world settings, bodies, shapes, properties, joints, transforms, impulses, ray casts and trajectories,
// then steps the world a few times. Nothing may abort inside the library, read out of bounds or hang.
//
// The input is one JSON document; when it is an object its members drive a scene:
//   {"world": settings, "bodies": [{"def": ..., "shapes": [...], "props": ..., "transform": [x, y, a],
//    "impulse": [x, y, px, py], "type": n, "active": b, "remove": id}], "joints": [...],
//    "ray": [x1, y1, x2, y2, mode], "trajectory": [ix, iy, sx, sy, count]}
// and the whole document is also tried as each kind of definition.
#include "services/Box2DPhysicsBody.h"
#include "services/Box2DPhysicsEngine.h"
#include "services/GameClock.h"
#include "services/JsonUtil.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace
{

constexpr Json::ArrayIndex kMaxBodies = 16;
constexpr Json::ArrayIndex kMaxShapes = 8;
constexpr Json::ArrayIndex kMaxJoints = 8;

float num(const Json::Value& array, Json::ArrayIndex i)
{
    return JsonUtil::toFloat(JsonUtil::element(array, i));
}

Box2DPhysicsEngine& engine()
{
    static Box2DPhysicsEngine* e = new Box2DPhysicsEngine();
    return *e;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 64 * 1024) return 0;
    Json::Value root;
    if (!JsonUtil::parse(std::string_view(reinterpret_cast<const char*>(data), size), root)) return 0;

    Box2DPhysicsEngine& e = engine();
    e.reset();
    gameClockMs = 0;
    e.init(JsonUtil::member(root, "world"));
    e.setWorldProperties(root);
    std::vector<std::unique_ptr<IPhysicsBody>> bodies;
    std::vector<std::unique_ptr<IPhysicsJoint>> joints;

    // The document as each kind of definition.
    if (IPhysicsBody* b = e.createBody(-1, root))
    {
        bodies.emplace_back(b);
        b->createFixture(root);
        b->setProperties(root);
    }
    if (IPhysicsJoint* j = e.createJoint(-1, root)) joints.emplace_back(j);

    const Json::Value& defs = JsonUtil::member(root, "bodies");
    for (Json::ArrayIndex i = 0; defs.isArray() && i < defs.size() && i < kMaxBodies; ++i)
    {
        const Json::Value& d = defs[i];
        IPhysicsBody* b = e.createBody(int32_t(i), JsonUtil::member(d, "def"));
        if (!b) continue;
        bodies.emplace_back(b);
        const Json::Value& shapes = JsonUtil::member(d, "shapes");
        for (Json::ArrayIndex s = 0; shapes.isArray() && s < shapes.size() && s < kMaxShapes; ++s)
            b->createFixture(shapes[s]);
        b->setProperties(JsonUtil::member(d, "props"));
        if (JsonUtil::isMember(d, "type")) b->setType(JsonUtil::toInt(JsonUtil::member(d, "type")));
        if (JsonUtil::isMember(d, "active")) b->setActive(JsonUtil::toBool(JsonUtil::member(d, "active")));
        if (JsonUtil::isMember(d, "remove"))
            b->destroyFixture(JsonUtil::toInt(JsonUtil::member(d, "remove")));
        const Json::Value& t = JsonUtil::member(d, "transform");
        if (t.isArray()) b->setTransform({num(t, 0), num(t, 1)}, num(t, 2));
        const Json::Value& p = JsonUtil::member(d, "impulse");
        if (p.isArray())
        {
            b->applyLinearImpulseToCenter({num(p, 0), num(p, 1)});
            b->applyLinearImpulseToPoint({num(p, 0), num(p, 1)}, {num(p, 2), num(p, 3)});
        }
    }
    const Json::Value& jointDefs = JsonUtil::member(root, "joints");
    for (Json::ArrayIndex i = 0; jointDefs.isArray() && i < jointDefs.size() && i < kMaxJoints; ++i)
        if (IPhysicsJoint* j = e.createJoint(int32_t(i), jointDefs[i])) joints.emplace_back(j);

    e.start();
    for (int frame = 0; frame < 4; ++frame)
    {
        gameClockMs += 33;
        e.step(0.033f);
        e.dispatchEvents();
    }
    const Json::Value& ray = JsonUtil::member(root, "ray");
    if (ray.isArray())
        e.rayCast({num(ray, 0), num(ray, 1)}, {num(ray, 2), num(ray, 3)},
                  JsonUtil::toString(JsonUtil::element(ray, 4)));
    const Json::Value& tr = JsonUtil::member(root, "trajectory");
    for (auto& b : bodies)
    {
        b->getContacts();
        if (tr.isArray())
            b->getLinearImpulseTrajectory({num(tr, 0), num(tr, 1)}, {num(tr, 2), num(tr, 3)},
                                          JsonUtil::toInt(JsonUtil::element(tr, 4)));
    }
    for (auto& j : joints)
        e.destroyJoint(j.get());
    if (!bodies.empty()) e.destroyBody(bodies.front().get());
    e.destroyWorld();
    return 0;
}
