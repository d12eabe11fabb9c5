#pragma once
// Image readers, sources and files for the image service tests: a reader of files tagged with four
// bytes and a size, the images it makes, PNG bytes from the real writer and a file opener that lists
// what it was asked for.
#include "fx/load/LoadStates.h"
#include "kernel/SysFile.h"
#include "render/image/PNGFileHandler.h"
#include "render/image/RawImage.h"
#include "tests/render/support/ImageFileWriters.h"
#include "tests/render/support/SizedImage.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace LsTest
{

using namespace Lodestone;
namespace fs = std::filesystem;

// A picture of a fixed size that decodes to one colour; it makes a SizedImage itself, or leaves the
// creation to the generic one.
class FakeSource final : public Render::ImageSource
{
public:
    FakeSource(Render::ImageSize size, bool createsItself) : Size(size), CreatesItself(createsItself) {}
    uint32_t GetFormat() const override { return Render::Image_R8G8B8A8; }
    Render::ImageSize GetSize() const override { return Size; }
    unsigned GetMipmapCount() const override { return 1; }
    bool Decode(Render::ImageData* dest, Render::ImageCopyFunc, void*) const override
    {
        Render::ImagePlane plane;
        if (!dest->GetPlane(0, &plane)) return false;
        std::memset(plane.pData, 0x5A, size_t(plane.DataSize));
        return true;
    }
    Render::Image* CreateImage(const Render::ImageCreateArgs& args) override
    {
        return CreatesItself ? new (args.GetHeap()) SizedImage(Size) : nullptr;
    }

private:
    Render::ImageSize Size;
    bool CreatesItself;
};

// A DDS file of 32-bit pixels (all zero) of the given size, for the renderer's DDS reader.
inline std::vector<uint8_t> DdsFile(uint16_t width, uint16_t height)
{
    DdsImage d;
    d.Width = width, d.Height = height;
    d.Data.assign(size_t(width) * height * 4, 0);
    return WriteDds(d);
}

// A PNG of the given size.
inline std::vector<uint8_t> PngBytes(uint32_t width, uint32_t height)
{
    Ptr<Render::RawImage> image;
    image.Adopt(Render::RawImage::Create(Render::Image_R8G8B8A8, 1, {width, height}, 0));
    const fs::path path = fs::temp_directory_path() / ("ls-png-" + std::to_string(getpid()));
    {
        Ptr<SysFile> file;
        file.Adopt(
            new SysFile(String(path.c_str()), File::OpenWrite | File::OpenCreate | File::OpenTruncate));
        EXPECT_TRUE(Render::PNGFileHandler::Write(file.GetPtr(), image->GetImageData()));
        file->Close();
    }
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fs::remove(path);
    return bytes;
}

class RecordingOpener final : public Lodestone::Fx::FileOpener
{
public:
    File* OpenFile(const char* path, int flags, int mode) override
    {
        Paths.push_back(path);
        return Lodestone::Fx::FileOpener::OpenFile(path, flags, mode);
    }
    std::vector<std::string> Paths;
};

} // namespace LsTest
