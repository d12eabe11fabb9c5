/*
 * Keeps saved script data in memory as flat lists of visitor calls, so a test can check what was
 * written or feed it back. OpenWriter empties the list of one key and returns a visitor that
 * appends to it; LoadSharedObject looks up the same key and replays the list, call by call, into
 * the visitor it is given. Writer and store share the list through a plain pointer, so the store
 * has to outlive its writers. Replay and Dump work on a list alone and need no store.
 */
#pragma once
// An in-memory shared-object store: writers record their events under "path:name" and a load
// replays them; Dump gives a compact text of an event list for comparisons.
#include "fx/load/States.h"

#include <map>
#include <string>
#include <vector>

namespace LsTest::AS2
{

// One visitor call. RecordingVisitor fills Name for the two pushes and for a property, Text and
// Kind for a property alone; other events leave them empty or zero.
struct StoreEvent
{
    enum Type
    {
        Begin,
        PushObject,
        PushArray,
        AddProperty,
        PopObject,
        PopArray,
        End
    };
    Type What;
    std::string Name;
    std::string Text;
    uint32_t Kind = 0;
};

// "B", "{name", "[name", "name=text:kind", "}", "]", "E", separated by spaces.
inline std::string Dump(const std::vector<StoreEvent>& events)
{
    std::string out;
    for (const StoreEvent& e : events)
    {
        // Each case below appends at least one character, so out is empty before the first event
        // alone. Begin, an object a, its property x=1 of kind 2, the pop and End give "B {a x=1:2
        // } E".
        if (!out.empty()) out += ' ';
        switch (e.What)
        {
        case StoreEvent::Begin:
            out += "B";
            break;
        case StoreEvent::PushObject:
            out += "{" + e.Name;
            break;
        case StoreEvent::PushArray:
            out += "[" + e.Name;
            break;
        case StoreEvent::AddProperty:
            out += e.Name + "=" + e.Text + ":" + std::to_string(e.Kind);
            break;
        case StoreEvent::PopObject:
            out += "}";
            break;
        case StoreEvent::PopArray:
            out += "]";
            break;
        case StoreEvent::End:
            out += "E";
            break;
        }
    }
    return out;
}

// Sends recorded events to a visitor.
inline void Replay(const std::vector<StoreEvent>& events, Lodestone::Fx::SharedObjectDataVisitor* v)
{
    using Lodestone::String;
    for (const StoreEvent& e : events)
    {
        switch (e.What)
        {
        case StoreEvent::Begin:
            v->Begin();
            break;
        case StoreEvent::PushObject:
            v->PushObject(String(e.Name.data(), e.Name.size()));
            break;
        case StoreEvent::PushArray:
            v->PushArray(String(e.Name.data(), e.Name.size()));
            break;
        case StoreEvent::AddProperty:
            v->AddProperty(String(e.Name.data(), e.Name.size()), String(e.Text.data(), e.Text.size()),
                           e.Kind);
            break;
        case StoreEvent::PopObject:
            v->PopObject();
            break;
        case StoreEvent::PopArray:
            v->PopArray();
            break;
        case StoreEvent::End:
            v->End();
            break;
        }
    }
}

class RecordingVisitor final : public Lodestone::Fx::SharedObjectDataVisitor
{
public:
    explicit RecordingVisitor(std::vector<StoreEvent>* out) : pOut(out) {}
    void Begin() override { pOut->push_back({StoreEvent::Begin, {}, {}}); }
    void PushObject(const Lodestone::String& name) override
    {
        pOut->push_back({StoreEvent::PushObject, name.ToCStr(), {}});
    }
    void PushArray(const Lodestone::String& name) override
    {
        pOut->push_back({StoreEvent::PushArray, name.ToCStr(), {}});
    }
    void AddProperty(const Lodestone::String& name, const Lodestone::String& value, uint32_t kind) override
    {
        // The value is copied by its size, so a zero byte inside it is kept.
        pOut->push_back(
            {StoreEvent::AddProperty, name.ToCStr(), std::string(value.ToCStr(), value.GetSize()), kind});
    }
    void PopObject() override { pOut->push_back({StoreEvent::PopObject, {}, {}}); }
    void PopArray() override { pOut->push_back({StoreEvent::PopArray, {}, {}}); }
    void End() override { pOut->push_back({StoreEvent::End, {}, {}}); }

private:
    std::vector<StoreEvent>* pOut;
};

class RecordingSharedObjectStore final : public Lodestone::Fx::SharedObjectManager
{
public:
    static std::string Key(const Lodestone::String& name, const Lodestone::String& path)
    {
        return std::string(path.ToCStr()) + ":" + name.ToCStr();
    }
    bool LoadSharedObject(const Lodestone::String& name, const Lodestone::String& localPath,
                          Lodestone::Fx::SharedObjectDataVisitor* visitor,
                          Lodestone::Fx::FileOpener*) override
    {
        ++Loads;
        // A failing load is counted too, and the visitor gets no call.
        if (FailLoads) return false;
        auto it = Stored.find(Key(name, localPath));
        // A key that was never written still returns true; the visitor then gets no call, not even
        // Begin.
        if (it != Stored.end()) Replay(it->second, visitor);
        return true;
    }
    Lodestone::Fx::SharedObjectDataVisitor* OpenWriter(const Lodestone::String& name,
                                                       const Lodestone::String& localPath,
                                                       Lodestone::Fx::FileOpener*) override
    {
        // Map entries stay in place when other keys are added, so the pointer handed to the writer
        // stays valid. Opening the same key again empties the list an earlier writer still points
        // to.
        std::vector<StoreEvent>& events = Stored[Key(name, localPath)];
        events.clear();
        return new RecordingVisitor(&events);
    }

    std::map<std::string, std::vector<StoreEvent>> Stored;
    int Loads = 0;
    bool FailLoads = false;
};

} // namespace LsTest::AS2
