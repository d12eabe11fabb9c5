// abcdump [--golden] [--save FOLDER] FILE_OR_FOLDER...
// Reads the ABC blocks of SWF files (every DoABC and DoABC2 tag) and of bare .abc files, as the script
// engine's reader does. Prints each block's dump, or the offset and reason of its refusal, then a
// summary. Folders are searched for *.swf and *.abc. Exit code 0 when every block was read.
// --golden prints only the block headers and dumps (the golden-file text of the reader's tests);
// --save writes each block into FOLDER as <file name>-<block>.abc.
#include "fx/as3/vm/AbcFile.h"
#include "kernel/SysAlloc.h"
#include "kernel/System.h"
#include "tests/fx/as3/support/AbcSwfBlocks.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace Lodestone;
using namespace Lodestone::Fx::AS3;

static std::string LowerExtension(const fs::path& p)
{
    std::string ext = p.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return ext;
}

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: abcdump FILE_OR_FOLDER...\n");
        return 2;
    }
    std::vector<std::string> files;
    bool golden = false;
    std::string saveFolder;
    for (int i = 1; i < argc; ++i)
    {
        if (std::string(argv[i]) == "--golden")
        {
            golden = true;
            continue;
        }
        if (std::string(argv[i]) == "--save" && i + 1 < argc)
        {
            saveFolder = argv[++i];
            continue;
        }
        std::error_code ec;
        if (fs::is_directory(argv[i], ec))
        {
            for (auto it = fs::recursive_directory_iterator(argv[i], ec); !ec && it != fs::end(it);
                 it.increment(ec))
            {
                const std::string ext = LowerExtension(it->path());
                if (it->is_regular_file(ec) && (ext == ".swf" || ext == ".abc"))
                    files.push_back(it->path().string());
            }
        }
        else
            files.push_back(argv[i]);
    }
    std::sort(files.begin(), files.end());

    AlignedSysAlloc allocator;
    if (!System::Init(&allocator)) return 1;
    int blocksRead = 0, blocksRefused = 0, filesSkipped = 0, filesRefused = 0;
    std::map<std::string, int> reasons;
    for (const std::string& path : files)
    {
        LsTest::SwfAbcBlocks blocks;
        if (LowerExtension(path) == ".abc")
        {
            std::ifstream in(path, std::ios::binary);
            if (!in)
            {
                blocks.Reason = "cannot open";
            }
            else
            {
                blocks.Result = LsTest::SwfAbcBlocks::Read;
                blocks.Blocks.emplace_back();
                blocks.Blocks.back().Bytes.assign(std::istreambuf_iterator<char>(in), {});
            }
        }
        else
            blocks = LsTest::ExtractAbcBlocks(path);
        if (blocks.Result != LsTest::SwfAbcBlocks::Read)
        {
            (blocks.Result == LsTest::SwfAbcBlocks::Skipped ? filesSkipped : filesRefused)++;
            std::printf("# %s: %s\n", path.c_str(), blocks.Reason.c_str());
            continue;
        }
        for (size_t b = 0; b < blocks.Blocks.size(); ++b)
        {
            const LsTest::SwfAbcBlock& block = blocks.Blocks[b];
            Ptr<AbcFile> file;
            file.Adopt(new AbcFile());
            if (golden)
                std::printf("# block %zu \"%s\"\n", b, block.Name.c_str());
            else
                std::printf("# %s block %zu \"%s\" (%zu bytes)\n", path.c_str(), b, block.Name.c_str(),
                            block.Bytes.size());
            if (!saveFolder.empty())
            {
                const fs::path name = fs::path(path).filename().string() + "-" + std::to_string(b) + ".abc";
                std::ofstream out(fs::path(saveFolder) / name, std::ios::binary);
                out.write(reinterpret_cast<const char*>(block.Bytes.data()),
                          std::streamsize(block.Bytes.size()));
            }
            if (file->Read(block.Bytes.data(), block.Bytes.size()))
            {
                blocksRead++;
                const String dump = file->Dump();
                std::fwrite(dump.ToCStr(), 1, dump.GetSize(), stdout);
                if (file->GetEndPosition() != block.Bytes.size())
                    std::printf("# %u bytes after the last body\n",
                                unsigned(block.Bytes.size() - file->GetEndPosition()));
            }
            else
            {
                blocksRefused++;
                reasons[file->GetErrorReason()]++;
                std::printf("# refused at offset %u: %s\n", file->GetErrorOffset(), file->GetErrorReason());
            }
        }
    }
    System::Destroy();
    if (golden) return blocksRefused ? 1 : 0;
    std::printf("\n# %zu files (%d skipped, %d refused); %d blocks read, %d refused\n", files.size(),
                filesSkipped, filesRefused, blocksRead, blocksRefused);
    for (auto& [reason, count] : reasons)
        std::printf("#   %5d  %s\n", count, reason.c_str());
    return blocksRefused ? 1 : 0;
}
