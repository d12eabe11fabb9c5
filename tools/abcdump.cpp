// abcdump [--golden] [--code] [--save FOLDER] FILE_OR_FOLDER...
// Reads the ABC blocks of SWF files (every DoABC and DoABC2 tag) and of bare .abc files, as the script
// engine's reader does. Prints each block's dump, or the offset and reason of its refusal, then a
// summary. Folders are searched for *.swf and *.abc. Exit code 0 when every block was read.
// --golden prints only the block headers and dumps (the golden-file text of the reader's tests);
// --save writes each block into FOLDER as <file name>-<block>.abc.
// --code adds a listing of every method body: offset, opcode and operands, with the text of string
// and multiname operands.
#include "fx/as3/vm/AbcFile.h"
#include "fx/as3/vm/Tracer.h"
#include "kernel/SysAlloc.h"
#include "kernel/System.h"
#include "tools/swfblocks/AbcSwfBlocks.h"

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

// Collects file paths from the arguments, turns each file into a list of ABC blocks, and passes
// every block through the engine's reader, printing its dump or the reason it was refused. A bare
// .abc file becomes one block, while other files go through the SWF extractor. With the code
// option, the bodies of a block that was read are also disassembled straight from its bytes, using
// the constant pool for operand text. The engine's system has to be started before the first block
// is read and stopped after the last one is released.
static std::string LowerExtension(const fs::path& p)
{
    std::string ext = p.extension().string();
    // The lambda takes an unsigned char because tolower is undefined for negative values, which a
    // plain char above 0x7F can hold.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return ext;
}

