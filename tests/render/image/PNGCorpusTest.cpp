// Every PNG block found inside the conformance corpus's SWF files decodes, unless its header states a
// side above the reader's limit, when it is refused before any pixel memory is taken.
#include "kernel/MemoryFile.h"
#include "render/image/PNGFileHandler.h"
#include "render/image/RawImage.h"
#include "tests/kernel/KernelFixture.h"
#include "tools/swfblocks/SwfPngFinder.h"

#include <filesystem>
#include <fstream>
#include <iterator>

using namespace Lodestone;
using namespace Lodestone::Render;
namespace fs = std::filesystem;

namespace
{

class PNGCorpus : public LsTest::KernelFixture
{
};

void copyRow(uint8_t* dst, const uint8_t* src, uint64_t bytes, const ImagePalette*, void*)
{
    std::memcpy(dst, src, size_t(bytes));
}

uint32_t readU32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

TEST_F(PNGCorpus, EmbeddedBlocksDecodeCleanly)
{
    // Every SWF file of the corpus, the test movies included.
    const fs::path root = fs::path(LS_CONFORMANCE_DIR);
    ASSERT_TRUE(fs::is_directory(root)) << root;
    int files = 0, blocks = 0, decoded = 0, tooLarge = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root))
    {
        if (!entry.is_regular_file() || entry.path().extension() != ".swf") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
        std::vector<uint8_t> body;
        std::string why;
        ++files;
        if (!LsTest::swfBody(file, &body, &why)) continue;
        for (auto [start, end] : LsTest::pngBlocks(body))
        {
            SCOPED_TRACE(entry.path().string() + ", block at " + std::to_string(start));
            ++blocks;
            MemoryFile png(String(entry.path().c_str()), body.data() + start, int(end - start));
            Ptr<ImageSource> source;
            source.Adopt(PNGImageFileReader::GetInstance()->Read(&png, ImageCreateArgs()));
            // The header's size, read here apart from the reader.
            const ImageSize stated = end - start >= 24
                                         ? ImageSize{readU32(&body[start + 16]), readU32(&body[start + 20])}
                                         : ImageSize{};
            if (!IsWithinPixelBudget(stated.Width, stated.Height))
            {
                EXPECT_FALSE(source);
                ++tooLarge;
                continue;
            }
            Ptr<RawImage> image;
            if (source) image.Adopt(RawImage::Create(Image_R8G8B8A8, 1, source->GetSize(), 0));
            if (image && source->Decode(&image->GetImageData(), copyRow, nullptr))
                ++decoded;
            else
                ADD_FAILURE() << "the PNG block does not decode";
        }
    }
    // The corpus holds PNG blocks of both kinds; a finder that lost them would pass empty-handed.
    EXPECT_GT(decoded, 0);
    EXPECT_EQ(decoded + tooLarge, blocks);
    RecordProperty("blocks", blocks);
    RecordProperty("decoded", decoded);
    RecordProperty("too_large", tooLarge);
    std::printf("%d SWF files, %d PNG blocks: %d decoded, %d refused for their size\n", files, blocks,
                decoded, tooLarge);
}

} // namespace
