#include "fx/as3/runner/InputScript.h"

#include "kernel/UTF8Util.h"

#include <json/json.h>

#include <array>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

namespace Lodestone::Fx::AS3
{

namespace
{

struct NamedKey
{
    const char* Name;
    uint32_t Code;
    uint8_t Ascii;
    bool RightHand;
};
// Key names of input files and the codes scripts see.
constexpr std::array<NamedKey, 37> NamedKeys = {{
    {"Backspace", 8, 8, false},     {"Tab", 9, 9, false},
    {"Enter", 13, 13, false},       {"LeftShift", 16, 0, false},
    {"RightShift", 16, 0, true},    {"LeftControl", 17, 0, false},
    {"RightControl", 17, 0, true},  {"LeftAlt", 18, 0, false},
    {"RightAlt", 18, 0, true},      {"CapsLock", 20, 0, false},
    {"Escape", 27, 27, false},      {"Space", 32, 32, false},
    {"PageUp", 33, 0, false},       {"PageDown", 34, 0, false},
    {"End", 35, 0, false},          {"Home", 36, 0, false},
    {"ArrowLeft", 37, 0, false},    {"ArrowUp", 38, 0, false},
    {"ArrowRight", 39, 0, false},   {"ArrowDown", 40, 0, false},
    {"Insert", 45, 0, false},       {"Delete", 46, 127, false},
    {"NumLock", 144, 0, false},     {"ScrollLock", 145, 0, false},
    {"NumpadPageUp", 33, 0, false}, {"NumpadPageDown", 34, 0, false},
    {"NumpadEnd", 35, 0, false},    {"NumpadHome", 36, 0, false},
    {"NumpadLeft", 37, 0, false},   {"NumpadUp", 38, 0, false},
    {"NumpadRight", 39, 0, false},  {"NumpadDown", 40, 0, false},
    {"NumpadInsert", 45, 0, false}, {"NumpadDelete", 46, 127, false},
    {"NumpadEnter", 13, 13, false}, {"F1", 112, 0, false},
    {"F2", 113, 0, false},
}};

constexpr std::array<const char*, 5> CursorNames = {"Arrow", "Hand", "IBeam", "Button", "Auto"};

struct TextControlKey
{
    const char* Code;
    const char* Key; // a name of NamedKeys, or null for Letter
    char Letter;
    uint8_t Held; // modifiers the command is typed with
};
// Editing commands and the keys a user types them with.
constexpr std::array<TextControlKey, 14> TextControlKeys = {{
    {"Backspace", "Backspace", 0, 0},
    {"Delete", "Delete", 0, 0},
    {"MoveLeft", "ArrowLeft", 0, 0},
    {"MoveRight", "ArrowRight", 0, 0},
    {"MoveLeftDocument", "Home", 0, HostEvent::Mod_Control},
    {"MoveRightDocument", "End", 0, HostEvent::Mod_Control},
    {"SelectLeft", "ArrowLeft", 0, HostEvent::Mod_Shift},
    {"SelectRight", "ArrowRight", 0, HostEvent::Mod_Shift},
    {"SelectLeftDocument", "Home", 0, HostEvent::Mod_Shift | HostEvent::Mod_Control},
    {"SelectRightDocument", "End", 0, HostEvent::Mod_Shift | HostEvent::Mod_Control},
    {"SelectAll", nullptr, 'a', HostEvent::Mod_Control},
    {"Copy", nullptr, 'c', HostEvent::Mod_Control},
    {"Cut", nullptr, 'x', HostEvent::Mod_Control},
    {"Paste", nullptr, 'v', HostEvent::Mod_Control},
}};

const NamedKey* FindNamedKey(const std::string& name)
{
    for (const NamedKey& n : NamedKeys)
        if (name == n.Name) return &n;
    return nullptr;
}

HostEvent KeyEvent(bool down, uint32_t code, uint8_t ascii, uint8_t modifiers)
{
    HostEvent e;
    e.Type = down ? HostEvent::KeyDown : HostEvent::KeyUp;
    e.Modifiers = modifiers;
    e.Key = HostEvent::KeyFields{code, ascii, 0, 0};
    return e;
}

// The key presses of a text command: the modifier keys it needs that are not held go down first
// and up last, as a user's fingers would, so the editor sees the same keys as from a keyboard.
void TypeTextControl(const TextControlKey& command, uint8_t held, std::vector<HostEvent>& out)
{
    uint32_t code = 0;
    uint8_t ascii = 0;
    if (command.Key)
    {
        const NamedKey* key = FindNamedKey(command.Key);
        code = key->Code;
        ascii = key->Ascii;
    }
    else
    {
        code = uint32_t(command.Letter - 'a' + 'A');
        ascii = uint8_t(command.Letter);
    }
    const uint8_t missing = uint8_t(command.Held & ~held);
    uint8_t mods = held;
    constexpr struct
    {
        uint8_t Bit;
        uint32_t Code;
    } modifierKeys[] = {{HostEvent::Mod_Control, 17}, {HostEvent::Mod_Shift, 16}};
    for (const auto& m : modifierKeys)
        if (missing & m.Bit)
        {
            mods = uint8_t(mods | m.Bit);
            out.push_back(KeyEvent(true, m.Code, 0, mods));
        }
    out.push_back(KeyEvent(true, code, ascii, mods));
    out.push_back(KeyEvent(false, code, ascii, mods));
    for (auto m = std::rbegin(modifierKeys); m != std::rend(modifierKeys); ++m)
        if (missing & m->Bit)
        {
            mods = uint8_t(mods & ~m->Bit);
            out.push_back(KeyEvent(false, m->Code, 0, mods));
        }
}

// UTF-8 text as UTF-16, characters past U+FFFF as surrogate pairs.
std::u16string Utf16(const std::string& text)
{
    std::u16string out;
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end)
    {
        const uint32_t c = UTF8Util::DecodeNextChar(&p, end);
        if (c >= 0x10000 && c <= 0x10FFFF)
        {
            out.push_back(char16_t(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back(char16_t(0xDC00 + ((c - 0x10000) & 0x3FF)));
        }
        else
            out.push_back(c > 0xFFFF ? u'\uFFFD' : char16_t(c));
    }
    return out;
}

bool ReadPosition(const Json::Value& entry, HostEvent& event, std::string& why)
{
    const Json::Value& pos = entry["pos"];
    if (!pos.isArray() || pos.size() != 2 || !pos[0].isNumeric() || !pos[1].isNumeric())
    {
        why = "\"pos\" must be [x, y]";
        return false;
    }
    event.Mouse.X = pos[0].asFloat();
    event.Mouse.Y = pos[1].asFloat();
    return true;
}

bool ReadButton(const Json::Value& entry, HostEvent& event, std::string& why)
{
    const std::string btn = entry.isMember("btn") && entry["btn"].isString() ? entry["btn"].asString() : "";
    if (btn == "Left")
        event.Mouse.Button = 0;
    else if (btn == "Right")
        event.Mouse.Button = 1;
    else if (btn == "Middle")
        event.Mouse.Button = 2;
    else
    {
        why = "\"btn\" must be Left, Right or Middle";
        return false;
    }
    return true;
}

// The key of a KeyDown or KeyUp entry; modifiers tracks the held shift, control and alt keys.
bool ReadKey(const Json::Value& key, bool down, uint8_t& modifiers, HostEvent& event, std::string& why)
{
    HostEvent::KeyFields& k = event.Key;
    k.KeyCode = 0;
    k.AsciiCode = 0;
    k.WcharCode = 0;
    k.KeyboardIndex = 0;
    if (key.isString())
    {
        const std::string name = key.asString();
        const NamedKey* found = FindNamedKey(name);
        if (!found)
        {
            why = "unknown key \"" + name + "\"";
            return false;
        }
        k.KeyCode = found->Code;
        k.AsciiCode = found->Ascii;
        const uint8_t held = found->Code == 16   ? HostEvent::Mod_Shift
                             : found->Code == 17 ? HostEvent::Mod_Control
                             : found->Code == 18 ? HostEvent::Mod_Alt
                                                 : 0;
        if (held) modifiers = down ? uint8_t(modifiers | held) : uint8_t(modifiers & ~held);
        event.Modifiers = uint8_t(modifiers | (found->RightHand ? HostEvent::Mod_ExtendedKey : 0));
        return true;
    }
    if (key.isObject() && key.size() == 1 && (key.isMember("Char") || key.isMember("Numpad")))
    {
        const bool numpad = key.isMember("Numpad");
        const Json::Value& c = numpad ? key["Numpad"] : key["Char"];
        if (!c.isString() || c.asString().size() != 1)
        {
            why = "a key character must be one character";
            return false;
        }
        const char ch = c.asString()[0];
        // The typed character comes as its own TextInput entry; a character here as well would
        // type it twice.
        k.AsciiCode = uint8_t(ch);
        if (numpad)
        {
            constexpr const char* Pad = "0123456789*+ -./";
            const char* at = std::strchr(Pad, ch);
            if (!at || ch == ' ')
            {
                why = "unknown numpad key";
                return false;
            }
            k.KeyCode = 96 + uint32_t(at - Pad);
        }
        else if (ch >= 'a' && ch <= 'z')
            k.KeyCode = uint32_t(ch - 'a' + 'A');
        else if ((ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9'))
            k.KeyCode = uint32_t(ch);
        event.Modifiers = modifiers;
        return true;
    }
    why = "\"key\" must be a key name or {\"Char\": c} or {\"Numpad\": c}";
    return false;
}

// The pointer as the entries so far left it: a wheel entry has no position of its own and turns at
// the pointer, so that it reaches the object under it.
struct Pointer
{
    float X = 0, Y = 0;
};

bool ReadEntry(const Json::Value& entry, uint8_t& modifiers, Pointer& pointer, InputEntry& out,
               std::string& why)
{
    if (!entry.isObject() || !entry["type"].isString())
    {
        why = "an entry must be an object with a \"type\"";
        return false;
    }
    const std::string type = entry["type"].asString();
    HostEvent& e = out.Event;
    out.What = InputEntry::Kind::Event;
    if (type == "MouseMove" || type == "MouseDown" || type == "MouseUp")
    {
        e.Type = type == "MouseMove"   ? HostEvent::MouseMove
                 : type == "MouseDown" ? HostEvent::MouseDown
                                       : HostEvent::MouseUp;
        e.Mouse = HostEvent::MouseFields{0, 0, 0, 0, 0};
        if (!ReadPosition(entry, e, why)) return false;
        pointer = {e.Mouse.X, e.Mouse.Y};
        if (type != "MouseMove" && !ReadButton(entry, e, why)) return false;
    }
    else if (type == "MouseWheel")
    {
        if (!entry["lines"].isNumeric())
        {
            why = "\"lines\" must be a number";
            return false;
        }
        e.Type = HostEvent::MouseWheel;
        e.Mouse = HostEvent::MouseFields{pointer.X, pointer.Y, entry["lines"].asFloat(), 0, 0};
    }
    else if (type == "KeyDown" || type == "KeyUp")
    {
        e.Type = type == "KeyDown" ? HostEvent::KeyDown : HostEvent::KeyUp;
        if (!ReadKey(entry["key"], type == "KeyDown", modifiers, e, why)) return false;
    }
    else if (type == "TextInput")
    {
        if (!entry["codepoint"].isString() || entry["codepoint"].asString().empty())
        {
            why = "\"codepoint\" must be a character";
            return false;
        }
        // The first UTF-8 character of the text.
        const std::string text = entry["codepoint"].asString();
        const auto* s = reinterpret_cast<const uint8_t*>(text.data());
        uint32_t c = s[0];
        const size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        if (n > text.size())
        {
            why = "\"codepoint\" is not UTF-8";
            return false;
        }
        c = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
        for (size_t i = 1; i < n; ++i)
            c = (c << 6) | (s[i] & 0x3F);
        e.Type = HostEvent::Char;
        e.Character = HostEvent::CharFields{c, 0};
    }
    else if (type == "FocusGained" || type == "FocusLost")
    {
        e.Type = type == "FocusGained" ? HostEvent::SetFocus : HostEvent::KillFocus;
        e.Focus = HostEvent::FocusFields{};
    }
    else if (type == "Wait")
        out.What = InputEntry::Kind::Wait;
    else if (type == "TextControl" || type == "SetClipboardText" || type == "ImePreedit")
    {
        const char* field = type == "TextControl" ? "code" : "text";
        if (!entry[field].isString())
        {
            why = std::string("\"") + field + "\" must be a string";
            return false;
        }
        const std::string value = entry[field].asString();
        out.What = InputEntry::Kind::Inert;
        if (type == "SetClipboardText")
        {
            out.What = InputEntry::Kind::Clipboard;
            out.Text = Utf16(value);
        }
        else if (type == "TextControl" && value == "Enter")
        {
            // A line break is typed as the character carriage return, as the host sends it.
            out.What = InputEntry::Kind::Event;
            e.Type = HostEvent::Char;
            e.Character = HostEvent::CharFields{13, 0};
        }
        else if (type == "TextControl")
        {
            for (const TextControlKey& command : TextControlKeys)
                if (value == command.Code)
                {
                    out.What = InputEntry::Kind::Keys;
                    TypeTextControl(command, modifiers, out.Keys);
                }
        }
    }
    else
    {
        why = "unknown entry type \"" + type + "\"";
        return false;
    }
    if (entry.isMember("assert_handled"))
    {
        const Json::Value& a = entry["assert_handled"];
        if (!a.isObject() || !a["value"].isBool() || !a["message"].isString())
        {
            why = "\"assert_handled\" must be {\"value\": bool, \"message\": text}";
            return false;
        }
        out.AssertHandled = true;
        out.ExpectHandled = a["value"].asBool();
        out.Message = a["message"].asString();
    }
    if (entry.isMember("assert_cursor"))
    {
        if (!entry["assert_cursor"].isString())
        {
            why = "\"assert_cursor\" must be a cursor name";
            return false;
        }
        out.AssertCursor = entry["assert_cursor"].asString();
    }
    return true;
}

} // namespace

const char* CursorName(uint32_t cursorType)
{
    return CursorNames[cursorType < CursorNames.size() ? cursorType : CursorNames.size() - 1];
}

bool ParseInputScript(const std::string& text, std::vector<InputEntry>& out, std::string& why)
{
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors))
    {
        why = "not JSON: " + errors;
        while (!why.empty() && (why.back() == '\n' || why.back() == ' '))
            why.pop_back();
        return false;
    }
    if (!root.isArray())
    {
        why = "the input must be an array of entries";
        return false;
    }
    out.clear();
    uint8_t modifiers = 0;
    Pointer pointer;
    for (Json::ArrayIndex i = 0; i < root.size(); ++i)
    {
        InputEntry entry;
        if (!ReadEntry(root[i], modifiers, pointer, entry, why))
        {
            why = "entry " + std::to_string(i) + ": " + why;
            return false;
        }
        out.push_back(entry);
    }
    return true;
}

bool ReadInputScript(const char* path, std::vector<InputEntry>& out, std::string& why)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
    {
        why = std::string("cannot open ") + path;
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    return ParseInputScript(text.str(), out, why);
}

} // namespace Lodestone::Fx::AS3