// Mnemonics of the ABC instruction set (the word code numbers some of them differently).
constexpr const char* AbcNames[256] = {
    nullptr, "bkpt", "nop", "throw", "getsuper", "setsuper", "dxns", "dxnslate",
    "kill", "label", nullptr, nullptr, "ifnlt", "ifnle", "ifngt", "ifnge",
    "jump", "iftrue", "iffalse", "ifeq", "ifne", "iflt", "ifle", "ifgt",
    "ifge", "ifstricteq", "ifstrictne", "lookupswitch", "pushwith", "popscope", "nextname", "hasnext",
    "pushnull", "pushundefined", nullptr, "nextvalue", "pushbyte", "pushshort", "pushtrue", "pushfalse",
    "pushnan", "pop", "dup", "swap", "pushstring", "pushint", "pushuint", "pushdouble",
    "pushscope", "pushnamespace", "hasnext2", nullptr, nullptr, "li8", "li16", "li32",
    "lf32", "lf64", "si8", "si16", "si32", "sf32", "sf64", nullptr,
    "newfunction", "call", "construct", "callmethod", "callstatic", "callsuper", "callproperty", "returnvoid",
    "returnvalue", "constructsuper", "constructprop", nullptr, "callproplex", nullptr, "callsupervoid", "callpropvoid",
    "sxi1", "sxi8", "sxi16", "applytype", nullptr, "newobject", "newarray", "newactivation",
    "newclass", "getdescendants", "newcatch", nullptr, nullptr, "findpropstrict", "findproperty", "finddef",
    "getlex", "setproperty", "getlocal", "setlocal", "getglobalscope", "getscopeobject", "getproperty", "getouterscope",
    "initproperty", nullptr, "deleteproperty", nullptr, "getslot", "setslot", "getglobalslot", "setglobalslot",
    "convert_s", "esc_xelem", "esc_xattr", "convert_i", "convert_u", "convert_d", "convert_b", "convert_o",
    "checkfilter", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    "coerce", "coerce_b", "coerce_a", "coerce_i", "coerce_d", "coerce_s", "astype", "astypelate",
    "coerce_u", "coerce_o", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    "negate", "increment", "inclocal", "decrement", "declocal", "typeof", "not", "bitnot",
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    "add", "subtract", "multiply", "divide", "modulo", "lshift", "rshift", "urshift",
    "bitand", "bitor", "bitxor", "equals", "strictequals", "lessthan", "lessequals", "greaterthan",
    "greaterequals", "instanceof", "istype", "istypelate", "in", nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    "increment_i", "decrement_i", "inclocal_i", "declocal_i", "negate_i", "add_i", "subtract_i", "multiply_i",
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    "getlocal0", "getlocal1", "getlocal2", "getlocal3", "setlocal0", "setlocal1", "setlocal2", "setlocal3",
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "debug",
    "debugline", "debugfile", "bkptline", "timestamp", nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

// Looks up a pool string for display. An index outside the pool gives "?", so a damaged operand
// still leaves a readable listing line.
static std::string Text(const AbcFile& f, uint32_t index)
{
    if (index >= f.ConstPool.Strings.GetSize()) return "?";
    const AbcText t = f.ConstPool.GetString(f.GetReader(0), index);
    return std::string(t.Bytes, t.Size);
}

// Starts with the raw index and adds text where the kind has some: string 7 holding foo becomes 7
// "foo", and a multiname gets its name without quotes.
static std::string OperandText(const AbcFile& f, AbcOperandKind kind, uint32_t v)
{
    std::string s = std::to_string(v);
    if (kind == AbcOperand_String) return s + " \"" + Text(f, v) + "\"";
    // A multiname index outside the pool falls through to the bare number.
    if (kind == AbcOperand_Multiname && v < f.ConstPool.Multinames.GetSize())
        return s + " " + Text(f, uint32_t(f.ConstPool.Multinames[v].Name));
    return s;
}

// Decodes each body from its stored offset without building an instruction list. Every branch of
// the decoder must consume exactly its opcode's operands, or the lines after it would start in the
// middle of an instruction.
static void PrintCode(const AbcFile& f)
{
    for (uint32_t i = 0; i < f.MethodBodies.GetSize(); ++i)
    {
        AbcFileReader r = f.GetReader(f.MethodBodies[i]);
        const uint32_t method = r.ReadU30();
        // These are the body's stack, local and two scope depth limits. U30 values vary in length,
        // so they have to be read to reach the code length behind them.
        for (int k = 0; k < 4; ++k) (void)r.ReadU30();
        const uint32_t length = r.ReadU30();
        // A code length beyond the remaining data would let the loop read past the block, so such
        // a body is passed over and the next one tried.
        if (r.HasError() || length > r.GetBytesLeft()) continue;
        const uint8_t* code = r.GetData() + r.GetPosition();
        std::printf("code of body %u (method %u)\n", i, method);
        size_t pos = 0;
        while (pos < length)
        {
            // Kept because pos moves on while operands are read; the printed offset and the switch
            // cases both need the opcode's own position.
            const size_t at = pos;
            const uint8_t op = code[pos++];
            // An opcode without a mnemonic is shown by its decimal value: 0x0a prints as op_10.
            std::string line = AbcNames[op] ? AbcNames[op] : "op_" + std::to_string(op);
            // 0x0c to 0x1a are the jump and the conditional branches, 0x1b is lookupswitch; each
            // has a signed 24-bit offset first.
            if ((op >= 0x0c && op <= 0x1a) || op == 0x1b)
            {
                const int32_t off = AbcFileReader::ReadS24(code, length, &pos);
                // A branch offset counts from the byte after the operand: a jump at 10 with offset
                // 5 leaves pos at 14 and prints 19. The signed 64-bit sum keeps backward branches
                // correct, where size_t arithmetic would wrap.
                line += " -> " + std::to_string(int64_t(pos) + off);
                if (op == 0x1b)
                {
                    // The stored count is one less than the number of case offsets, hence the <=
                    // below: a count of 2 is followed by three offsets. Each counts from the
                    // switch's opcode, so offset 30 in a switch at 20 prints 50.
                    const uint32_t cases = AbcFileReader::ReadU30At(code, length, &pos);
                    for (uint32_t c = 0; c <= cases && pos < length; ++c)
                        line += " " + std::to_string(int64_t(at) + AbcFileReader::ReadS24(code, length, &pos));
                }
            }
            else if (op == 0x24)
                line += " " + std::to_string(pos < length ? int8_t(code[pos++]) : 0);
            else if (op == 0xef)
            {
                // The debug instruction mixes single bytes with U30 values: a type byte, the
                // name's string index, a register byte and one more U30. Only the name is printed,
                // but all four must be stepped over.
                ++pos;
                const uint32_t name = AbcFileReader::ReadU30At(code, length, &pos);
                ++pos;
                (void)AbcFileReader::ReadU30At(code, length, &pos);
                line += " " + OperandText(f, AbcOperand_String, name);
            }
            else
            {
                const AbcOpcodeInfo& info = GetAbcOpcodeInfo(op);
                // The opcode table describes the kinds of the first two operands only; later ones
                // print as plain numbers. The length test stops at code that ends inside an
                // instruction.
                for (int k = 0; k < info.U30Count && pos < length; ++k)
                    line += " " + OperandText(f, k < 2 ? info.Operands[k] : AbcOperand_Plain,
                                              AbcFileReader::ReadU30At(code, length, &pos));
            }
            std::printf("  %4zu %s\n", at, line.c_str());
        }
    }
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
    bool code = false;
    std::string saveFolder;
    for (int i = 1; i < argc; ++i)
    {
        if (std::string(argv[i]) == "--golden")
        {
            golden = true;
            continue;
        }
        if (std::string(argv[i]) == "--code")
        {
            code = true;
            continue;
        }
        // As the last argument, --save has no folder to take and falls through to be handled as a
        // path, as an unknown option does.
        if (std::string(argv[i]) == "--save" && i + 1 < argc)
        {
            saveFolder = argv[++i];
            continue;
        }
        std::error_code ec;
        // A path that does not exist is no directory either, so it joins the list and its failure
        // is reported when it is opened.
        if (fs::is_directory(argv[i], ec))
        {
            // The error_code forms keep an unreadable folder from throwing; an error ends the walk
            // of this argument and keeps the files found so far.
            for (auto it = fs::recursive_directory_iterator(argv[i], ec); !ec && it != fs::end(it);
                 it.increment(ec))
            {
                // The extension filter covers searched folders only; a file named on the command
                // line is taken whatever its extension.
                const std::string ext = LowerExtension(it->path());
                if (it->is_regular_file(ec) && (ext == ".swf" || ext == ".abc"))
                    files.push_back(it->path().string());
            }
        }
        else
            files.push_back(argv[i]);
    }
    // Directory iteration has no fixed order, so sorting makes the output repeatable. It also
    // reorders files named on the command line.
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
            // The golden header leaves out path and size, so its text does not depend on where the
            // file lies.
            if (golden)
                std::printf("# block %zu \"%s\"\n", b, block.Name.c_str());
            else
                std::printf("# %s block %zu \"%s\" (%zu bytes)\n", path.c_str(), b, block.Name.c_str(),
                            block.Bytes.size());
            if (!saveFolder.empty())
            {
                // The file's own extension stays in the name: block 0 of movie.swf becomes
                // movie.swf-0.abc.
                const fs::path name = fs::path(path).filename().string() + "-" + std::to_string(b) + ".abc";
                std::ofstream out(fs::path(saveFolder) / name, std::ios::binary);
                out.write(reinterpret_cast<const char*>(block.Bytes.data()),
                          std::streamsize(block.Bytes.size()));
            }
            // Saving comes before this, so a refused block is written out too and can be studied.
            if (file->Read(block.Bytes.data(), block.Bytes.size()))
            {
                blocksRead++;
                const String dump = file->Dump();
                std::fwrite(dump.ToCStr(), 1, dump.GetSize(), stdout);
                if (code) PrintCode(*file);
                // Trailing bytes are reported but do not refuse the block: a 100-byte block whose
                // last body ends at 96 reports 4.
                if (file->GetEndPosition() != block.Bytes.size())
                    std::printf("# %u bytes after the last body\n",
                                unsigned(block.Bytes.size() - file->GetEndPosition()));
            }
            else
            {
                blocksRefused++;
                // Keyed by the reason's text without the offset, so blocks refused alike at
                // different places share one count.
                reasons[file->GetErrorReason()]++;
                std::printf("# refused at offset %u: %s\n", file->GetErrorOffset(), file->GetErrorReason());
            }
        }
    }
    // Each AbcFile lives inside one pass of the block loop, so all are released before the system
    // goes down.
    System::Destroy();
    if (golden) return blocksRefused ? 1 : 0;
    std::printf("\n# %zu files (%d skipped, %d refused); %d blocks read, %d refused\n", files.size(),
                filesSkipped, filesRefused, blocksRead, blocksRefused);
    for (auto& [reason, count] : reasons)
        std::printf("#   %5d  %s\n", count, reason.c_str());
    return blocksRefused ? 1 : 0;
}
