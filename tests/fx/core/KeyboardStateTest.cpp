// Keyboard states: key bits, lock toggles, the modifier byte, the listener, the characters of keys
// the host gave none for and the codes button key conditions compare with.
#include "fx/core/DisplayObject.h"
#include "fx/core/MovieRecords.h"
#include "tests/kernel/KernelFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace Lodestone;
using namespace Lodestone::Fx;

namespace
{

class KeyboardStateTest : public LsTest::KernelFixture
{
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        Keys.Adopt(new KeyboardState);
    }
    void TearDown() override
    {
        Keys.Clear();
        KernelFixture::TearDown();
    }
    Ptr<KeyboardState> Keys;
};

class RecordingListener final : public KeyListener
{
public:
    void OnKeyDown(InteractiveObject*, const EventRecord& key, uint32_t handled) override
    {
        Calls += "down " + std::to_string(key.KeyCode) + "/" + std::to_string(handled) + ";";
    }
    void OnKeyUp(InteractiveObject*, const EventRecord& key, uint32_t handled) override
    {
        Calls += "up " + std::to_string(key.KeyCode) + "/" + std::to_string(handled) + ";";
    }
    std::string Calls;
};

uint8_t Ascii(uint32_t code, uint8_t modifiers)
{
    EventRecord key;
    key.KeyCode = code;
    key.Modifiers = modifiers;
    return KeyboardState::GetAsciiCode(key);
}

} // namespace

TEST_F(KeyboardStateTest, TracksCodesUpTo228AndOnlyTheThreeLocksToggle)
{
    Keys->SetKeyDown(228, 0, 0);
    Keys->SetKeyDown(229, 0, 0); // past the 229 tracked codes
    Keys->SetKeyDown(5000, 0, 0);
    EXPECT_TRUE(Keys->IsKeyDown(228));
    EXPECT_FALSE(Keys->IsKeyDown(229));
    EXPECT_FALSE(Keys->IsKeyDown(5000));
    Keys->SetKeyUp(228, 0, 0);
    EXPECT_FALSE(Keys->IsKeyDown(228));

    for (uint32_t code : {20u, 144u, 145u})
    {
        Keys->SetKeyToggled(code, true);
        EXPECT_TRUE(Keys->IsKeyToggled(code)) << code;
    }
    Keys->SetKeyToggled(65, true);
    EXPECT_FALSE(Keys->IsKeyToggled(65));

    // Control held and Num Lock on; Caps and Scroll Lock switched back off.
    Keys->SetKeyToggled(20, false);
    Keys->SetKeyToggled(145, false);
    Keys->SetKeyDown(17, 0, 0);
    uint8_t modifiers = 0xFF;
    Keys->GetKeyModifiers(&modifiers);
    EXPECT_EQ(modifiers, 0x12);

    Keys->SetToggles(0x08 | 0x20);
    Keys->SetKeyDown(16, 0, 0);
    Keys->SetKeyDown(18, 0, 0);
    Keys->GetKeyModifiers(&modifiers);
    EXPECT_EQ(modifiers, 0x01 | 0x02 | 0x04 | 0x08 | 0x20);
}

TEST_F(KeyboardStateTest, ListenerHearsPressesAndReleasesAndResetKeepsIndexAndListener)
{
    RecordingListener listener;
    Keys->NotifyListener(nullptr, EventRecord{0x40, 0, 65}, 0); // no listener yet
    Keys->SetKeyboardIndex(3);
    Keys->SetKeyboardListener(&listener);
    Keys->NotifyListener(nullptr, EventRecord{0x40, 0, 65}, 2);
    Keys->NotifyListener(nullptr, EventRecord{0x80, 0, 65}, 0);
    Keys->NotifyListener(nullptr, EventRecord{0x10, 0, 65}, 0);
    EXPECT_EQ(listener.Calls, "down 65/2;up 65/0;");

    Keys->SetKeyDown(65, 0, 0);
    Keys->SetToggles(0x38);
    Keys->Reset();
    EXPECT_FALSE(Keys->IsKeyDown(65));
    for (uint32_t code : {20u, 144u, 145u})
        EXPECT_FALSE(Keys->IsKeyToggled(code));
    EXPECT_EQ(Keys->GetKeyboardIndex(), 3);
    EXPECT_EQ(Keys->GetKeyboardListener(), &listener);
}

