/*
 * Drives the image-loading paths of ImageCreator and LoadDefaultImage against real files, fetched
 * bytes and in-memory data. Each test builds an ImageCreateInfo from the fixture's opener and
 * reader registry, loads a name or URL, then checks both the resulting image and the list of paths
 * the opener was asked for. That list is what shows which name was chosen, whether a second name
 * was tried, and that URLs bypass the opener. The fixture creates a temporary folder per test, and
 * reading the list also empties it, so every check covers only the loads since the previous one.
 */
#include "fx/load/ImageCreator.h"

#include "fx/load/ImageResourceCreators.h"
#include "fx/load/LoadStates.h"
#include "fx/load/Loader.h"
#include "fx/load/URLRequest.h"
#include "kernel/MemoryFile.h"
#include "kernel/SysFile.h"
#include "render/Matrix2x4.h"
#include "render/TextureManager.h"
#include "render/image/PNGFileHandler.h"
#include "render/image/RawImage.h"
#include "tests/fx/load/ImageFakes.h"
#include "tests/fx/load/RecordingLog.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/support/UrlTestServer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;
using namespace LsTest;
namespace fs = std::filesystem;

namespace
{

// Reports a fixed mask of texture file kinds, so a test decides which extensions the creator may
// look for without a renderer behind it.
class FileKindsManager final : public Render::TextureManager
{
public:
    explicit FileKindsManager(uint32_t kinds) : Kinds(kinds) {}
    uint32_t GetTextureFileSupport() const override { return Kinds; }

private:
    uint32_t Kinds;
};

// Protocol URLs answered from a table instead of the network.
class TableCreator final : public ImageCreator
{
public:
    using ImageCreator::ImageCreator;
    // Keyed by the whole URL. An entry with no bytes is still found, which makes an empty reply a
    // different case from an unknown URL.
    std::map<std::string, std::vector<uint8_t>> Replies;
    std::vector<std::string> Fetched;

protected:
    bool FetchURL(const String& url, FetchedBytes* bytes) override
    {
        // Recorded before the lookup, so requests that fail are counted as well.
        Fetched.push_back(url.ToCStr());
        auto it = Replies.find(url.ToCStr());
        return it != Replies.end() && bytes->Append(it->second.data(), it->second.size());
    }
};

// Owns the folder, opener and registry that the loads use. The opener is a RecordingOpener, which
// notes each path and then really opens it, so files must exist in Dir to load.
class ImageCreatorTest : public LsTest::KernelFixture
{
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/ls-imagecreator-XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern));
        Dir = pattern;
        Opener.Adopt(new RecordingOpener());
        Registry.Adopt(ImageFileHandlerRegistry::CreateDefault());
    }
    void TearDown() override
    {
        // The opener and registry are released before the base fixture is torn down, the reverse
        // of the order in SetUp.
        Opener.Clear();
        Registry.Clear();
        fs::remove_all(Dir);
        KernelFixture::TearDown();
    }
    void Write(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        // The stream is closed when the function returns, so the file is complete before a test
        // loads it.
        std::ofstream out(Dir / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    String PathOf(const std::string& name) const { return String((Dir / name).c_str()); }
    // The info carries plain pointers to objects the fixture owns. Tests that need one of them
    // absent set that pointer to null in their own copy.
    ImageCreateInfo Info()
    {
        ImageCreateInfo info;
        info.pFileOpener = Opener.GetPtr();
        info.pRegistry = Registry.GetPtr();
        return info;
    }
    // Gives only the file names, because the folder differs from run to run, and clears the record
    // so the next call starts from nothing.
    std::vector<std::string> OpenedNames()
    {
        std::vector<std::string> names;
        for (const std::string& p : Opener->Paths)
            names.push_back(fs::path(p).filename().string());
        Opener->Paths.clear();
        return names;
    }

    fs::path Dir;
    Ptr<RecordingOpener> Opener;
    Ptr<ImageFileHandlerRegistry> Registry;
};

TEST_F(ImageCreatorTest, DefaultRegistryAndFormatCodes)
{
    // Every reader, in the default order of detection.
    Ptr<ImageFileHandlerRegistry> registry;
    registry.Adopt(ImageFileHandlerRegistry::CreateDefault());
    EXPECT_EQ(registry->GetStateType(), uint32_t(State_ImageFileHandlerRegistry));
    ASSERT_EQ(registry->GetReaderCount(), 5u);
    const uint32_t order[] = {Render::ImageFile_SIF, Render::ImageFile_TGA, Render::ImageFile_JPEG,
                              Render::ImageFile_PNG, Render::ImageFile_DDS};
    for (uint32_t format : order)
        EXPECT_TRUE(registry->GetReader(format)) << format;

    // Pairs of a file format code and the image file type expected for it. The last four codes,
    // 12, 2, 0 and 99, have no type of their own and all give 1.
    const std::pair<uint32_t, uint32_t> codes[] = {{10, 2}, {11, 4}, {13, 5}, {14, 3}, {21, 6}, {23, 11},
                                                   {24, 8}, {27, 7}, {12, 1}, {2, 1},  {0, 1},  {99, 1}};
    for (const auto& [code, type] : codes)
        EXPECT_EQ(GetImageFileType(code), type) << code;
}

// An extension-less name picks the first texture file the renderer takes that exists, else the TGA.
TEST_F(ImageCreatorTest, ExtensionlessNamesFollowTheTextureManager)
{
    struct Case
    {
        uint32_t Kinds;
        std::vector<std::string> Present;
        const char* Opened;
    };
    // A kind must be both in the mask and on disk to be picked. In the second case t.dds exists
    // but the mask is 0, so t.tga is opened although it is not there. In the fourth, DDS is
    // allowed but absent, and t.sif is taken ahead of t.pvr, so the order of preference decides
    // and not the order of the bits.
    const Case cases[] = {
        {TextureFile_DDS, {"t.dds", "t.tga"}, "t.dds"},
        {0, {"t.dds"}, "t.tga"},
        {TextureFile_DDS, {}, "t.tga"},
        {TextureFile_DDS | TextureFile_SIF | TextureFile_PVR, {"t.sif", "t.pvr"}, "t.sif"},
        {TextureFile_PVR | TextureFile_SIF, {"t.dds", "t.pvr"}, "t.pvr"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Opened);
        // The folder is emptied first, since a file left by the previous case could be picked in
        // this one.
        fs::remove_all(Dir);
        fs::create_directories(Dir);
        for (const std::string& name : c.Present)
            Write(name, DdsFile(8, 4));
        Ptr<Render::TextureManager> manager;
        manager.Adopt(new FileKindsManager(c.Kinds));
        Ptr<ImageCreator> creator;
        creator.Adopt(new ImageCreator(manager.GetPtr()));
        Ptr<Render::Image> image;
        image.Adopt(creator->LoadImageFile(Info(), PathOf("t")));
        EXPECT_EQ(OpenedNames(), std::vector<std::string>{c.Opened});
        // Every file here holds DDS bytes whatever its extension, so only the t.dds case has a
        // picture worth checking. The others are about the name alone.
        if (std::string(c.Opened) == "t.dds")
        {
            ASSERT_TRUE(image);
            EXPECT_EQ(image->GetSize(), (Render::ImageSize{8, 4}));
        }
    }
    // Without a texture manager no texture file is looked for; with an extension the name stands.
    Write("t.dds", DdsFile(8, 4));
    Ptr<ImageCreator> plain;
    plain.Adopt(new ImageCreator());
    Ptr<Render::Image> image;
    // t.dds is on disk, yet the creator goes straight to t.tga. The result is not checked because
    // no such file exists.
    image.Adopt(plain->LoadImageFile(Info(), PathOf("t")));
    EXPECT_EQ(OpenedNames(), std::vector<std::string>{"t.tga"});
    image.Adopt(plain->LoadImageFile(Info(), PathOf("t.dds")));
    EXPECT_TRUE(image);
    EXPECT_EQ(OpenedNames(), std::vector<std::string>{"t.dds"});
    // No registry or no opener: nothing is opened.
    ImageCreateInfo info = Info();
    // Each of the two pointers is removed in turn from an otherwise complete info, with a file
    // that has just loaded, so the null result can only come from the pointer that was taken away.
    info.pRegistry = nullptr;
    EXPECT_EQ(plain->LoadImageFile(info, PathOf("t.dds")), nullptr);
    info = Info();
    info.pFileOpener = nullptr;
    EXPECT_EQ(plain->LoadImageFile(info, PathOf("t.dds")), nullptr);
    EXPECT_TRUE(OpenedNames().empty());
}

// An exported image whose file fails is tried once more as .dds, unless it was one already.
TEST_F(ImageCreatorTest, FailedExportsAreRetriedAsDDS)
{
    Write("a.dds", DdsFile(16, 2));
    Write("png.png", PngBytes(3, 5));
    struct Case
    {
        const char* Name;
        std::vector<std::string> Opened;
        bool Loads;
    };
    // Opened lists the names in the order they are tried. For a.png the opener sees a.png, then
    // a.dds, and the second one loads. For b.PNG both attempts fail, and the list still ends after
    // two.
    const Case cases[] = {
        {"a.png", {"a.png", "a.dds"}, true},  // missing: the DDS beside it
        {"b.PNG", {"b.PNG", "b.dds"}, false}, // neither exists
        {"c.DDS", {"c.DDS"}, false},          // already DDS in any case: no retry
        {"png.png", {"png.png"}, true},       // loads at once
    };
    Ptr<ImageCreator> creator;
    creator.Adopt(new ImageCreator());
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        ImageCreateInfo info = Info();
        info.Kind = ImageCreateInfo::Kind_Exported;
        Ptr<Render::Image> image;
        image.Adopt(creator->LoadExportedImage(info, PathOf(c.Name)));
        EXPECT_EQ(bool(image), c.Loads);
        // Comparing the whole list also catches a retry after a success: png.png must show one
        // opening, not two.
        EXPECT_EQ(OpenedNames(), c.Opened);
    }
}

