// test-options: tsan
#include "fx/load/ImageResourceCreators.h"

#include "fx/load/ImageCreator.h"
#include "fx/load/LoadStates.h"
#include "fx/load/Loader.h"
#include "render/Matrix2x4.h"
#include "tests/fx/load/ImageFakes.h"
#include "tests/fx/load/RecordingLog.h"
#include "tests/kernel/KernelFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <thread>

using namespace Lodestone;
using namespace Lodestone::Fx;
using namespace LsTest;

namespace
{

// Resolves ids from a table, so the sub-image test can offer sources without a movie.
class MapLookup final : public ResourceIdLookup
{
public:
    Resource* FindResourceAddRef(uint32_t id) const override
    {
        auto it = Resources.find(id);
        if (it == Resources.end()) return nullptr;
        // The caller receives a reference of its own, and the table keeps the one it holds.
        it->second->AddRef();
        return it->second.GetPtr();
    }
    std::map<uint32_t, Ptr<Resource>> Resources;
};

// Has the type code 0x8500, which ImageShapeCharacterDef also reports, so a lookup can return a
// resource that exists but is not an image.
class ShapeLikeResource final : public Resource
{
public:
    uint32_t GetResourceTypeCode() const override { return 0x8500; }
};

// Sets up a loader with a log, the default readers and a file opener, and a LoadStates through
// which the creators reach them. Tests that replace a state on the loader build a new LoadStates
// afterwards, so that it is made from the changed set.
class ImageResourceCreatorsTest : public KernelFixture
{
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        char pattern[] = "/tmp/ls-imageres-XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern));
        Dir = pattern;
        Log.Adopt(new RecordingLog());
        TheLoader = new Loader();
        TheLoader->SetLog(Log.GetPtr());
        Ptr<ImageFileHandlerRegistry> registry;
        registry.Adopt(ImageFileHandlerRegistry::CreateDefault());
        TheLoader->SetState(State_ImageFileHandlerRegistry, registry.GetPtr());
        Ptr<FileOpener> opener;
        opener.Adopt(new FileOpener());
        TheLoader->SetState(State_FileOpener, opener.GetPtr());
        States.Adopt(new LoadStates(TheLoader->GetLoaderImpl()));
        // Image names are resolved against the folder of this path. The movie file itself is never
        // written, only its folder matters.
        States->SetRelativePath(String((Dir / "movie.swf").c_str()));
    }
    void TearDown() override
    {
        // The states were built from the loader's implementation, so they are released before the
        // loader is deleted.
        States.Clear();
        delete TheLoader;
        Log.Clear();
        fs::remove_all(Dir);
        KernelFixture::TearDown();
    }
    void Write(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        std::ofstream out(Dir / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    // The image resource made from a file record, or null.
    Ptr<Resource> FromFile(ImageFileInfo* info)
    {
        Ptr<Resource> out;
        const bool made = ImageFileDataCreator::GetInstance()->CreateResource(info, &out, States.GetPtr(),
                                                                              nullptr, nullptr);
        // The return value and the output must agree: true with a resource, false with the output
        // left null.
        EXPECT_EQ(made, bool(out));
        return out;
    }
    // Target sizes default to 0, which means no scaling on that axis.
    static Ptr<ImageFileInfo> FileInfo(const char* name, uint32_t format, uint16_t width = 0,
                                       uint16_t height = 0)
    {
        Ptr<ImageFileInfo> info;
        info.Adopt(new ImageFileInfo());
        info->FileName = name;
        info->Format = format;
        info->TargetWidth = width;
        info->TargetHeight = height;
        return info;
    }

    fs::path Dir;
    Ptr<RecordingLog> Log;
    Loader* TheLoader = nullptr;
    Ptr<LoadStates> States;
};

// Files are shared through the library; a failure leaves nothing behind, so a later binding retries.
TEST_F(ImageResourceCreatorsTest, ImageFilesAreSharedAndFailuresRetried)
{
    Write("pic.png", PngBytes(5, 3));
    Ptr<ImageFileInfo> info = FileInfo("pic.png", Loader::FileFormat_PNG);
    Ptr<Resource> first = FromFile(info.GetPtr());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->GetResourceTypeCode(), 0x101u);
    EXPECT_EQ(static_cast<ImageResource*>(first.GetPtr())->GetImage()->GetSize(), (Render::ImageSize{5, 3}));
    // A second record with equal contents must give the same resource object, so sharing goes by
    // what the record says and not by which record it is.
    Ptr<ImageFileInfo> again = FileInfo("pic.png", Loader::FileFormat_PNG);
    EXPECT_EQ(FromFile(again.GetPtr()), first);
    EXPECT_EQ(Log->Count(), 0u);

    Ptr<ImageFileInfo> missing = FileInfo("late.png", Loader::FileFormat_PNG);
    EXPECT_FALSE(FromFile(missing.GetPtr()));
    // The message names the full path, which shows that the relative name was joined to the
    // movie's folder before the file was opened.
    const std::string text = "Failed to load image '" + (Dir / "late.png").string() + "'";
    EXPECT_TRUE(Log->Has(0x31000, text));
    Write("late.png", PngBytes(2, 2));
    // The same record that failed a moment ago now succeeds, because the file has been written in
    // between. A remembered failure would make this null.
    EXPECT_TRUE(FromFile(missing.GetPtr()));

    // Without an image creator nothing is made.
    TheLoader->SetState(State_ImageCreator, nullptr);
    // The states are rebuilt after the creator is removed, and the relative path has to be set
    // again on the new object.
    States.Adopt(new LoadStates(TheLoader->GetLoaderImpl()));
    States->SetRelativePath(String((Dir / "movie.swf").c_str()));
    // The target size of 7 by 7 differs from the earlier records, so this is not a repeat of the
    // request whose image is still held in first.
    Ptr<ImageFileInfo> other = FileInfo("pic.png", Loader::FileFormat_PNG, 7, 7);
    EXPECT_FALSE(FromFile(other.GetPtr()));
}

// A file named beside the movie stays in the movie's folder: outside it is a file that is not there.
TEST_F(ImageResourceCreatorsTest, ImageFilesOutsideTheMovieFolderAreNotThere)
{
    // The folder sits beside the movie's and its name begins with the whole of the movie folder's
    // name. A comparison of plain text prefixes would wrongly count it as inside.
    const fs::path away = Dir.string() + "-away";
    fs::create_directories(away);
    {
        std::ofstream out(away / "secret.png", std::ios::binary);
        // A valid picture, so a refusal below is due to where the file lies and not to what it
        // contains.
        const std::vector<uint8_t> png = PngBytes(2, 2);
        out.write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
    }
    fs::create_directory_symlink(away, Dir / "planted");
    // Three ways out of the folder: an absolute path, a step up with two dots, and a link inside
    // the folder that points outside. The last one looks harmless as text and shows only once the
    // link is resolved.
    const std::string names[] = {(away / "secret.png").string(),
                                 "../" + away.filename().string() + "/secret.png", "planted/secret.png"};
    for (const std::string& name : names)
    {
        SCOPED_TRACE(name);
        Ptr<ImageFileInfo> info = FileInfo(name.c_str(), Loader::FileFormat_PNG);
        EXPECT_FALSE(FromFile(info.GetPtr()));
        // Each refusal logs one message, and taking it resets the count for the next name.
        EXPECT_EQ(Log->Count(), 1u);
        Log->Take();
    }
    // A file that really lies in the folder still loads, so the refusals are not simply a general
    // failure.
    Write("inside.png", PngBytes(2, 2));
    Ptr<ImageFileInfo> inside = FileInfo("inside.png", Loader::FileFormat_PNG);
    EXPECT_TRUE(FromFile(inside.GetPtr()));
    // This folder is outside Dir, so TearDown would not remove it.
    fs::remove_all(away);
}

// Counts openings made from several threads at once, hence the atomic counter.
class CountingOpener final : public FileOpener
{
public:
    File* OpenFile(const char* path, int flags, int mode) override
    {
        Opens.fetch_add(1);
        return FileOpener::OpenFile(path, flags, mode);
    }
    std::atomic<int> Opens{0};
};

// Bindings on several threads that need one file wait for the one that loads it.
TEST_F(ImageResourceCreatorsTest, OneLoadPerFileAcrossThreads)
{
    Write("shared.png", PngBytes(8, 8));
    Ptr<CountingOpener> opener;
    opener.Adopt(new CountingOpener());
    TheLoader->SetState(State_FileOpener, opener.GetPtr());
    // Rebuilt so that the states are made from a loader that already has the counting opener.
    States.Adopt(new LoadStates(TheLoader->GetLoaderImpl()));
    States->SetRelativePath(String((Dir / "movie.swf").c_str()));
    Ptr<ImageFileInfo> info = FileInfo("shared.png", Loader::FileFormat_PNG);
    constexpr int Threads = 6;
    // Each thread writes only the slot of its own index, and the slots are read after all threads
    // have been joined, so the array needs no lock.
    Resource* made[Threads] = {};
    std::vector<std::thread> threads;
    for (int i = 0; i < Threads; ++i)
        threads.emplace_back(
            [&, i]
            {
                Ptr<Resource> out;
                // The local pointer gives up its reference when the thread's function ends, so the
                // stored plain pointer takes one of its own. The loop at the end of the test
                // releases it.
                if (ImageFileDataCreator::GetInstance()->CreateResource(info.GetPtr(), &out, States.GetPtr(),
                                                                        nullptr, nullptr))
                    made[i] = out.GetPtr(), out->AddRef();
            });
    for (std::thread& t : threads)
        t.join();
    // Every thread got the same image from one opening of the file.
    ASSERT_TRUE(made[0]);
    int distinct = 0;
    for (int i = 0; i < Threads; ++i)
    {
        ASSERT_TRUE(made[i]);
        distinct += made[i] != made[0];
    }
    EXPECT_EQ(distinct, 0);
    // Six requests and one opening: the others waited for the first load or found its result, and
    // none read the file again.
    EXPECT_EQ(opener->Opens.load(), 1);
    for (Resource* r : made)
        r->Release();
}

// A file exported with the movie is an exported image: a failed name is retried as .dds, and an unknown
// format is the exporter's.
TEST_F(ImageResourceCreatorsTest, ExportedFilesTakeTheExportersFormatAndRetryAsDDS)
{
    Write("tex.dds", DdsFile(16, 16));
    ExporterInfo exporter;
    // The record says that its format is unknown, so DDS has to come from here. The file tex.png
    // does not exist, and the retry finds tex.dds beside it.
    exporter.Format = Loader::FileFormat_DDS;
    Ptr<ImageFileInfo> info = FileInfo("tex.png", ResourceFileInfo::Format_Unknown);
    // A plain pointer to a local object, which is declared before the record and therefore
    // outlives it.
    info->pExporterInfo = &exporter;
    Ptr<Resource> made = FromFile(info.GetPtr());
    ASSERT_TRUE(made);
    EXPECT_EQ(static_cast<ImageResource*>(made.GetPtr())->GetImage()->GetSize(), (Render::ImageSize{16, 16}));
    EXPECT_EQ(info->Format, ResourceFileInfo::Format_Unknown); // the record itself stays as read
}

// The image is scaled to the size the movie was made for; 0 keeps its own size on that axis, and an
// image without pixels on an axis gets no matrix.
TEST_F(ImageResourceCreatorsTest, TargetSizesScaleTheImage)
{
    struct Case
    {
        uint16_t Width, Height; // of the image
        uint16_t TargetW, TargetH;
        float ScaleX, ScaleY; // 0: no matrix at all
    };
    // The scale is target over own size: 200 over 100 gives 2, and a target height of 0 leaves
    // that axis at 1. The second case gives 50 over 100, or 0.5, and 100 over 50, or 2. An image
    // with a width or height of 0 would mean a division by zero, so it gets no matrix even with
    // both targets set.
    const Case cases[] = {
        {100, 50, 200, 0, 2.0f, 1.0f}, {100, 50, 50, 100, 0.5f, 2.0f}, {100, 50, 0, 0, 0, 0},
        {0, 50, 200, 100, 0, 0},       {100, 0, 200, 100, 0, 0},
    };
    int n = 0;
    for (const Case& c : cases)
    {
        // Every case has a file name of its own, so none can be handed an image shared from an
        // earlier case.
        const std::string name = "m" + std::to_string(++n) + ".dds";
        SCOPED_TRACE(name);
        Write(name, DdsFile(c.Width, c.Height));
        Ptr<ImageFileInfo> info = FileInfo(name.c_str(), Loader::FileFormat_DDS, c.TargetW, c.TargetH);
        Ptr<Resource> made = FromFile(info.GetPtr());
        ASSERT_TRUE(made);
        Render::Image* image = static_cast<ImageResource*>(made.GetPtr())->GetImage();
        Render::Matrix2x4 inverse;
        // The inverse is reported only when the image has a matrix, so the return value tells the
        // two situations apart.
        ASSERT_EQ(image->GetMatrixInverse(&inverse), c.ScaleX != 0);
        if (c.ScaleX == 0) continue;
        const Render::Matrix2x4 m = image->GetMatrix();
        EXPECT_FLOAT_EQ(m.M[0][0], c.ScaleX);
        EXPECT_FLOAT_EQ(m.M[1][1], c.ScaleY);
        // The matrix only scales, so the terms for rotation and skew stay zero.
        EXPECT_FLOAT_EQ(m.M[0][1], 0.0f);
        EXPECT_FLOAT_EQ(m.M[1][0], 0.0f);
    }
}

// A rectangle from a file is kept inside its source; an empty one, a source that is not an image or no
// source at all make nothing.
TEST_F(ImageResourceCreatorsTest, SubImagesAreClampedToTheirSource)
{
    MapLookup lookup;
    Ptr<Render::Image> picture;
    picture.Adopt(new SizedImage({10, 8}));
    Ptr<ImageResource> source;
    source.Adopt(new ImageResource(picture.GetPtr(), 1));
    // The table takes a further reference to the source, which the test still holds, but takes
    // over the only one to the new shape-like resource on the next line.
    lookup.Resources[0x90001].SetPtr(source.GetPtr());
    lookup.Resources[0x90002].Adopt(new ShapeLikeResource());
    struct Case
    {
        uint32_t Source, Left, Top, Right, Bottom;
        bool Made;
        Render::ImageRect Rect;
    };
    // The source is 10 by 8. In the second case right 50 and bottom 60000 are cut back to 10 and
    // 8, giving 4, 4, 10, 8. With left 12 the rectangle begins beyond the right edge, so nothing
    // remains after clamping and no resource is made.
    const Case cases[] = {
        {0x90001, 2, 1, 6, 5, true, {2, 1, 6, 5}},
        {0x90001, 4, 4, 50, 60000, true, {4, 4, 10, 8}},
        {0x90001, 0, 0, 10, 8, true, {0, 0, 10, 8}},
        {0x90001, 3, 3, 3, 7, false, {}},   // no width
        {0x90001, 6, 5, 2, 1, false, {}},   // reversed
        {0x90001, 12, 0, 20, 8, false, {}}, // empty once clamped
        {0x90002, 0, 0, 4, 4, false, {}},   // not an image
        {0x90009, 0, 0, 4, 4, false, {}},   // nothing under the id
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << c.Source << " " << c.Left << "," << c.Top << "," << c.Right << "," << c.Bottom);
        Ptr<SubImageInfo> info;
        info.Adopt(new SubImageInfo());
        info->SourceImageId = c.Source;
        info->Left = c.Left, info->Top = c.Top, info->Right = c.Right, info->Bottom = c.Bottom;
        // The data pairs an interface with an opaque pointer. Creation goes through that
        // interface, and the pointer is given back to the same interface once it is done.
        const ResourceData data = SubImageDataCreator::MakeData(info.GetPtr());
        Ptr<Resource> out;
        const bool made = static_cast<ResourceDataCreator*>(data.pInterface)
                              ->CreateResource(data.pData, &out, States.GetPtr(), nullptr, &lookup);
        data.pInterface->Release(data.pData);
        EXPECT_EQ(made, c.Made);
        EXPECT_EQ(bool(out), c.Made);
        if (!made) continue;
        EXPECT_EQ(out->GetResourceTypeCode(), 0x101u);
        auto* sub = static_cast<SubImageResource*>(out.GetPtr());
        // The sub-image refers to the original resource itself, so the pixels are shared and only
        // the rectangle is new.
        EXPECT_EQ(sub->GetSourceResource(), source.GetPtr());
        EXPECT_EQ(sub->GetRect(), c.Rect);
        EXPECT_EQ(sub->GetImage()->GetRect(), c.Rect);
    }
}

