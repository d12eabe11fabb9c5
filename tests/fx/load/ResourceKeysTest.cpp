/*
 * Checks how keys built by the provider font, sound file and plain file factories compare and
 * hash. The first two tests build a base key, recompute its hash from its parts, and then compare
 * it with keys that differ in one part. Object addresses are part of both identity and hash, so
 * the tests keep providers and sounds alive in Ptr locals. The last test sets keys of different
 * kinds against each other.
 */
#include "fx/load/ResourceKeys.h"

#include "tests/fx/load/FontSourceFakes.h"
#include "tests/kernel/KernelFixture.h"

#include <gtest/gtest.h>

using namespace Lodestone;
using namespace Lodestone::Fx;

namespace
{

using ResourceKeysTest = LsTest::KernelFixture;

// The sound a key stands for; only its address matters to the key.
struct FakeSound : RefCountImpl
{
};

// The address as a 64-bit number, the form in which it enters the hash formulas below.
uint64_t Bits(const void* p)
{
    return uint64_t(reinterpret_cast<uintptr_t>(p));
}

TEST_F(ResourceKeysTest, ProviderFontKeysCompareProviderLowerCaseNameAndStyle)
{
    Ptr<LsTest::FakeFontProvider> p1, p2;
    p1.Adopt(new LsTest::FakeFontProvider());
    p2.Adopt(new LsTest::FakeFontProvider());
    auto key = [](FontProvider* p, const char* name, uint32_t flags)
    { return ProviderFontKeyInterface::CreateKey(p, name, flags); };
    const ResourceKey base = key(p1.GetPtr(), "Arial", 0x2);
    const auto* data = static_cast<const ProviderFontKey*>(base.GetKeyData());
    // The name is stored lower-cased, which is why "Arial" and "ARIAL" end up as equal keys with
    // equal hashes.
    EXPECT_STREQ(data->Name.ToCStr(), "arial");
    EXPECT_EQ(data->Style, 0x2u);
    EXPECT_EQ(base.GetKeyType(), 0u);
    EXPECT_EQ(base.GetFileURL(), nullptr);
    const uint64_t p = Bits(p1.GetPtr());
    // The hash runs over the lower-cased text, 5 being the length of "arial" without its
    // terminator. The provider's address goes in twice, once shifted right by 7.
    EXPECT_EQ(base.GetHashCode(), 0x2 ^ (p >> 7) ^ p ^ String::BernsteinHash("arial", 5));

    const struct
    {
        ResourceKey Other;
        bool Equal;
    } cases[] = {
        {key(p1.GetPtr(), "ARIAL", 0x2), true},
        {key(p1.GetPtr(), "Arial", 0x2 | 0x10 | 0x100), true}, // only bold and italic are kept
        {key(p1.GetPtr(), "Arial", 0x3), false},
        {key(p1.GetPtr(), "Arial ", 0x2), false},
        {key(p2.GetPtr(), "Arial", 0x2), false},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(base == cases[i].Other, cases[i].Equal);
        // Equal keys must hash alike, or a hash table would miss them. Unequal keys may collide,
        // so their hashes are not compared.
        if (cases[i].Equal)
        {
            EXPECT_EQ(base.GetHashCode(), cases[i].Other.GetHashCode());
        }
    }
}

TEST_F(ResourceKeysTest, SoundFileKeysCompareSoundAndURLButHashTheValueToo)
{
    Ptr<FakeSound> s1, s2;
    s1.Adopt(new FakeSound());
    s2.Adopt(new FakeSound());
    auto key = [](RefCountImpl* sound, const char* url, uint64_t value)
    {
        // The local reference to the descriptor ends with this lambda, so the key itself has to
        // keep it for GetFileURL and later comparisons.
        Ptr<SoundFileDescriptor> d;
        d.Adopt(new SoundFileDescriptor(String(url), value));
        return SoundFileKeyInterface::CreateKey(sound, d.GetPtr());
    };
    const ResourceKey base = key(s1.GetPtr(), "snd/a.mp3", 7);
    EXPECT_EQ(base.GetKeyType(), 2u);
    EXPECT_STREQ(base.GetFileURL(), "snd/a.mp3");
    const uint64_t s = Bits(s1.GetPtr());
    // The value 7 is xored into the URL's hash, 9 being the length of "snd/a.mp3". The URL keeps
    // its case here, unlike a font name.
    EXPECT_EQ(base.GetHashCode(), (String::BernsteinHash("snd/a.mp3", 9) ^ 7) ^ (s >> 7) ^ s);

    EXPECT_TRUE(base == key(s1.GetPtr(), "snd/a.mp3", 7));
    // Kept as it is: the value is hashed but not compared, so these are equal with different hashes.
    const ResourceKey otherValue = key(s1.GetPtr(), "snd/a.mp3", 8);
    EXPECT_TRUE(base == otherValue);
    EXPECT_NE(base.GetHashCode(), otherValue.GetHashCode());
    EXPECT_FALSE(base == key(s2.GetPtr(), "snd/a.mp3", 7)); // same URL, another sound
    EXPECT_FALSE(base == key(s1.GetPtr(), "snd/A.mp3", 7));
    EXPECT_FALSE(base == key(s1.GetPtr(), "snd/a.mp", 7));
}

TEST_F(ResourceKeysTest, KeysOfDifferentKindsNeverMatch)
{
    Ptr<LsTest::FakeFontProvider> provider;
    provider.Adopt(new LsTest::FakeFontProvider());
    Ptr<SoundFileDescriptor> d;
    // All three keys carry the text "arial", so matching text alone must not make two kinds equal.
    d.Adopt(new SoundFileDescriptor(String("arial"), 0));
    const ResourceKey font = ProviderFontKeyInterface::CreateKey(provider.GetPtr(), "arial", 0);
    const ResourceKey sound = SoundFileKeyInterface::CreateKey(nullptr, d.GetPtr());
    const ResourceKey file = ResourceKey::CreateFileKey(String("arial"), 0, nullptr, nullptr);
    // Font and sound are compared in both orders, since the result must not depend on which key
    // stands on the left.
    EXPECT_FALSE(font == sound);
    EXPECT_FALSE(sound == font);
    EXPECT_FALSE(font == file);
    EXPECT_FALSE(sound == file);
    EXPECT_FALSE(file == sound);
    EXPECT_FALSE(font == ResourceKey());

    // Copies share the data; the last one gives it back.
    ResourceKey copy = font;
    EXPECT_EQ(copy.GetKeyData(), font.GetKeyData());
    EXPECT_TRUE(copy == font);
}

} // namespace
