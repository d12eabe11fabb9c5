// BitmapData.loadBitmap over movies with exported images: the size members and "rectangle" of a
// loaded image, the names that find nothing, and the ReadOnly size.
#include "fx/as2/BitmapDataObject.h"
#include "fx/as2/CallRecord.h"
#include "fx/load/ImageCreator.h"
#include "render/image/RawImage.h"
#include "tests/fx/as2/support/MovieRig.h"
#include "tests/fx/load/SwfWriter.h"
#include "tests/kernel/KernelFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace LsTest::AS2
{
namespace
{

// Checks loadBitmap as a script would reach it. Each test builds or reads a movie's bytes, starts
// them in its own MovieRig, then makes a RootEnvironment from the started rig's root and level 0,
// so starting must come first. LoadBitmap finds the function on the built-in class, passes the
// arguments over the environment's stack and returns the result, which the tests inspect through
// script members such as "width". Log entries and a recording image creator show what the call did
// besides returning.
constexpr const char* NotFound = "BitmapData::LoadBitmap: LoadMovieImageCallback failed to load image \"%s\"";

// A movie exporting a 64 x 32 lossless image as "pic".
std::vector<uint8_t> ImageMovie()
{
    // The character id 5 links the two tags: ExportAssets gives the name "pic" to the image
    // defined just before it. The pixels are four bytes each, so 64 * 32 * 4 = 8192 bytes are
    // compressed.
    SwfWriter tags;
    tags.FileAttributes(0);
    tags.DefineBitsLossless(false, 5, 5, 64, 32, 0, Compress(std::vector<uint8_t>(64 * 32 * 4, 0x7F)));
    tags.ExportAssets({{5, "pic"}});
    tags.ShowFrame().End();
    MovieLayout layout;
    layout.Version = 8;
    layout.FrameCount = 1;
    return BuildMovie(layout, tags.Data);
}

class BitmapDataTest : public KernelFixture
{
protected:
    // BitmapData.loadBitmap(args...) from level 0.
    Value LoadBitmap(MovieRig& rig, ScriptEnvironment& env, const std::vector<Value>& args)
    {
        // The binding is tested for null before GetFunction() is dereferenced. If the class or its
        // member is missing, nothing is pushed or invoked and the caller gets a default Value.
        const FunctionBinding c = rig.Root->GetGlobals()->GetBuiltinClass(&env, rig.Str("BitmapData"));
        Value function;
        if (c.IsNull() ||
            !c.GetFunction()->GetMemberDirect(env.GetNameContext(), rig.Str("loadBitmap"), &function))
            return Value();
        // Pushed last to first, so the first argument ends on top, at the index Invoke is given.
        // Counting from size() down to 1 keeps the unsigned index from wrapping, and an empty list
        // pushes nothing.
        for (size_t i = args.size(); i > 0; --i)
            env.Push(args[i - 1]);
        Value result;
        function.Invoke(&result, nullptr, &env, unsigned(args.size()), env.GetStack().GetTopIndex(),
                        "loadBitmap");
        // Takes off exactly what was pushed, so the stack is level again for the next call.
        env.Drop(unsigned(args.size()));
        return result;
    }
    // The result of GetMember is ignored: a member that isn't found leaves v as a default Value,
    // and that is what gets converted.
    static double Number(MovieRig& rig, ScriptEnvironment& env, MemberInterface* object, const char* name)
    {
        Value v;
        object->GetMember(&env, rig.Str(name), &v);
        return v.ToNumber(&env);
    }
    // Counts entries, not occurrences: each entry that contains the text adds 1, however often it
    // appears there.
    static size_t WarningsNamed(MovieRig& rig, const std::string& text)
    {
        size_t n = 0;
        for (const RecordingLog::Entry& e : rig.TheLog->Entries)
            n += e.Text.find(text) != std::string::npos;
        return n;
    }
};

TEST_F(BitmapDataTest, MissingArgumentOrNameGivesNull)
{
    MovieRig rig;
    ASSERT_TRUE(rig.Start(ImageMovie()));
    RootEnvironment env(rig.Root, rig.Level0(), 8);
    // Taken after the movie has started, so whatever start-up logged doesn't count against the
    // call.
    const size_t logged = rig.TheLog->Entries.size();
    EXPECT_EQ(LoadBitmap(rig, env, {}).GetKind(), ValueKind::Null);
    EXPECT_EQ(rig.TheLog->Entries.size(), logged);

    char expected[256];
    std::snprintf(expected, sizeof expected, NotFound, "nothing");
    EXPECT_EQ(LoadBitmap(rig, env, {Value(rig.Str("nothing"))}).GetKind(), ValueKind::Null);
    // Exactly one entry is wanted: an unknown name is reported once, while the call without
    // arguments above adds nothing to the log.
    EXPECT_EQ(WarningsNamed(rig, expected), 1u);
}

TEST_F(BitmapDataTest, LoadedImageAnswersItsSizeAndKeepsIt)
{
    MovieRig rig;
    ASSERT_TRUE(rig.Start(ImageMovie()));
    RootEnvironment env(rig.Root, rig.Level0(), 8);
    const Value made = LoadBitmap(rig, env, {Value(rig.Str("pic"))});
    ASSERT_EQ(made.GetKind(), ValueKind::Object);
    // A borrowed pointer: made holds the object and has to stay in scope while bitmap is used.
    Object* bitmap = made.GetObjectPtr();
    ASSERT_EQ(bitmap->GetObjectType(), ObjectType_BitmapData);
    // The bitmap refers to the definition of the movie whose export supplied the image.
    EXPECT_EQ(static_cast<BitmapDataObject*>(bitmap)->GetMovieDef(), rig.Def.GetPtr());
    EXPECT_EQ(Number(rig, env, bitmap, "width"), 64);
    EXPECT_EQ(Number(rig, env, bitmap, "height"), 32);

    Value rect;
    ASSERT_TRUE(bitmap->GetMember(&env, rig.Str("rectangle"), &rect));
    ASSERT_NE(rect.ToObject(&env), nullptr);
    EXPECT_EQ(rect.ToObject(&env)->GetObjectType(), ObjectType_Rectangle);
    const char* names[4] = {"x", "y", "width", "height"};
    const double expected[4] = {0, 0, 64, 32};
    for (unsigned i = 0; i < 4; ++i)
        EXPECT_EQ(Number(rig, env, rect.ToObject(&env), names[i]), expected[i]) << names[i];

    // The size and the rectangle are ReadOnly.
    bitmap->SetMember(&env, rig.Str("width"), Value(5.0), 0);
    bitmap->SetMember(&env, rig.Str("rectangle"), Value(5.0), 0);
    EXPECT_EQ(Number(rig, env, bitmap, "width"), 64);
    Value after;
    bitmap->GetMember(&env, rig.Str("rectangle"), &after);
    // Compares addresses, not contents: the second read must give the very object the first one
    // gave, so neither the write of 5 nor the read itself may put another in its place.
    EXPECT_EQ(after.ToObject(&env), rect.ToObject(&env));
}

TEST_F(BitmapDataTest, ProtocolNameGoesToTheImageCreator)
{
    // Stands in for the host's image loading. It notes each url and answers with a 3 x 2 image, a
    // size that can't be confused with the movie's own 64 x 32 export.
    class RecordingImages final : public ImageCreator
    {
    public:
        Render::Image* LoadProtocolImage(const ImageCreateInfo& info, const String& url) override
        {
            Asked.push_back(url.ToCStr());
            return Render::RawImage::Create(Render::Image_R8G8B8A8, 1, {3, 2}, 0, info.pHeap);
        }
        std::vector<std::string> Asked;
    };
    MovieRig rig;
    ASSERT_TRUE(rig.Start(ImageMovie()));
    Ptr<RecordingImages> images;
    // The local Ptr keeps the recorder alive to the end of the test, where Asked is still read.
    images.Adopt(new RecordingImages());
    rig.Movie->SetState(State_ImageCreator, images.GetPtr());
    RootEnvironment env(rig.Root, rig.Level0(), 8);
    const Value made = LoadBitmap(rig, env, {Value(rig.Str("img://x"))});
    EXPECT_EQ(images->Asked, std::vector<std::string>{"img://x"});
    ASSERT_EQ(made.GetKind(), ValueKind::Object);
    EXPECT_EQ(Number(rig, env, made.GetObjectPtr(), "width"), 3);
    EXPECT_EQ(Number(rig, env, made.GetObjectPtr(), "height"), 2);
}

TEST_F(BitmapDataTest, InstanceWithoutImageAnswersItsPlaceholders)
{
    MovieRig rig;
    ASSERT_TRUE(rig.Start(ImageMovie()));
    RootEnvironment env(rig.Root, rig.Level0(), 8);
    // Constructs the object directly, with no arguments, so no image is ever attached to it.
    Object* made =
        env.CreateObjectByName(rig.Root->GetGlobals()->GetGlobalObject(), rig.Str("BitmapData"), 0, -1);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetObjectType(), ObjectType_BitmapData);
    Value width;
    made->GetMember(&env, rig.Str("width"), &width);
    // Only the kind is checked: without an image, width must not pass for a number, not even 0.
    EXPECT_NE(width.GetKind(), ValueKind::Number);
    EXPECT_FALSE(made->HasMember(env.GetNameContext(), rig.Str("rectangle"), false));
    // Gives back the reference that came with the created object, since no Value or Ptr holds it
    // here.
    made->Release();
}

TEST_F(BitmapDataTest, CorpusExportLoads)
{
    const std::filesystem::path file = std::filesystem::path(LS_CONFORMANCE_DIR) / "swf-corpus" / "avm1" /
                                       "bitmap_data_colortransform" / "test.swf";
    std::ifstream in(file, std::ios::binary);
    ASSERT_TRUE(in) << "corpus file missing";
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    MovieRig rig;
    ASSERT_TRUE(rig.Start(bytes));
    DisplayObject* level0 = rig.Level0();
    // The version comes from the loaded movie, not the fixed 8 of the other tests, because this
    // file brings its own.
    RootEnvironment env(rig.Root, level0, uint8_t(level0->GetVersion()));
    const Value made = LoadBitmap(rig, env, {Value(rig.Str("TestBitmapData"))});
    ASSERT_EQ(made.GetKind(), ValueKind::Object);
    EXPECT_EQ(Number(rig, env, made.GetObjectPtr(), "width"), 256);
    EXPECT_EQ(Number(rig, env, made.GetObjectPtr(), "height"), 8);
}

} // namespace
} // namespace LsTest::AS2
