// fx_as3_make_abc_seeds CORPUS_FOLDER: writes assembled ABC blocks into CORPUS_FOLDER/AbcRead and
// CORPUS_FOLDER/AbcLoad, beside the fixture blocks copied there by tools/build_abc_fixtures.sh; the
// loader's seeds add class hierarchies, good and bad, and the hostile blocks of HostileAbc.h.
#include "tests/fx/as3/support/AbcSamples.h"
#include "tests/fx/as3/support/HostileAbc.h"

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

    const std::filesystem::path load = std::filesystem::path(argv[1]) / "AbcLoad";
    Save(load, "sample.abc", MakeSampleAbc().Build());
    Save(load, "forward.abc", forward.Build());
    // Two classes with a slot, a constant, a method and an interface; then the same with a cycle.
    for (const bool cycle : {false, true})
    {
        AbcAssembler a;
        a.Method({});
        const uint32_t object = a.PublicName("Object");
        const uint32_t iface = a.PublicName("IThing", "seed");
        const uint32_t first = a.PublicName("First", "seed"), second = a.PublicName("Second", "seed");
        a.Class({iface, 0, 0x04, {}, {}, 0, {AbcTraitLayout::Method(a.PublicName("run"), 0, a.Method({}))}});
        a.Class({first,
                 cycle ? second : object,
                 0,
                 {},
                 {iface},
                 0,
                 {AbcTraitLayout::Slot(a.PublicName("n"), 0, a.PublicName("int"), a.Int(3), 0x03),
                  AbcTraitLayout::Method(a.PublicName("run"), 0, a.Method({}))},
                 0,
                 {AbcTraitLayout::Const(a.PublicName("K"), 1, 0, a.String("k"), 0x01)}});
        a.Class({second, first, 0, {}, {}, 0, {}});
        a.Script(0, {AbcTraitLayout::Class(first, 1, 1), AbcTraitLayout::Class(second, 2, 2)});
        Save(load, cycle ? "cycle.abc" : "classes.abc", a.Build());
    }
    // Blocks that once read out of bounds, nested without end or broke a typed register.
    for (const HostileBlock& h : MakeHostileBlocks())
        Save(load, h.Name, h.Bytes);
    return 0;
}
