#pragma once
// The RegExp class over the PCRE 8 library: an instance keeps its source text, its flags, the
// compiled pattern, where the last match lay and the script-visible lastIndex. All positions here
// are byte offsets into the UTF-8 text of the subject, never character counts.
//
// Searching is hardened against what scripts control: a start offset inside a multi-byte
// character moves on to the next character start; the no-check option is passed only for
// subjects known to be valid UTF-8 (anything else is checked by the library, and a malformed
// subject is a failed search); every search carries a recursion limit that fits the stack left
// to the calling thread, so a pathological pattern fails instead of overflowing it.
//
// Threading: the movie's script thread; a compiled pattern is used only by its instance.
// Errors: a pattern that does not compile is not reported (it never matches); TypeError 1100 for
// flags given with a RegExp; conversions leave their exception pending; MemoryError 1000 when a
// result cannot be built.
#include "fx/as3/classes/ClassRegistration.h"
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/TypeInfo.h"
#include "kernel/String.h"

#include <cstddef>
#include <cstdint>

struct real_pcre;  // the library's compiled pattern
struct pcre_extra; // its study data

namespace Lodestone::Fx::AS3
{

namespace instance
{

class RegExp final : public Instance
{
public:
    // The output vector's length: 33 offset pairs, the library's work space included.
    static constexpr int VectorSize = 99;
    // PCRE's UTF-8 mode, always on; the flag bits are PCRE's compile options.
    static constexpr int32_t Option_UTF8 = 0x800;
    enum : int32_t
    {
        Option_IgnoreCase = 1,
        Option_Multiline = 2,
        Option_DotAll = 4,
        Option_Extended = 8,
    };

    explicit RegExp(InstanceTraits& traits) : Instance(traits) {}
    ~RegExp() override;

    // (pattern, flags) or (RegExp); nothing compiled without a pattern.
    void AS3Constructor(unsigned argc, const Value* argv) override;

    // A match Array (groups, "index", "input", named groups) or null into result; false with an
    // exception pending when the Array could not be built.
    [[nodiscard]] bool Exec(const ASString& subject, Value& result);
    // exec's search without the Array.
    bool Test(const ASString& subject);

    // exec's search over a window of a longer text: bytes hold the text from byte base on, and
    // every offset the record keeps (lastIndex, matchStart) counts from the text's start. Starts
    // at lastIndex (global) or 0, sets matchStart and matchLength, moves a global lastIndex past
    // the match. Answers the library's result: >= 0 for a match (0: the vector was too small),
    // negative for none; ovector then holds window offsets.
    int Search(const char* bytes, size_t size, bool validUTF8, int32_t base, int* ovector);
    // The whole match and the groups of a Search result rc, unset trailing groups included.
    int GroupCount(int rc) const;

    ASString GetSource() const;
    // "g", "i", "m", "s", "x" for the flags set, in that order.
    ASString GetFlagsText() const;
    // "/source/flags".
    ASString ToString() const;

    bool IsGlobal() const { return global; }
    void SetGlobal(bool on) { global = on; }
    int32_t GetLastIndex() const { return lastIndex; }
    void SetLastIndex(int32_t value) { lastIndex = value; }
    int32_t GetMatchStart() const { return matchStart; }
    int32_t GetMatchLength() const { return matchLength; }
    int32_t GetOptions() const { return options; }
    bool IsCompiled() const { return compiled != nullptr; }
    // The most bytes a lookbehind of the pattern reaches back (characters of up to four bytes).
    int32_t GetLookbehindBytes() const;

private:
    void Compile(const char* pattern, size_t size, const ASString& flags);

    real_pcre* compiled = nullptr;
    // The start-of-match bitmap and least length of the compiled pattern, when the library found
    // them; the recursion limit of each search is written into it.
    pcre_extra* studied = nullptr;
    // A source simple enough to be searched over valid UTF-8 without the matcher: an optional
    // class of ASCII characters, once or repeated with +, then characters that match themselves.
    struct SimplePattern
    {
        bool on = false;
        bool hasClass = false;
        bool run = false;
        uint64_t set[2] = {}; // the class's characters by code
        size_t literalAt = 0; // where the plain characters start in the source
    };
    static bool ParseSimple(const char* pattern, size_t size, int32_t options, SimplePattern& out);
    int SearchSimple(const char* bytes, size_t size, size_t offset, int* ovector) const;

    SimplePattern simple;
    int32_t matchStart = -1;
    int32_t matchLength = 0;
    String source;
    bool global = false;
    int32_t lastIndex = 0;
    int32_t options = Option_UTF8;
    bool namedGroups = false;
};

} // namespace instance

namespace Classes
{

// The RegExp of a value, or null.
instance::RegExp* AsRegExp(const Value& v);

// Whether a string's text is valid UTF-8 for the matcher (no surrogates, no overlong forms):
// decided once per string node and kept in its flags.
bool IsValidUTF8(ASStringNode& node);
bool IsValidUTF8(const char* bytes, size_t size);

// The first byte at or after offset that starts a character (size at the end).
size_t NextCharStart(const char* bytes, size_t size, size_t offset);

extern const TypeInfo RegExpType;
extern const ClassInfo RegExpInfo;

// For the registry, null-terminated.
extern const ClassInfo* const RegExpClassTable[];

} // namespace Classes

namespace class_
{

// Called as a function, RegExp gives the text form of the expression it would construct.
class RegExp final : public Classes::NativeClass
{
public:
    explicit RegExp(ClassTraits& traits);
    void Call(const Value& self, Value& result, unsigned argc, const Value* argv) override;
    void MakePrototype(Value& result) override;
    void InitPrototype(Object& prototype) override;
};

} // namespace class_

} // namespace Lodestone::Fx::AS3
