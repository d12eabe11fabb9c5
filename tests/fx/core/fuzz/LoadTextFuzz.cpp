// Arbitrary bytes as a loaded text file, read plain and unescaped, and as a URL given its .lfx twin.
#include "fx/core/MovieImpl.h"

#include "kernel/MemoryFile.h"
#include "kernel/SysAlloc.h"
#include "kernel/System.h"

#include <cstdlib>
#include <cstring>

using namespace Lodestone;
using namespace Lodestone::Fx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static AlignedSysAlloc allocator;
    static bool started = System::Init(&allocator);
    if (!started || size > (1u << 20)) return 0;
    {
        Ptr<MemoryFile> file;
        file.Adopt(new MemoryFile(String("fuzz"), data, int(size)));
        for (bool unescape : {false, true})
        {
            file->SeekToBegin();
            String text;
            int length = -1;
            const bool ok = MovieImpl::ReadFileText(&text, file.GetPtr(), &length, unescape);
            if (ok != (size != 0) || length != int(size)) std::abort();
        }
        // Up to the first NUL, as a URL arrives.
        const String url(reinterpret_cast<const char*>(data),
                         strnlen(reinterpret_cast<const char*>(data), size));
        const String twin = MovieImpl::MakeLfxAlternative(url);
        if (twin.GetSize() != 0 && (twin.GetSize() != url.GetSize() ||
                                    std::memcmp(twin.ToCStr() + twin.GetSize() - 4, ".lfx", 4) != 0 ||
                                    std::memcmp(twin.ToCStr(), url.ToCStr(), url.GetSize() - 4) != 0))
            std::abort();
    }
    return 0;
}
