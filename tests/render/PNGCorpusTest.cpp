// PNG blocks found inside the conformance corpus's SWF files decode (or fail) without a fault.
#include "kernel/MemoryFile.h"
#include "render/PNGFileHandler.h"
#include "render/RawImage.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/render/SwfPngFinder.h"

#include <filesystem>
#include <fstream>
#include <iterator>

using namespace Lodestone;
using namespace Lodestone::Render;
namespace fs = std::filesystem;

namespace
{

// Walks a directory tree for SWF files, unpacks each body, finds the PNG blocks in it and decodes
// each one to RGBA. A block that cannot be read or decoded is simply not counted, so the test
// checks that bad input is survived, not that it gives a picture. Only the number of files is
// asserted; the block and decode counts are recorded and printed.
class PNGCorpus : public LsTest::KernelFixture
{
};

void copyRow(uint8_t* dst, const uint8_t* src, uint64_t bytes, const ImagePalette*, void*)
{
    std::memcpy(dst, src, size_t(bytes));
}

TEST_F(PNGCorpus, EmbeddedBlocksDecodeCleanly)
{
    // Every SWF file of the corpus, the test movies included.
    const fs::path root = fs::path(LS_CONFORMANCE_DIR);
    ASSERT_TRUE(fs::is_directory(root)) << root;
    int files = 0, blocks = 0, decoded = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root))
    {
        if (!entry.is_regular_file() || entry.path().extension() != ".swf") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
        std::vector<uint8_t> body;
        std::string why;
        // Counted before the body is unpacked, so files that swfBody rejects still add to the
        // total.
        ++files;
        if (!LsTest::swfBody(file, &body, &why)) continue;
        for (auto [start, end] : LsTest::pngBlocks(body))
        {
            SCOPED_TRACE(entry.path().string());
            ++blocks;
            // Built over the block's bytes, from start up to but not including end; body stays
            // alive for the whole loop.
            MemoryFile png(String(entry.path().c_str()), body.data() + start, int(end - start));
            Ptr<ImageSource> source;
            source.Adopt(PNGImageFileReader::GetInstance()->Read(&png, ImageCreateArgs()));
            if (!source) continue;
            Ptr<RawImage> image;
            image.Adopt(RawImage::Create(Image_R8G8B8A8, 1, source->GetSize(), 0));
            if (image && source->Decode(&image->GetImageData(), copyRow, nullptr)) ++decoded;
        }
    }
    // Keeps a missing or partial corpus from passing with nothing tested.
    EXPECT_GT(files, 3000);
    RecordProperty("blocks", blocks);
    RecordProperty("decoded", decoded);
    std::printf("%d SWF files, %d PNG blocks, %d decoded\n", files, blocks, decoded);
}

} // namespace
