#include "render/MatrixPool.h"

#include "kernel/MemoryHeap.h"

#include <new>

namespace Lodestone::Render
{

HMatrix::Entry HMatrix::NullEntry = {1, Matrix2F(), nullptr};

void HMatrix::Release()
{
    if (IsNull()) return;
    if (--pEntry->RefCount == 0)
    {
        if (pEntry->pPool) pEntry->pPool->LiveCount--;
        pEntry->~Entry();
        Memory::Free(pEntry);
    }
    pEntry = &NullEntry;
}

MatrixPool::~MatrixPool() = default;

HMatrix MatrixPool::CreateMatrix()
{
    void* mem = Memory::Alloc(sizeof(HMatrix::Entry));
    if (!mem) return HMatrix();
    auto* e = new (mem) HMatrix::Entry{1, Matrix2F(), this};
    LiveCount++;
    return HMatrix(e);
}

} // namespace Lodestone::Render