// Every code of both tables: plain, with Shift, with Caps Lock, and with both (Shift XOR Caps Lock).
TEST(KeyboardAscii, EachRowPlainShiftedAndCaps)
{
    struct Row
    {
        uint32_t First;
        const char* Plain; // one character per code from First; '#' is no character ...
        const char* Shifted;
    };
    const Row rows[] = {
        {32, "################", "################"}, // 32-47
        {48, "0123456789", ")!@#$%^&*("},
        {58, "#######", "#######"},
        {65, "abcdefghijklmnopqrstuvwxyz", "ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
        {91, "#####", "#####"},
        {96, "0123456789*+#-./", "0123456789*+#-./"}, // keypad, the same in both rows
        {186, ";=,-./`", ":+<_>?~"},
        {193, "##########################", "##########################"},
        {219, "[\\]'", "{|}\""},
    };
    auto expected = [](const char* text, size_t i, uint32_t code) -> uint8_t
    {
        // ... except for Shift+3, the one key that gives '#'.
        if (text[i] == '#' && code != 51) return 0;
        return uint8_t(text[i]);
    };
    unsigned checked = 0;
    for (const Row& row : rows)
        for (size_t i = 0; i < std::strlen(row.Plain); ++i)
        {
            const uint32_t code = row.First + uint32_t(i);
            SCOPED_TRACE(code);
            EXPECT_EQ(Ascii(code, 0), expected(row.Plain, i, code));
            EXPECT_EQ(Ascii(code, 0x01), expected(row.Shifted, i, code));
            EXPECT_EQ(Ascii(code, 0x08), expected(row.Shifted, i, code));
            EXPECT_EQ(Ascii(code, 0x09), expected(row.Plain, i, code));
            ++checked;
        }
    EXPECT_EQ(checked, (111u - 32 + 1) + (222u - 186 + 1));

    // Outside both tables, and the edges the hosts meet most.
    for (uint32_t code : {0u, 13u, 31u, 112u, 185u, 223u, 228u, 0xFFFFFFFFu})
        EXPECT_EQ(Ascii(code, 0x01), 0) << code;
    EXPECT_EQ(Ascii(65, 0x09), 'a'); // Caps Lock with Shift
    EXPECT_EQ(Ascii(49, 0x08), '!'); // Caps Lock shifts digits
    EXPECT_EQ(Ascii(96, 0x01), '0');
    EXPECT_EQ(Ascii(32, 0), 0);
}

TEST(ButtonKeyCode, NavigationKeysHaveCodesOthersTheirPrintableCharacter)
{
    struct Case
    {
        uint32_t KeyCode;
        uint8_t Ascii;
        uint8_t Expected;
    };
    const Case cases[] = {
        {37, 0, 1},  {39, 0, 2},    {36, 0, 3},    {35, 0, 4},    {45, 0, 5},    {46, 0, 6},
        {8, 0, 8},   {13, 13, 13},  {38, 0, 14},   {40, 0, 15},   {33, 0, 16},   {34, 0, 17},
        {9, 9, 18},  {27, 27, 19},  {65, 'a', 97}, {65, 'A', 65}, {112, 0, 0},   {32, ' ', 32},
        {49, 31, 0}, // below the printable range
        {37, 'x', 1}, // the key's own code wins over a character
        {EventId::NoKey, '~', '~'},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.KeyCode);
        EventId e;
        e.KeyCode = c.KeyCode;
        e.AsciiCode = c.Ascii;
        EXPECT_EQ(e.ToButtonKeyCode(), c.Expected);
    }
}
