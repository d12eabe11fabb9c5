// Display-list operation sequences over one container on a real render tree. Each operation is six
// bytes: kind, a 16-bit depth (or index), a 16-bit second depth (clip depth, target depth, frame or
// index) and a byte of options. The render tree is checked against the entries after every operation.
#include "tests/fx/core/support/DisplayListSupport.h"

#include "kernel/SysAlloc.h"
#include "kernel/System.h"

#include <cstdio>
#include <cstdlib>

using namespace Lodestone;
using namespace Lodestone::Fx;

namespace
{

enum Op : uint8_t
{
    Op_Add,
    Op_Move,
    Op_Replace,
    Op_RemoveById,
    Op_RemoveAny,
    Op_SwapDepths,
    Op_SwapEntries,
    Op_FlagForRemoval,
    Op_RemoveFlagged,
    Op_UnloadAll,
    Op_Clear,
    Op_InsertAtIndex,
    Op_RemoveAtIndex,
    Op_RemoveWithUnload,
    Op_DispatchMouse,
    Op_Count,
};

uint16_t Read16(const uint8_t* p)
{
    return uint16_t(p[0] | p[1] << 8);
}

// A new shape (or container for option bit 7) that unloads at once unless option bit 6 says not.
Ptr<DisplayObject> NewChild(FakeCore::DisplayListScene& s, uint8_t options)
{
    Ptr<DisplayObject> o;
    o.Adopt(s.Make(options & 0x80 ? FakeCore::ContainerIdBase : 1 + (options & 3)));
    if (!(options & 0x80)) static_cast<FakeCore::TestShape*>(o.GetPtr())->UnloadAtOnce = !(options & 0x40);
    return o;
}

void Run(FakeCore::DisplayListScene& s, const uint8_t* data, size_t size)
{
    DisplayList& list = s.List();
    DisplayObjectBase* owner = s.Owner;
    for (size_t at = 0; at + 6 <= size; at += 6)
    {
        const uint8_t* op = data + at;
        const int32_t a = Read16(op + 1), b = Read16(op + 3);
        const uint8_t options = op[5];
        const uint32_t n = list.GetCount();
        CharPosInfo pos;
        pos.Depth = a;
        pos.ClipDepth = uint16_t(b);
        pos.CharacterId = 1 + (options & 3);
        pos.Flags = uint16_t(options << 2) & 0x3FC;
        pos.Visible = options & 1;
        switch (op[0] % Op_Count)
        {
        case Op_Add:
            list.AddDisplayObject(owner, pos, NewChild(s, options).GetPtr(), options & 0x20);
            break;
        case Op_Move:
            list.MoveDisplayObject(owner, pos);
            break;
        case Op_Replace:
            list.ReplaceDisplayObject(owner, pos, NewChild(s, options).GetPtr());
            break;
        case Op_RemoveById:
            list.RemoveDisplayObject(owner, a, 1 + (options & 3));
            break;
        case Op_RemoveAny:
            list.RemoveDisplayObject(owner, a, DisplayList::AnyCharacterId);
            break;
        case Op_SwapDepths:
            list.SwapDepths(owner, options & 1 ? -a - 1 : a, b, options);
            break;
        case Op_SwapEntries:
            list.SetScriptOrdered();
            list.SwapEntries(owner, n ? a % n : 0, n ? b % n : 0);
            break;
        case Op_FlagForRemoval:
            list.FlagForRemoval(owner, b % 8);
            break;
        case Op_RemoveFlagged:
            list.RemoveFlaggedEntries(owner);
            break;
        case Op_UnloadAll:
            list.UnloadAll(owner);
            break;
        case Op_Clear:
            list.Clear(owner);
            break;
        case Op_InsertAtIndex:
        {
            Ptr<DisplayObject> o = NewChild(s, options);
            o->Depth = options & 0x20 ? -1 : a;
            o->ClipDepth = uint16_t(b);
            o->CreateFrame = options & 7;
            list.SetScriptOrdered();
            list.AddEntryAtIndex(owner, n ? b % (n + 1) : 0, o.GetPtr());
            break;
        }
        case Op_RemoveAtIndex:
            if (n) list.RemoveEntryAtIndex(owner, a % n);
            break;
        case Op_RemoveWithUnload:
            if (n) list.RemoveEntryWithUnload(owner, a % n);
            break;
        default:
            list.DispatchMouseRecord(EventId{0x08});
            break;
        }
        const std::string fault = FakeCore::CheckRenderSync(list, s.RenderContainer());
        if (!fault.empty())
        {
            std::fprintf(stderr, "operation %zu (kind %u): %s\n", at / 6, unsigned(op[0] % Op_Count),
                         fault.c_str());
            std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static AlignedSysAlloc allocator;
    static bool started = System::Init(&allocator);
    if (!started) return 0;
    // A scene per input: nothing carries over, and the scene gives back every block.
    FakeCore::DisplayListScene scene;
    Run(scene, data, size);
    scene.List().Clear(scene.Owner);
    return 0;
}
