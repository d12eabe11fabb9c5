#pragma once
// The SWF files of the shared conformance corpus for the loading benchmarks: LS_CONFORMANCE_DIR, else a
// "shared/conformance" folder beside one of the benchmark program's parent folders.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace LsBench
{

inline std::vector<std::filesystem::path> CorpusSwfFiles()
{
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path root;
    if (const char* dir = std::getenv("LS_CONFORMANCE_DIR"))
        root = dir;
    else
        for (fs::path at = fs::read_symlink("/proc/self/exe", ec).parent_path(); root.empty() && !at.empty();
             at = at.parent_path())
        {
            if (fs::is_directory(at / "shared" / "conformance", ec)) root = at / "shared" / "conformance";
            if (at == at.parent_path()) break;
        }
    std::vector<fs::path> files;
    if (root.empty()) return files;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it); it.increment(ec))
    {
        std::string ext = it->path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        if (ext == ".swf") files.push_back(it->path());
    }
    return files;
}

} // namespace LsBench
