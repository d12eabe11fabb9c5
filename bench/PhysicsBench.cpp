// bench-libs: services
// The physics engine's frame: 1,000 boxes dropped on the ground in a 40 x 25 grid, 600 frames of 33 ms
// (one step each), with begin, end, pre- and post-contact listeners subscribed and counting. Against
// a baseline of the same run: the same scene in a bare library world with a contact listener that only
// counts. Counters: "frame_us" (cost of one frame), "steps_per_frame" (never above 1) and
// "contacts_per_frame" (pre-solve calls delivered).
#include "services/Box2DPhysicsEngine.h"
#include "services/GameClock.h"
#include "services/JsonUtil.h"

#include <benchmark/benchmark.h>
#include <box2d/box2d.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

// 40 columns by 25 rows make the 1,000 boxes; 600 frames of 33 ms cover 19.8 simulated seconds.
constexpr int kColumns = 40;
constexpr int kRows = 25;
constexpr int kFrames = 600;

Json::Value json(const std::string& text)
{
    Json::Value root;
    JsonUtil::parse(text, root);
    return root;
}

struct Counts
{
    uint64_t begin = 0, end = 0, pre = 0, post = 0;
};

// Counts and steps add up over all iterations, so they are divided by the frames of all iterations
// together.
void setCounters(benchmark::State& state, const Counts& counts, uint64_t steps)
{
    const double frames = double(kFrames) * double(state.iterations());
    // kIsRate divides the value by the measured time and kInvert turns the result over, leaving
    // microseconds per frame. For 600 frames in 0.3 s: 0.0006 / 0.3 = 0.002, inverted 500.
    state.counters["frame_us"] =
        benchmark::Counter(frames * 1e-6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["steps_per_frame"] = double(steps) / frames;
    state.counters["contacts_per_frame"] = double(counts.pre) / frames;
}

void BM_EngineFrames(benchmark::State& state)
{
    Box2DPhysicsEngine engine;
    Counts counts;
    // The engine gets the addresses of these four delegates, so they must stay alive for as long
    // as it may call them.
    IPhysicsEngine::BeginContactLambdaDelegate begin([&](const Physics::PreContactEvent&)
                                                     { ++counts.begin; });
    IPhysicsEngine::EndContactLambdaDelegate end([&](const Physics::PreContactEvent&) { ++counts.end; });
    IPhysicsEngine::PreContactLambdaDelegate pre(
        [&](const Physics::PreContactEvent&, Physics::PreContactResult&) { ++counts.pre; });
    IPhysicsEngine::PostContactLambdaDelegate post([&](const Physics::PostContactEvent&) { ++counts.post; });
    auto r1 = engine.subscribeBeginContact(&begin);
    auto r2 = engine.subscribeEndContact(&end);
    auto r3 = engine.subscribePreContact(&pre);
    auto r4 = engine.subscribePostContact(&post);
    // A 1 x 1 square around the body's centre with density 1, matching SetAsBox(0.5f, 0.5f) in the
    // bare version.
    const Json::Value box = json(R"({"shape": "polygon", "count": 4, "density": 1, "id": 1, "points": [
        {"x": -0.5, "y": -0.5}, {"x": 0.5, "y": -0.5}, {"x": 0.5, "y": 0.5}, {"x": -0.5, "y": 0.5}]})");
    const Json::Value edge =
        json(R"({"shape": "edge", "vertex1": {"x": -40, "y": 0}, "vertex2": {"x": 40, "y": 0}})");
    uint64_t steps = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        // Every iteration starts from the same clock value, set before the engine is initialized.
        gameClockMs = 0;
        engine.init(json("{}"));
        std::vector<std::unique_ptr<IPhysicsBody>> bodies;
        bodies.emplace_back(engine.createBody(0, json("{}")));
        bodies.back()->createFixture(edge);
        for (int i = 0; i < kColumns * kRows; ++i)
        {
            Json::Value def = json(R"({"type": 2})");
            // Box 41 is in column 1, row 1, at x = -28.5, y = 2.2. Spacing of 1.5 and 1.2 leaves
            // gaps of 0.5 and 0.2 between unit boxes, so none overlap at the start, and the lowest
            // row begins 0.5 above the ground.
            def["position"]["x"] = -30.0 + 1.5 * (i % kColumns);
            def["position"]["y"] = 1.0 + 1.2 * (i / kColumns);
            bodies.emplace_back(engine.createBody(i + 1, def));
            bodies.back()->createFixture(box);
        }
        engine.start();
        // Only the difference is used, so the count need not start at zero for each world.
        const uint64_t before = engine.getStepCount();
        state.ResumeTiming();
        for (int f = 0; f < kFrames; ++f)
        {
            // The clock moves by the same 33 ms that step receives as 0.033 s, so both time
            // sources agree. Dispatching events is part of the timed frame.
            gameClockMs += 33;
            engine.step(0.033f);
            engine.dispatchEvents();
        }
        state.PauseTiming();
        steps += engine.getStepCount() - before;
        // Teardown is kept out of the timing; the world goes first, then the body objects.
        engine.destroyWorld();
        bodies.clear();
        state.ResumeTiming();
    }
    // These are the callables that subscribing returned, called while the engine and the delegates
    // still exist.
    r1();
    r2();
    r3();
    r4();
    setCounters(state, counts, steps);
}

