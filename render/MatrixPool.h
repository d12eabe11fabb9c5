#pragma once
// Matrices the HAL keeps for tree nodes, reached through counted handles. A default handle refers to
// the shared null entry ("none"); Release drops the reference and returns the handle to null.
//
// Threading: the render thread only (or the game thread while the render thread is parked).
#include "render/Matrix2x4.h"

#include <cstdint>

namespace Lodestone::Render
{

class MatrixPool;

class HMatrix
{
public:
    struct Entry
    {
        int32_t RefCount;
        Matrix2F M;
        MatrixPool* pPool;
    };

    HMatrix() : pEntry(&NullEntry) {}
    HMatrix(const HMatrix& o) : pEntry(o.pEntry) { AddRef(); }
    HMatrix& operator=(const HMatrix& o)
    {
        if (pEntry != o.pEntry)
        {
            Release();
            pEntry = o.pEntry;
            AddRef();
        }
        return *this;
    }
    ~HMatrix() { Release(); }

    bool IsNull() const { return pEntry == &NullEntry; }
    void SetMatrix2D(const Matrix2F& m)
    {
        if (!IsNull()) pEntry->M = m;
    }
    const Matrix2F& GetMatrix2D() const { return pEntry->M; }
    void Release();
    bool operator==(const HMatrix& o) const { return pEntry == o.pEntry; }

private:
    friend class MatrixPool;
    explicit HMatrix(Entry* e) : pEntry(e) {}
    void AddRef()
    {
        if (!IsNull()) pEntry->RefCount++;
    }

    Entry* pEntry;
    static Entry NullEntry;
};

class MatrixPool
{
public:
    MatrixPool() = default;
    ~MatrixPool();
    MatrixPool(const MatrixPool&) = delete;
    MatrixPool& operator=(const MatrixPool&) = delete;

    // A new handle holding the identity; the null handle when memory is short.
    HMatrix CreateMatrix();
    // Entries alive now.
    int32_t GetLiveCount() const { return LiveCount; }

private:
    friend class HMatrix;
    int32_t LiveCount = 0;
};

} // namespace Lodestone::Render