// Sources are found in a movie's content: held resources directly, reserved indexes through the binding.
TEST_F(ImageResourceCreatorsTest, ContentLookupFindsHeldAndBoundResources)
{
    Ptr<Render::Image> picture;
    picture.Adopt(new SizedImage({4, 4}));
    Ptr<ImageResource> image;
    image.Adopt(new ImageResource(picture.GetPtr(), 1));
    Ptr<MovieDataContent> content;
    content.Adopt(new MovieDataContent(nullptr, String("m.swf"), Memory::pGlobalHeap, false));
    content->AddResource(0x90001, image.GetPtr());
    // Reserves a place for an id whose resource is not known yet. The content then holds only an
    // index, and the resource is found in whichever binding is used with it.
    const ResourceHandle reserved = content->AllocateResourceIndex(0x90002);
    ASSERT_TRUE(reserved.IsIndex());
    ResourceBinding binding;
    binding.SetResourceData(reserved.GetBindIndex(), image.GetPtr(), &binding);

    // Both lookups read the same content, but the second has no binding. It can still find the
    // held resource 0x90001, while the reserved 0x90002 has nowhere to be looked up and gives
    // null.
    const ContentResourceLookup bound(content.GetPtr(), &binding), unbound(content.GetPtr(), nullptr);
    struct Case
    {
        const ContentResourceLookup* Lookup;
        uint32_t Id;
        bool Found;
    };
    const Case cases[] = {{&bound, 0x90001, true},
                          {&unbound, 0x90001, true},
                          {&bound, 0x90002, true},
                          {&unbound, 0x90002, false},
                          {&bound, 0x90003, false}};
    for (const Case& c : cases)
    {
        Ptr<Resource> found;
        // The lookup returns a reference that belongs to the caller, so it is adopted and not
        // counted again.
        found.Adopt(c.Lookup->FindResourceAddRef(c.Id));
        EXPECT_EQ(found.GetPtr() == image.GetPtr(), c.Found) << c.Id;
    }
}