// The bare library with the same scene, settings and step.
class CountingListener final : public b2ContactListener
{
public:
    void BeginContact(b2Contact*) override { ++counts.begin; }
    void EndContact(b2Contact*) override { ++counts.end; }
    void PreSolve(b2Contact*, const b2Manifold*) override { ++counts.pre; }
    void PostSolve(b2Contact*, const b2ContactImpulse*) override { ++counts.post; }
    Counts counts;
};

void BM_BareLibraryFrames(benchmark::State& state)
{
    // The world keeps only a pointer to the listener, so it is declared outside the loop and
    // outlives each world.
    CountingListener listener;
    uint64_t steps = 0;
    const WorldSettings settings;
    for (auto _ : state)
    {
        state.PauseTiming();
        auto world = std::make_unique<b2World>(b2Vec2(settings.gravity.x, settings.gravity.y));
        world->SetContactListener(&listener);
        world->SetAllowSleeping(settings.allowSleep);
        b2BodyDef groundDef;
        b2EdgeShape edge;
        // Two-sided, so the edge collides from above and below. The body definition's default type
        // is static, which makes this the fixed ground.
        edge.SetTwoSided(b2Vec2(-40, 0), b2Vec2(40, 0));
        world->CreateBody(&groundDef)->CreateFixture(&edge, 0.0f);
        b2PolygonShape square;
        // SetAsBox takes half-widths, so this is a 1 x 1 box. Fixtures clone the shape, which lets
        // one square serve all the bodies.
        square.SetAsBox(0.5f, 0.5f);
        for (int i = 0; i < kColumns * kRows; ++i)
        {
            b2BodyDef def;
            def.type = b2_dynamicBody;
            // The same grid positions as in the engine's scene.
            def.position.Set(-30.0f + 1.5f * float(i % kColumns), 1.0f + 1.2f * float(i / kColumns));
            world->CreateBody(&def)->CreateFixture(&square, 1.0f);
        }
        state.ResumeTiming();
        for (int f = 0; f < kFrames; ++f)
        {
            // Exactly one step per frame, so steps_per_frame is 1 here.
            world->Step(settings.timeStep * settings.timescale, settings.velocityIterations,
                        settings.positionIterations);
            ++steps;
        }
        state.PauseTiming();
        world.reset();
        state.ResumeTiming();
    }
    setCounters(state, listener.counts, steps);
}

} // namespace

// One iteration is a whole 600-frame run, so the minimum time makes the library repeat it until
// about 2 s have been measured.
BENCHMARK(BM_BareLibraryFrames)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_EngineFrames)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_MAIN();
