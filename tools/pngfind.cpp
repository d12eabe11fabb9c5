// pngfind [--write FOLDER] FILE_OR_FOLDER...
// Lists the PNG blocks stored inside SWF files (folders are searched for *.swf): CWS bodies are
// inflated, ZWS bodies refused. With --write every block is also written to FOLDER as
// <file stem>-<offset>.png (fuzz seeds for the PNG decoder).
#include "tools/swfblocks/SwfPngFinder.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

static void scanFile(const fs::path& path, const fs::path& out, int* total)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<uint8_t> body;
    std::string why;
    if (!LsTest::swfBody(file, &body, &why))
    {
        std::printf("%s: refused (%s)\n", path.c_str(), why.c_str());
        return;
    }
    for (auto [start, end] : LsTest::pngBlocks(body))
    {
        std::printf("%s: PNG at %zu, %zu bytes\n", path.c_str(), start, end - start);
        ++*total;
        if (out.empty()) continue;
        const fs::path name = out / (path.stem().string() + "-" + std::to_string(start) + ".png");
        std::ofstream(name, std::ios::binary)
            .write(reinterpret_cast<const char*>(body.data() + start), std::streamsize(end - start));
    }
}

int main(int argc, char** argv)
{
    fs::path out;
    int total = 0;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "--write" && i + 1 < argc)
        {
            out = argv[++i];
            fs::create_directories(out);
            continue;
        }
        if (fs::is_directory(arg))
        {
            for (const auto& e : fs::recursive_directory_iterator(arg))
                if (e.is_regular_file() && e.path().extension() == ".swf") scanFile(e.path(), out, &total);
        }
        else
            scanFile(arg, out, &total);
    }
    std::printf("%d PNG blocks\n", total);
    return 0;
}
