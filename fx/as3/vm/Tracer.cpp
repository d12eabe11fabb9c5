#include "fx/as3/vm/Tracer.h"

#include "fx/as3/vm/CallFrame.h"
#include "fx/as3/vm/VM.h"
#include "kernel/MemoryHeap.h"

#include <cstring>

namespace Lodestone::Fx::AS3
{

// ---- arena

TracerArena::~TracerArena()
{
    while (pChunks)
    {
        Chunk* next = pChunks->pNext;
        pHeap->Free(pChunks);
        pChunks = next;
    }
}

namespace
{
constexpr std::size_t ChunkHeader = 16;

uint8_t* AlignUp(uint8_t* p, std::size_t align)
{
    return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(p) + (align - 1)) & ~uintptr_t(align - 1));
}
} // namespace

uint8_t* TracerArena::NewChunk(std::size_t size)
{
    auto* chunk = static_cast<Chunk*>(pHeap->Alloc(size, 16));
    if (!chunk) return nullptr;
    chunk->pNext = pChunks;
    chunk->Size = size;
    pChunks = chunk;
    Reserved += size;
    ++ChunkCount;
    return reinterpret_cast<uint8_t*>(chunk) + ChunkHeader;
}

void* TracerArena::Alloc(std::size_t size, std::size_t align)
{
    if (size > (std::size_t(1) << 40)) return nullptr;
    uint8_t* p = pCur ? AlignUp(pCur, align) : nullptr;
    if (!p || size > std::size_t(pEnd - p))
    {
        if (size + align > NextChunkSize / 2)
        {
            // A large request gets a chunk of its own and the open chunk stays open: a big body does
            // not leave half-empty chunks behind.
            uint8_t* base = NewChunk(ChunkHeader + size + align);
            if (!base) return nullptr;
            p = AlignUp(base, align);
            std::memset(p, 0, size);
            return p;
        }
        uint8_t* base = NewChunk(NextChunkSize);
        if (!base) return nullptr;
        pEnd = base - ChunkHeader + NextChunkSize;
        if (NextChunkSize < 1024 * 1024) NextChunkSize *= 2;
        p = AlignUp(base, align);
    }
    pCur = p + size;
    std::memset(p, 0, size);
    return p;
}

// ---- refusals

namespace
{
thread_local TracerRefusal LastRefusal;
}

const TracerRefusal& Tracer::GetLastRefusal()
{
    return LastRefusal;
}

void Tracer::ClearLastRefusal()
{
    LastRefusal = TracerRefusal();
}

bool Tracer::Refuse(int32_t id, uint32_t offset, const char* reason)
{
    VM& vm = GetVM();
    if (!vm.IsException())
    {
        LastRefusal = TracerRefusal{id, offset, reason};
        vm.ThrowVerifyError(FormatErrorText(id, vm));
    }
    return false;
}

// ---- construction

Tracer::Tracer(MemoryHeap* heap, CallFrame& frame, MethodBodyInfo& body)
    : pHeap(heap), Frame(frame), Body(body), pFile(frame.GetFile()), Arena(heap)
{
    const AbcFile& abc = pFile->GetAbcFile();
    const int32_t bodyIndex = frame.GetBodyIndex();
    if (bodyIndex < 0 || uint32_t(bodyIndex) >= abc.MethodBodies.GetSize()) return;
    AbcFileReader reader = abc.GetReader(abc.MethodBodies[uint32_t(bodyIndex)]);
    MethodIndex = reader.ReadU30();
    HeaderMaxStack = reader.ReadU30();
    HeaderLocalCount = reader.ReadU30();
    InitScopeDepth = reader.ReadU30();
    HeaderMaxScopeDepth = reader.ReadU30();
    const uint32_t length = reader.ReadU30();
    const uint32_t codePos = reader.GetPosition();
    reader.Skip(length);
    ExceptionCount = reader.ReadU30();
    ExceptionsPos = reader.GetPosition();
    if (reader.HasError()) return;
    pCode = abc.GetData() + codePos;
    CodeLength = length;
    Body.LocalCount = HeaderLocalCount;
    Body.MaxScopeDepth = HeaderMaxScopeDepth;
    if (MethodIndex < abc.MethodInfos.GetSize())
    {
        AbcFileReader method = abc.GetReader(abc.MethodInfos[MethodIndex]);
        AbcMethodInfo info;
        if (method.ReadMethodInfoHead(&info))
        {
            Body.ParamCount = info.ParamCount;
            Body.MethodFlags = info.Flags;
        }
    }
    HeaderOk = true;
}

Tracer::~Tracer() = default;

} // namespace Lodestone::Fx::AS3
