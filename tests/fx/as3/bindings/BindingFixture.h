#pragma once
// The binding tests' fixture: a started kernel, a machine of the class library, and a binding scene
// playing a small written movie: a 400-twip square (id 1) and a one-frame sprite holding it (id 2),
// the root placing sprites "a" (depth 1) and "b" (depth 2) and the square (depth 3).
#include "tests/fx/as3/bindings/BindingScene.h"
#include "tests/fx/as3/support/Machine.h"
#include "tests/fx/load/SwfShapeWriter.h"
#include "tests/fx/load/SwfWriter.h"
#include "tests/kernel/KernelFixture.h"

#include "fx/as3/classes/flash/display/DisplayObject.h"
#include "fx/as3/vm/VM.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace BindingTest
{

constexpr uint16_t SquareId = 1, SpriteId = 2;
constexpr int32_t Square = 400; // twips

inline LsTest::ShapeLayout SquareShape()
{
    using R = LsTest::ShapeRecordLayout;
    LsTest::ShapeLayout s;
    s.Bounds[1] = s.Bounds[3] = Square;
    s.Fills = {LsTest::Solid(0xFF336699)};
    s.Records = {R::Style(std::pair{0, 0}, std::nullopt, 1u), R::LineTo(Square, 0), R::LineTo(0, Square),
                 R::LineTo(-Square, 0), R::LineTo(0, -Square)};
    return s;
}

inline LsTest::PlaceLayout Named(uint16_t id, uint16_t depth, const char* name)
{
    LsTest::PlaceLayout p;
    p.CharacterId = id;
    p.Depth = depth;
    p.Matrix = LsTest::MatrixLayout();
    if (name) p.Name = name;
    return p;
}

// The movie described above; extra adds tags to the root's first frame.
inline std::vector<uint8_t> SceneMovie(const std::function<void(LsTest::SwfWriter&)>& extra = {})
{
    LsTest::SwfWriter tags;
    tags.FileAttributes(0x08);
    LsTest::DefineShape(tags, 2, SquareId, SquareShape());
    LsTest::SwfWriter inner;
    inner.PlaceObject2(SquareId, 1, LsTest::MatrixLayout());
    tags.Sprite(SpriteId, 1, {inner});
    tags.Place(Named(SpriteId, 1, "a"), false);
    tags.Place(Named(SpriteId, 2, "b"), false);
    tags.PlaceObject2(SquareId, 3, LsTest::MatrixLayout());
    if (extra) extra(tags);
    tags.ShowFrame().End();
    LsTest::MovieLayout layout;
    return LsTest::BuildMovie(layout, tags.Data);
}

class BindingFixture : public LsTest::KernelFixture
{
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        M = std::make_unique<LsTest::Machine>();
        Scene = std::make_unique<BindingScene>(&M->GetVM());
        ASSERT_TRUE(Scene->Start(MovieBytes()));
        Scene->Step();
    }
    void TearDown() override
    {
        Scene.reset();
        M.reset();
        KernelFixture::TearDown();
    }
    virtual std::vector<uint8_t> MovieBytes() { return SceneMovie(); }

    AS3::VM& Vm() { return M->GetVM(); }
    BindingScriptRoot& Script() { return *Scene->Script(); }
    AS3::BoundSprite* Root() { return Scene->Root.GetPtr(); }
    DisplayObject* Child(uint32_t i) { return Root()->GetDisplayObject(i); }
    static AS3::AvmDisplayObjBinding* Binding(DisplayObjectBase* o)
    {
        return o ? dynamic_cast<AS3::AvmDisplayObjBinding*>(o->GetBinding()) : nullptr;
    }
    static AS3::AvmDisplayObjContainerBinding* Container(DisplayObjectBase* o)
    {
        return o ? dynamic_cast<AS3::AvmDisplayObjContainerBinding*>(o->GetBinding()) : nullptr;
    }
    // The class of the object's script instance, "" without one.
    static std::string ClassOf(DisplayObjectBase* o)
    {
        AS3::AvmDisplayObjBinding* b = Binding(o);
        AS3::Object* object = b ? b->GetAS3Obj() : nullptr;
        return object ? std::string(object->GetTraits().GetQualifiedName(true).ToCStr()) : std::string();
    }
    // Names of the children in display order.
    static std::string Names(DisplayObjContainer* c)
    {
        std::string out;
        for (uint32_t i = 0; i < c->GetNumChildren(); ++i)
            out += std::string(i ? " " : "") + c->GetDisplayObject(i)->GetName().ToCStr();
        return out;
    }

    std::unique_ptr<LsTest::Machine> M;
    std::unique_ptr<BindingScene> Scene;
};

} // namespace BindingTest
