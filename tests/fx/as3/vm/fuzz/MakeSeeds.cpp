// fx_as3_make_abc_seeds CORPUS_FOLDER: writes assembled ABC blocks into CORPUS_FOLDER/AbcRead, beside
// the fixture blocks copied there by tools/build_abc_fixtures.sh.
#include "tests/fx/as3/support/AbcSamples.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace LsTest;

static void Save(const std::filesystem::path& folder, const std::string& name,
                 const std::vector<uint8_t>& bytes)
{
    std::filesystem::create_directories(folder);
    std::ofstream out(folder / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

int main(int argc, char** argv)
{
    if (argc != 2) return 2;
    const std::filesystem::path folder = std::filesystem::path(argv[1]) / "AbcRead";
    Save(folder, "sample.abc", MakeSampleAbc().Build());
    Save(folder, "sample3.abc", MakeSampleAbc(3).Build());
    Save(folder, "empty.abc", AbcAssembler().Build());
    AbcAssembler forward;
    const uint32_t fwd = forward.RawMultiname({});
    const uint32_t base = forward.PublicName("Vector", "__AS3__.vec");
    forward.SetRawMultiname(fwd, AbcBytes().U8(0x1D).U30(base).U30(1).U30(base).Bytes);
    Save(folder, "forward.abc", forward.Build());
    return 0;
}