// Protocol URLs are fetched, never opened; a failed fetch is the end of it.
TEST_F(ImageCreatorTest, ProtocolURLsAreFetched)
{
    Ptr<TableCreator> creator;
    creator.Adopt(new TableCreator());
    creator->Replies["http://127.0.0.1:1/i.png"] = PngBytes(6, 7);
    // The fetch finds this entry but adds no bytes, and an image cannot be made from nothing, so
    // the load must end in null like an unknown URL.
    creator->Replies["http://127.0.0.1:1/empty.png"] = {};
    Ptr<Render::Image> image;
    image.Adopt(creator->LoadImageFile(Info(), String("http://127.0.0.1:1/i.png")));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->GetSize(), (Render::ImageSize{6, 7}));
    for (const char* failing : {"http://127.0.0.1:1/missing.png", "http://127.0.0.1:1/empty.png"})
        EXPECT_EQ(creator->LoadImageFile(Info(), String(failing)), nullptr) << failing;
    // One success and two failures make three fetches, so a failed URL was not requested a second
    // time.
    EXPECT_EQ(creator->Fetched.size(), 3u);
    EXPECT_TRUE(Opener->Paths.empty());

    // The real request over file://.
    Write("f.png", PngBytes(2, 9));
    Ptr<ImageCreator> real;
    real.Adopt(new ImageCreator());
    // The three strings are joined. The path is absolute, so the URL has its own slash after the
    // two of the scheme.
    image.Adopt(real->LoadImageFile(Info(), String("file://", PathOf("f.png").ToCStr(), "")));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->GetSize(), (Render::ImageSize{2, 9}));
    EXPECT_EQ(real->LoadImageFile(Info(), String("file://", PathOf("none.png").ToCStr(), "")), nullptr);
    EXPECT_TRUE(Opener->Paths.empty());
}