TEST_F(ImageResourceCreatorsTest, ImageSourcesAndTheDelegate)
{
    Ptr<Render::ImageSource> source;
    source.Adopt(new FakeSource({3, 2}, false)); // leaves creation to the generic one
    Ptr<Resource> out;
    // This source returns null from its own CreateImage, so the resource can only come from the
    // generic creation.
    EXPECT_TRUE(ImageSourceDataCreator::GetInstance()->CreateResource(source.GetPtr(), &out, States.GetPtr(),
                                                                      nullptr, nullptr));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->GetResourceTypeCode(), 0x101u);
    EXPECT_EQ(static_cast<ImageResource*>(out.GetPtr())->GetImage()->GetSize(), (Render::ImageSize{3, 2}));

    // The delegate forwards; its creation falls back to the generic one, which decodes through it.
    Ptr<ImageSourceDelegate> delegate;
    delegate.Adopt(new ImageSourceDelegate(source.GetPtr()));
    EXPECT_EQ(delegate->GetSize(), (Render::ImageSize{3, 2}));
    EXPECT_EQ(delegate->GetFormat(), source->GetFormat());
    Ptr<Render::Image> image;
    image.Adopt(delegate->CreateImage(Render::ImageCreateArgs()));
    ASSERT_TRUE(image);
    // The cast relies on the generic creation making a RawImage.
    auto* raw = static_cast<Render::RawImage*>(image.GetPtr());
    // 0x5A is the byte FakeSource fills its plane with, so finding it shows that the decoding
    // reached the source behind the delegate.
    EXPECT_EQ(raw->GetImageData().Plane0.pData[0], 0x5A);
    Ptr<Render::ImageSource> itself;
    itself.Adopt(new FakeSource({4, 4}, true));
    delegate.Adopt(new ImageSourceDelegate(itself.GetPtr()));
    image.Adopt(delegate->CreateImage(Render::ImageCreateArgs()));
    ASSERT_TRUE(image);
    // The delegate asks its source first, and the generic creation is used only when that gives
    // null. This source makes a SizedImage, which must come back unchanged.
    EXPECT_EQ(image->GetImageType(), 1u); // the source's own image, not a raw one
    EXPECT_EQ(dynamic_cast<SizedImage*>(image.GetPtr()) != nullptr, true);

    // Without an image creator no resource is made.
    TheLoader->SetState(State_ImageCreator, nullptr);
    Ptr<LoadStates> bare;
    bare.Adopt(new LoadStates(TheLoader->GetLoaderImpl()));
    // Cleared so that the check after the failed call cannot see the resource made earlier.
    out.Clear();
    EXPECT_FALSE(ImageSourceDataCreator::GetInstance()->CreateResource(source.GetPtr(), &out, bare.GetPtr(),
                                                                       nullptr, nullptr));
    EXPECT_FALSE(out);
}

} // namespace
