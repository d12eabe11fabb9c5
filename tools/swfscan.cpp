// swfscan FILE_OR_FOLDER...
// Reads every SWF file given (folders are searched for *.swf) the way the loader does: format, header
// and every tag, sprite bodies included. Prints one line per file, read or refused with the reason,
// then a summary by reason. Exit code 0 when every file was read or refused cleanly.
#include "fx/load/TagWalk.h"
#include "fx/load/ZlibSupport.h"
#include "kernel/SysAlloc.h"
#include "kernel/System.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace Lodestone;

// The extension is compared in lower case, so "A.SWF" matches. The cast to unsigned char is needed
// because std::tolower is undefined for negative char values.
static bool IsSwfName(const fs::path& p)
{
    std::string ext = p.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return ext == ".swf";
}

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: swfscan FILE_OR_FOLDER...\n");
        return 2;
    }
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i)
    {
        std::error_code ec;
        if (fs::is_directory(argv[i], ec))
        {
            // Opening and advancing report through ec instead of throwing. On an error the walk of
            // this folder ends, and the names found before it stay in the list.
            for (auto it = fs::recursive_directory_iterator(argv[i], ec); !ec && it != fs::end(it);
                 it.increment(ec))
                if (it->is_regular_file(ec) && IsSwfName(it->path())) files.push_back(it->path().string());
        }
        else
            files.push_back(argv[i]);
    }
    // Directory iteration has no specified order, so sorting keeps the report the same from run to
    // run. A file named twice stays in the list twice.
    std::sort(files.begin(), files.end());

    AlignedSysAlloc allocator;
    if (!System::Init(&allocator)) return 1;
    int read = 0, truncated = 0;
    std::map<std::string, int> refused;
    {
        // The inner block releases the zlib object before System::Destroy shuts the kernel down.
        Ptr<Fx::ZlibSupport> zlib;
        zlib.Adopt(new Fx::ZlibSupport());
        for (const std::string& path : files)
        {
            Fx::TagWalkResult r;
            if (Fx::TagWalk::WalkPath(path.c_str(), zlib.GetPtr(), &r))
            {
                read++;
                // Truncated adds 0 or 1. A truncated file also counts as read, so the two numbers
                // overlap.
                truncated += r.Truncated;
                std::printf("read     %s: version %d, %u frames, %u tags, %u sprites, depth %u%s\n",
                            path.c_str(), int(r.Header.Version), unsigned(r.Header.FrameCount),
                            unsigned(r.TagCount), unsigned(r.SpriteCount), unsigned(r.MaxDepth),
                            r.Truncated ? ", truncated" : "");
            }
            else
            {
                // Refusals are counted by reason text, and a new reason starts at 0. The map's
                // ordering lists the reasons alphabetically in the summary.
                refused[r.Reason.ToCStr()]++;
                std::printf("refused  %s: %s\n", path.c_str(), r.Reason.ToCStr());
            }
        }
    }
    System::Destroy();
    int refusedTotal = 0;
    for (auto& [reason, count] : refused)
        refusedTotal += count;
    std::printf("\n%zu files: %d read (%d truncated), %d refused\n", files.size(), read, truncated,
                refusedTotal);
    for (auto& [reason, count] : refused)
        std::printf("  %5d  %s\n", count, reason.c_str());
    return 0;
}
