#pragma once
// The style table of rich text and its CSS reader.
//
// A style (a character and a paragraph format, nothing present at first) is kept per selector: a
// tag name (kind 0, a pseudo-class such as "a:link" included) or a class name (kind 1, written
// after '.'). Names compare byte for byte, so "P" and "p" are different selectors. The reader
// accepts rules of comma-separated selectors, each an identifier optionally followed directly by
// ':' and another identifier, then a block of "name: value" declarations separated by ';'.
// Anything else is a syntax error: reading stops with false and keeps what it applied before.
// Reading adds to the table; a rule naming a selector already present resets that style first.
//
// Threading: the movie's thread. A lookup fills the key member, so lookups are not concurrent.
// Heaps: styles and the table live in the heap that holds the style sheet.
#include "fx/text/TextFormat.h"
#include "kernel/Array.h"
#include "kernel/Hash.h"
#include "kernel/RefCount.h"
#include "kernel/String.h"
#include "kernel/StringBuffer.h"

#include <cstddef>
#include <cstdint>

namespace Lodestone::Render::Text
{

enum CSSTokenKind : uint8_t
{
    CSSToken_Identifier = 0,
    CSSToken_String = 1,     // quotes included
    CSSToken_WhiteSpace = 2, // white space and comments
    CSSToken_Number = 3,
    CSSToken_Hash = 4,
    CSSToken_Comma = 5,
    CSSToken_BlockStart = 6,
    CSSToken_BlockEnd = 7,
    CSSToken_Semicolon = 8,
    CSSToken_Colon = 9,
    CSSToken_End = 10, // also a '/' that starts no comment: the rest is ignored
    CSSToken_Other = 11,
};

struct CSSToken
{
    uint8_t Kind = CSSToken_End;
    const char16_t* pText = nullptr;
    size_t Length = 0; // UTF-16 units
};

class CSSTokenizer
{
public:
    CSSTokenizer(const char16_t* text, size_t length) : pPos(text), pEnd(text + length) {}
    // After the end token, the end token again.
    CSSToken GetNextToken();

private:
    const char16_t* pPos;
    const char16_t* pEnd;
    bool Ended = false;
};

class CSSParseHandler
{
public:
    virtual ~CSSParseHandler() {}
    virtual void OnSelector(const CSSToken& selector) = 0;
    virtual void OnRuleEnd() = 0;
    virtual void OnProperty(const CSSToken& name, const CSSToken* values, size_t count) = 0;
};

class CSSParser
{
public:
    // True when the text was read to its end, false at a syntax error.
    static bool Parse(const char16_t* text, size_t length, CSSParseHandler& handler);
};

class TextStyleSheet : public RefCountBaseNTS<TextStyleSheet, Stat_Render_Text>
{
public:
    enum SelectorKind : int32_t
    {
        Selector_Tag = 0,
        Selector_Class = 1,
    };

    TextStyleSheet() = default;
    ~TextStyleSheet() override;

    // Null when absent; length -1: up to the NUL.
    virtual const Style* GetStyle(int32_t kind, const char16_t* name, intptr_t length = -1);
    virtual const Style* GetStyle(int32_t kind, const char* name, intptr_t length = -1);
    virtual const Style* GetStyle(int32_t kind, const String& name);

    bool ParseCSS(const char* utf8, size_t size);
    bool ParseCSS(const char16_t* text, size_t length);
    void ClearStyles();
    void ClearStyle(int32_t kind, const String& name);
    void ClearStyle(int32_t kind, const char* name, intptr_t length = -1);

    uint64_t GetStyleCount() const { return Styles.GetSize(); }
    // The style of a selector, made (empty) when absent, else reset; null when the heap refuses.
    Style* ResetStyle(int32_t kind, const String& name);
    // Every selector and its style in the table's order: visit(const Key&, const Style&).
    template <class F>
    void ForEachStyle(F&& visit) const
    {
        for (const auto& node : Styles)
            visit(node.First, *node.Second);
    }
    // Every style as "kind name: fields" lines, sorted.
    void Dump(StringBuffer& out) const;

    struct Key
    {
        int32_t Kind = 0;
        String Name; // UTF-8
        bool operator==(const Key& other) const { return Kind == other.Kind && Name == other.Name; }
    };
    struct KeyHash
    {
        uint64_t operator()(const Key& key) const
        {
            return String::BernsteinHash(key.Name.ToCStr(), key.Name.GetSize(), 5381) + uint64_t(key.Kind);
        }
    };

private:
    Style* Find(int32_t kind, const String& name);

    Hash<Key, Style*, KeyHash, ArrayHeapLocal> Styles;
    Key LookupKey;
};

} // namespace Lodestone::Render::Text
