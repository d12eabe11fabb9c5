#pragma once
// A collector-managed node for tests: two counted children and one value slot, optionally freed last
// or with a finalize step, logging its finalize steps and destruction; it answers that it holds
// something outside its heap unless told otherwise.
#include "fx/as3/vm/RefCountCollector.h"
#include "fx/as3/vm/Value.h"

#include <vector>

namespace LsTest
{

struct NodeLog
{
    std::vector<int> Finalized;
    std::vector<int> Destroyed;
};

class TestNode final : public Lodestone::Fx::AS3::GcObject
{
public:
    using GcObject = Lodestone::Fx::AS3::GcObject;
    using RefCountCollector = Lodestone::Fx::AS3::RefCountCollector;

    enum : uint32_t
    {
        FreeLast = GcObject::Flag_FreeLast,
        HasFinalize = GcObject::Flag_HasFinalize,
    };

    TestNode(RefCountCollector* collector, int id, NodeLog* log = nullptr, uint32_t classFlags = 0)
        : GcObject(collector), Id(id), pLog(log)
    {
        SetClassFlags(classFlags);
    }
    ~TestNode() override
    {
        if (OnDestroy) OnDestroy(this);
        if (pLog) pLog->Destroyed.push_back(Id);
    }

    void ForEachChild_GC(RefCountCollector* collector, Lodestone::Fx::AS3::GcVisitor visitor) override
    {
        for (auto& child : Children)
            child.Visit(collector, visitor);
        Slot.ForEachChild_GC(collector, visitor);
    }
    bool HasOutsideHoldings() const override { return Outside; }
    void Finalize_GC() override
    {
        if (pLog) pLog->Finalized.push_back(Id);
        if (OnFinalize) OnFinalize(this);
    }

    // Takes a new reference to child.
    void Link(int index, TestNode* child) { Children[index] = child; }

    Lodestone::Fx::AS3::SPtr<TestNode> Children[2];
    Lodestone::Fx::AS3::Value Slot;
    int Id;
    NodeLog* pLog;
    void (*OnFinalize)(TestNode*) = nullptr;
    void (*OnDestroy)(TestNode*) = nullptr;
    void* pContext = nullptr;
    bool Outside = true; // what a heap released whole must still destroy
};

} // namespace LsTest
