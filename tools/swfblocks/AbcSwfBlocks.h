#pragma once
// The ABC blocks of a SWF file, taken through the loader's stream: DoABC (tag 72) is the block itself;
// DoABC2 (tag 82) carries 32-bit flags and a NUL-terminated name first. LZMA-compressed (ZWS) files are
// not read by the loader and come back as skipped.
// Needs a started kernel (the stream allocates from the global heap).
#include <cstdint>
#include <string>
#include <vector>

namespace LsTest
{

struct SwfAbcBlock
{
    uint32_t Tag = 0;
    std::string Name;
    std::vector<uint8_t> Bytes;
};

struct SwfAbcBlocks
{
    enum Status
    {
        Read,
        Skipped, // ZWS
        Refused, // not a movie the loader reads
    };
    Status Result = Refused;
    std::string Reason;
    std::vector<SwfAbcBlock> Blocks;
};

SwfAbcBlocks ExtractAbcBlocks(const std::string& path);

} // namespace LsTest
