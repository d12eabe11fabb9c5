#pragma once
// Small helpers for physics tests: JSON from text, a fresh engine on a game clock the test drives, and
// scenes built from definitions.
#include "services/Box2DPhysicsEngine.h"
#include "services/GameClock.h"
#include "services/JsonUtil.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace PhysicsTest
{

inline Json::Value json(const std::string& text)
{
    Json::Value root;
    EXPECT_TRUE(JsonUtil::parse(text, root)) << text;
    return root;
}

// An engine with its own world; the game clock starts at 0 and moves only through frame().
struct World
{
    explicit World(const std::string& settings = "{}")
    {
        gameClockMs = 0;
        engine.init(json(settings));
    }
    ~World()
    {
        engine.destroyWorld();
        gameClockMs = 0;
    }

    // One player frame: the clock advances, the world steps, then events are dispatched.
    void frame(uint64_t ms = 33)
    {
        gameClockMs += ms;
        engine.step(ms / 1000.0f);
        engine.dispatchEvents();
    }
    IPhysicsBody* body(int32_t id, const std::string& definition)
    {
        IPhysicsBody* b = engine.createBody(id, json(definition));
        if (b) owned.emplace_back(b);
        return b;
    }
    // A static ground edge along y = 0 (body 100, shape 101).
    IPhysicsBody* ground()
    {
        IPhysicsBody* g = body(100, "{}");
        g->createFixture(
            json(R"({"shape": "edge", "vertex1": {"x": -50, "y": 0}, "vertex2": {"x": 50, "y": 0},
                                  "id": 101})"));
        return g;
    }
    // A dynamic 1 x 1 box (shape id + 1) with its centre at (x, y).
    IPhysicsBody* box(int32_t id, float x, float y)
    {
        IPhysicsBody* b = body(id, R"({"type": 2, "position": {"x": )" + std::to_string(x) + R"(, "y": )" +
                                       std::to_string(y) + "}}");
        b->createFixture(
            json(R"({"shape": "polygon", "count": 4, "density": 1, "id": )" + std::to_string(id + 1) +
                 R"(, "points": [{"x": -0.5, "y": -0.5}, {"x": 0.5, "y": -0.5}, {"x": 0.5, "y": 0.5},
                                              {"x": -0.5, "y": 0.5}]})"));
        return b;
    }
    size_t fixtureCount(IPhysicsBody* b)
    {
        size_t n = 0;
        for (b2Fixture* f = b->getNative()->GetFixtureList(); f; f = f->GetNext())
            ++n;
        return n;
    }

    Box2DPhysicsEngine engine;
    std::vector<std::unique_ptr<IPhysicsBody>> owned;
};

} // namespace PhysicsTest