// Images served over HTTP by the loopback server; refusals and missing files give null, never a file.
TEST_F(ImageCreatorTest, ImagesLoadOverHttp)
{
    Write("h.png", PngBytes(11, 4));
    // The server hands out the fixture's folder under /file/, so h.png written above becomes
    // /file/h.png.
    LsTest::UrlTestServer server({"--files", Dir.string()});
    ASSERT_GT(server.Port(), 0);
    Ptr<ImageCreator> creator;
    creator.Adopt(new ImageCreator());
    Ptr<Render::Image> image;
    image.Adopt(creator->LoadImageFile(Info(), String(server.Url("/file/h.png").c_str())));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->GetSize(), (Render::ImageSize{11, 4}));
    EXPECT_EQ(creator->LoadImageFile(Info(), String(server.Url("/file/none.png").c_str())), nullptr);
    // Exactly two requests for two loads shows that the refused one was neither repeated nor tried
    // under another extension.
    const std::vector<Json::Value> requests = server.Drain();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1]["path"].asString(), "/file/none.png");
    EXPECT_TRUE(Opener->Paths.empty());
}

TEST_F(ImageCreatorTest, DefaultImageLoaderRefusalsAndReads)
{
    // The same valid PNG is used in all cases, so the outcome depends only on the format passed
    // and on the states, not on the data.
    const std::vector<uint8_t> png = PngBytes(4, 4);
    Ptr<LsTest::RecordingLog> log;
    log.Adopt(new LsTest::RecordingLog());
    Loader loader;
    Ptr<LoadStates> without;
    // Built before the registry is set on the loader, and expected to go on lacking it. The second
    // LoadStates, built afterwards, has it, so the order of these lines makes the difference
    // between the two.
    without.Adopt(new LoadStates(loader.GetLoaderImpl()));
    loader.SetState(State_ImageFileHandlerRegistry, Registry.GetPtr());
    Ptr<LoadStates> with;
    with.Adopt(new LoadStates(loader.GetLoaderImpl()));
    struct Case
    {
        uint32_t Format;
        LoadStates* States;
        uint32_t Id;
        const char* Text;
    };
    // A null Text marks the case that must load. The others must each log exactly one message with
    // the given id: GIF is refused outright, PNG fails for want of a registry, and KTX for want of
    // a reader in the registry.
    const Case cases[] = {
        {Loader::FileFormat_GIF, with.GetPtr(), 0x1000, "Default image loader failed to load 'img.bin'"},
        {Loader::FileFormat_PNG, without.GetPtr(), 0x31000,
         "Image file handler registry is not installed - can't load image data"},
        {Loader::FileFormat_KTX, with.GetPtr(), 0x31000,
         "Can't load image img.bin - appropriate reader is not installed."},
        {Loader::FileFormat_PNG, with.GetPtr(), 0, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Format);
        Ptr<MemoryFile> file;
        // A new file per case starts at its first byte, and its name is the one that appears in
        // the expected messages.
        file.Adopt(new MemoryFile(String("img.bin"), png.data(), int(png.size())));
        Ptr<Render::Image> image;
        image.Adopt(LoadDefaultImage(file.GetPtr(), c.Format, 1, c.States, log.GetPtr(), nullptr));
        const auto messages = log->Take();
        if (!c.Text)
        {
            ASSERT_TRUE(image);
            EXPECT_EQ(image->GetSize(), (Render::ImageSize{4, 4}));
            EXPECT_TRUE(messages.empty());
            continue;
        }
        EXPECT_FALSE(image);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].Id, c.Id);
        EXPECT_EQ(messages[0].Text, c.Text);
    }
}

} // namespace
