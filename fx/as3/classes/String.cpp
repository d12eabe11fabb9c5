// The String class: coercion, call and construction, the members over UTF-8 texts, the pattern
// members through RegExp, and the descriptor.
#include "fx/as3/classes/String.h"

#include "fx/FloatToInt.h"
#include "fx/UTF8Range.h"
#include "fx/as3/classes/Array.h"
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/NativeSupport.h"
#include "fx/as3/classes/PrimitiveClasses.h"
#include "fx/as3/classes/RegExp.h"
#include "fx/as3/vm/Object.h"
#include "fx/as3/vm/Thunks.h"
#include "kernel/MemoryHeap.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

namespace Lodestone::Fx::AS3
{

namespace Classes
{

namespace
{

constexpr double Infinity = std::numeric_limits<double>::infinity();
constexpr int32_t NotFound = -1;

bool IsContinuation(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// A string's text with its character count. A text of one byte per character indexes bytes; in
// valid UTF-8 every character has one lead byte, so counting is a byte scan; anything else is
// decoded as the string's own routines decode it.
struct TextView
{
    explicit TextView(const ASString& s)
        : Bytes(s.ToCStr()), Size(s.GetSize()), Length(s.GetLength()),
          OneByte((s.GetNode()->HashAndFlags & ASStringNode::Flag_SingleByteText) != 0),
          Valid(OneByte || IsValidUTF8(*s.GetNode()))
    {
    }

    // The byte where character index starts; the size for an index at or past the end.
    size_t ByteOf(int64_t index) const
    {
        if (index <= 0) return 0;
        if (index >= int64_t(Length)) return Size;
        if (OneByte) return size_t(index);
        if (Valid)
        {
            int64_t n = -1;
            for (size_t i = 0; i < Size; ++i)
                if (!IsContinuation(Bytes[i]) && ++n == index) return i;
            return Size;
        }
        const char* p = Bytes;
        const char* end = Bytes + Size;
        for (int64_t i = 0; i < index && p < end; ++i)
            Fx::Detail::DecodeChar(&p, end);
        return size_t(p - Bytes);
    }

    // The characters in bytes [from, to).
    int32_t CharsIn(size_t from, size_t to) const
    {
        if (OneByte) return int32_t(to - from);
        int32_t n = 0;
        if (Valid)
        {
            for (size_t i = from; i < to; ++i)
                n += !IsContinuation(Bytes[i]);
            return n;
        }
        const char* p = Bytes + from;
        const char* stop = Bytes + to;
        while (p < stop)
        {
            Fx::Detail::DecodeChar(&p, stop);
            ++n;
        }
        return n;
    }

    std::string_view View() const { return {Bytes, Size}; }

    const char* Bytes;
    size_t Size;
    uint32_t Length;
    bool OneByte;
    bool Valid;
};

// Bytes [from, to) of text as a string; a piece of a one-byte text is marked as one.
ASString Piece(const StringManager& sm, const TextView& text, size_t from, size_t to)
{
    if (to <= from) return sm.CreateEmptyString();
    ASString s = sm.CreateStringN(text.Bytes + from, to - from);
    if (text.OneByte) s.GetNode()->HashAndFlags |= ASStringNode::Flag_SingleByteText;
    return s;
}

// The first occurrence of needle at or after from that starts a character; npos when none.
size_t FindBytes(const TextView& text, std::string_view needle, size_t from)
{
    const std::string_view hay = text.View();
    for (size_t at = hay.find(needle, from); at != std::string_view::npos; at = hay.find(needle, at + 1))
        if (text.OneByte || !IsContinuation(hay[at])) return at;
    return std::string_view::npos;
}

// The last such occurrence at or before from.
size_t FindLastBytes(const TextView& text, std::string_view needle, size_t from)
{
    const std::string_view hay = text.View();
    for (size_t at = hay.rfind(needle, from); at != std::string_view::npos; at = hay.rfind(needle, at - 1))
    {
        if (text.OneByte || !IsContinuation(hay[at])) return at;
        if (at == 0) break;
    }
    return std::string_view::npos;
}

// The String form of this: a String as it stands, anything else converted.
bool ThisText(const Value& self, ASString& out)
{
    if (self.IsString() && !self.IsNull())
    {
        out = self.AsString();
        return true;
    }
    return self.ToString(out);
}

// A new Array into result and its store; null with MemoryError 1000.
SparseArray* NewArray(VM& vm, Value& result)
{
    if (!vm.MakeArray(result))
    {
        if (!vm.IsException()) ThrowMemoryError(vm);
        return nullptr;
    }
    return vm.GetArrayStorage(*static_cast<Object*>(result.GetObject()));
}

bool Push(VM& vm, SparseArray& store, const Value& v)
{
    if (store.PushBack(v)) return true;
    ThrowMemoryError(vm);
    return false;
}

bool Push(VM& vm, SparseArray& store, const ASString& s)
{
    return Push(vm, store, Value::ConstructString(s));
}

// UTF-8 of one 16-bit unit: surrogates are encoded by themselves, 0 as a NUL byte.
size_t EncodeUnit(uint32_t unit, char* out)
{
    if (unit < 0x80)
    {
        out[0] = char(unit);
        return 1;
    }
    if (unit < 0x800)
    {
        out[0] = char(0xC0 | (unit >> 6));
        out[1] = char(0x80 | (unit & 0x3F));
        return 2;
    }
    out[0] = char(0xE0 | (unit >> 12));
    out[1] = char(0x80 | ((unit >> 6) & 0x3F));
    out[2] = char(0x80 | (unit & 0x3F));
    return 3;
}

// A start position of slice and substr: past the length is the length, a negative one counts back.
int64_t StartPosition(double d, uint32_t length)
{
    int64_t start = d > double(length) ? int64_t(length) : TruncateToInt32(d);
    if (start < 0) start += length;
    return start;
}

// The RegExp a pattern argument stands for: itself, or one built from its text. Null with an
// exception pending when the conversion raised, or when the expression could not be made.
instance::RegExp* PatternOf(VM& vm, const Value& pattern, SPtr<Object>& holder)
{
    if (instance::RegExp* re = AsRegExp(pattern)) return re;
    ASString text = vm.GetStringManager().CreateEmptyString();
    if (!pattern.ToString(text)) return nullptr;
    const Value arg = Value::ConstructString(text);
    if (!vm.ConstructBuiltinObject(holder, vm.GetStringManager().CreateConstString("RegExp"), 1, &arg))
    {
        ThrowMemoryError(vm);
        return nullptr;
    }
    return AsRegExp(Value::ConstructObject(holder.GetPtr()));
}

// ---- pattern members

bool SplitByRegExp(VM& vm, Value& result, instance::RegExp& re, const ASString& subject, uint32_t limit)
{
    Value made;
    SparseArray* store = NewArray(vm, made);
    if (!store) return false;
    const StringManager& sm = vm.GetStringManager();
    const TextView text(subject);
    const bool valid = IsValidUTF8(*subject.GetNode());
    int ovector[instance::RegExp::VectorSize];
    uint64_t count = 0;
    size_t pieceStart = 0;
    // Each match moves the global lastIndex forward, so the loop ends.
    for (;;)
    {
        const int rc = re.Search(text.Bytes, text.Size, valid, 0, ovector);
        const bool matched = rc >= 0;
        if (count >= limit || !matched)
        {
            if (count + (matched ? 1 : 0) < limit &&
                !Push(vm, *store, Piece(sm, text, pieceStart, text.Size)))
                return false;
            break;
        }
        // An empty match cuts nothing: "abc" split at /x*/ stays whole, and "cc" at /.*/ gives
        // two empty pieces, not three. The search has already stepped one past it.
        if (re.GetMatchLength() == 0) continue;
        size_t matchStart = size_t(re.GetMatchStart());
        if (matchStart < pieceStart) matchStart = pieceStart;
        if (!Push(vm, *store, Piece(sm, text, pieceStart, matchStart))) return false;
        ++count;
        // Each group's text follows its piece (undefined when it took no part), within the limit.
        // Recorded movies' output has the groups, so they stay, unlike a plain cut at the matches.
        for (int g = 1, groups = re.GroupCount(rc); g < groups && count < limit; ++g, ++count)
        {
            Value group;
            if (g < rc && ovector[2 * g] >= 0)
                group = Value::ConstructString(
                    Piece(sm, text, size_t(ovector[2 * g]), size_t(ovector[2 * g + 1])));
            if (!Push(vm, *store, group)) return false;
        }
        pieceStart = matchStart + size_t(re.GetMatchLength());
        if (pieceStart > text.Size) pieceStart = text.Size;
    }
    result.Swap(made);
    return true;
}

// A global expression replaces match after match in a text that changes under it: each search
// sees the replacements before it. The text is never rebuilt whole: the original bytes sit in a
// work buffer, and before each search the last bytes of the output so far are copied in front of
// the unread part, as far back as the pattern can look (its longest lookbehind and the character
// before a position). So the search window is the current text's tail with its true context.
bool ReplaceByRegExp(VM& vm, instance::RegExp& re, const ASString& subject, const ASString& replacement,
                     ASString& out)
{
    const char* source = subject.ToCStr();
    const size_t size = subject.GetSize();
    const size_t replacementSize = replacement.GetSize();
    const bool valid = IsValidUTF8(*subject.GetNode()) && IsValidUTF8(*replacement.GetNode());
    const size_t context = size_t(re.GetLookbehindBytes()) + 4;
    const size_t slack = context + 4;
    TextBuilder output(vm);
    char* work = static_cast<char*>(Memory::Alloc(slack + size + 1));
    if (!work || !output.Reserve(size + replacementSize))
    {
        Memory::Free(work);
        ThrowMemoryError(vm);
        return false;
    }
    std::memcpy(work + slack, source, size);
    work[slack + size] = 0;
    int ovector[instance::RegExp::VectorSize];
    size_t tail = 0; // source bytes before tail are in the output
    bool ok = true;
    for (;;)
    {
        const size_t produced = size_t(output.GetSize());
        size_t ctx = produced < context ? produced : context;
        // The window starts on a character of the output.
        while (ctx < produced && ctx < slack && IsContinuation(output.GetData()[produced - ctx]))
            ++ctx;
        char* window = work + slack + tail - ctx;
        if (ctx) std::memcpy(window, output.GetData() + produced - ctx, ctx);
        const int32_t base = int32_t(produced - ctx);
        if (re.Search(window, ctx + size - tail, valid, base, ovector) < 0) break;
        // Offsets in the window; a match reported before the unread part (\K in a lookbehind) is
        // taken from its start.
        const size_t from = size_t(ovector[0]) < ctx ? ctx : size_t(ovector[0]);
        const size_t to = size_t(ovector[1]) < from ? from : size_t(ovector[1]);
        const size_t matchStart = tail + (from - ctx);
        if (!output.Append(source + tail, matchStart - tail) ||
            !output.Append(replacement.ToCStr(), replacementSize))
        {
            ok = false;
            break;
        }
        tail = tail + (to - ctx);
        if (!re.IsGlobal())
        {
            re.SetLastIndex(int32_t(output.GetSize()));
            break;
        }
        // An empty match moves on by one character, and ends at the text's end.
        size_t next = size_t(output.GetSize());
        if (from == to)
        {
            if (tail >= size)
            {
                re.SetLastIndex(int32_t(next));
                break;
            }
            next += NextCharStart(source, size, tail + 1) - tail;
        }
        re.SetLastIndex(int32_t(next));
    }
    if (ok && !output.Append(source + tail, size - tail)) ok = false;
    Memory::Free(work);
    if (!ok)
    {
        ThrowMemoryError(vm);
        return false;
    }
    out = output.Finish(vm);
    return true;
}

// The literal first occurrence of pattern's bytes.
bool ReplaceFirst(VM& vm, const ASString& subject, const ASString& pattern, const ASString& replacement,
                  ASString& out)
{
    const std::string_view text(subject.ToCStr(), subject.GetSize());
    const size_t at = text.find(std::string_view(pattern.ToCStr(), pattern.GetSize()));
    if (at == std::string_view::npos)
    {
        out = subject;
        return true;
    }
    TextBuilder output(vm);
    const size_t after = at + pattern.GetSize();
    if (!output.Reserve(uint64_t(text.size()) - pattern.GetSize() + replacement.GetSize()) ||
        !output.Append(text.data(), at) || !output.Append(replacement.ToCStr(), replacement.GetSize()) ||
        !output.Append(text.data() + after, text.size() - after))
    {
        ThrowMemoryError(vm);
        return false;
    }
    out = output.Finish(vm);
    return true;
}

// ---- thunks

#define LS_STRING_THUNK(name)                                                                                \
    void name(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned argc, const Value* argv)

LS_STRING_THUNK(GetLength)
{
    (void)argc, (void)argv;
    ASString text = vm.GetStringManager().CreateEmptyString();
    if (ThisText(self, text)) result.SetInt(int32_t(text.GetLength()));
}

// This and the searched text of indexOf and lastIndexOf; false when the member is done (no
// argument gives -1) or a conversion raised.
bool SearchOperands(const Value& self, unsigned argc, const Value* argv, Value& result, ASString& text,
                    ASString& value)
{
    if (!ThisText(self, text)) return false;
    if (argc == 0)
    {
        result.SetInt(NotFound);
        return false;
    }
    return argv[0].ToString(value);
}

LS_STRING_THUNK(IndexOf)
{
    const StringManager& sm = vm.GetStringManager();
    ASString text = sm.CreateEmptyString(), value = sm.CreateEmptyString();
    if (!SearchOperands(self, argc, argv, result, text, value)) return;
    int32_t start = 0;
    if (argc > 1 && !argv[1].ToInt32(start)) return;
    if (value.GetSize() == 0)
    {
        result.SetInt(0);
        return;
    }
    const TextView view(text);
    if (start < 0) start = 0;
    if (uint32_t(start) >= view.Length)
    {
        result.SetInt(NotFound);
        return;
    }
    const size_t from = view.ByteOf(start);
    const size_t at = FindBytes(view, std::string_view(value.ToCStr(), value.GetSize()), from);
    result.SetInt(at == std::string_view::npos ? NotFound : start + view.CharsIn(from, at));
}

LS_STRING_THUNK(LastIndexOf)
{
    const StringManager& sm = vm.GetStringManager();
    ASString text = sm.CreateEmptyString(), value = sm.CreateEmptyString();
    if (!SearchOperands(self, argc, argv, result, text, value)) return;
    int32_t start = 0x7FFFFFF;
    if (argc > 1)
    {
        double d;
        if (!argv[1].ToNumber(d)) return;
        if (d == -Infinity)
            start = 0;
        else if (d == d && d != Infinity)
            start = TruncateToInt32(d);
    }
    const TextView view(text);
    if (value.GetSize() == 0)
    {
        result.SetInt(argc > 1 ? start : int32_t(view.Length));
        return;
    }
    if (start < 0)
    {
        result.SetInt(NotFound);
        return;
    }
    const size_t at =
        FindLastBytes(view, std::string_view(value.ToCStr(), value.GetSize()), view.ByteOf(start));
    result.SetInt(at == std::string_view::npos ? NotFound : view.CharsIn(0, at));
}

// The character index of charAt and charCodeAt; -1 when outside the text.
int64_t CharIndex(const TextView& view, unsigned argc, const Value* argv, bool& ok)
{
    double d = 0;
    ok = argc == 0 || argv[0].ToNumber(d);
    const int32_t index = TruncateToInt32(d);
    return index >= 0 && uint32_t(index) < view.Length ? index : -1;
}

LS_STRING_THUNK(CharAt)
{
    const StringManager& sm = vm.GetStringManager();
    ASString text = sm.CreateEmptyString();
    if (!ThisText(self, text)) return;
    const TextView view(text);
    bool ok;
    const int64_t index = CharIndex(view, argc, argv, ok);
    if (!ok) return;
    result.SetString(index < 0 ? sm.CreateEmptyString()
                               : Piece(sm, view, view.ByteOf(index), view.ByteOf(index + 1)));
}

LS_STRING_THUNK(CharCodeAt)
{
    ASString text = vm.GetStringManager().CreateEmptyString();
    if (!ThisText(self, text)) return;
    const TextView view(text);
    bool ok;
    const int64_t index = CharIndex(view, argc, argv, ok);
    if (!ok) return;
    if (index < 0)
    {
        result.SetNumber(std::numeric_limits<double>::quiet_NaN());
        return;
    }
    const char* p = view.Bytes + view.ByteOf(index);
    result.SetNumber(double(Fx::Detail::DecodeChar(&p, view.Bytes + view.Size)));
}

LS_STRING_THUNK(Concat)
{
    const StringManager& sm = vm.GetStringManager();
    ASString text = sm.CreateEmptyString();
    if (!ThisText(self, text)) return;
    if (argc == 0)
    {
        result.SetString(text);
        return;
    }
    // Every part converted first, so the text is reserved once.
    std::vector<ASString> parts;
    parts.reserve(argc);
    uint64_t size = text.GetSize();
    for (unsigned i = 0; i < argc; ++i)
    {
        parts.push_back(sm.CreateEmptyString());
        if (!argv[i].ToString(parts.back())) return;
        size += parts.back().GetSize();
    }
    TextBuilder out(vm);
    bool ok = out.Reserve(size) && out.Append(text.ToCStr(), text.GetSize());
    for (const ASString& part : parts)
        ok = ok && out.Append(part.ToCStr(), part.GetSize());
    if (!ok) return ThrowMemoryError(vm);
    result.SetString(out.Finish(vm));
}

LS_STRING_THUNK(LocaleCompare)
{
    const StringManager& sm = vm.GetStringManager();
    ASString text = sm.CreateEmptyString(), other = sm.CreateEmptyString();
    if (!ThisText(self, text)) return;
    if (argc == 0)
    {
        result.SetNumber(text.GetSize() == 0 ? 1 : 0);
        return;
    }
    if (argc > 1) return ThrowArgumentError(vm, 1063);
    if (!argv[0].ToString(other)) return;
    int64_t order = 0;
    if (text != other)
    {
        const char* a = text.ToCStr();
        const char* aEnd = a + text.GetSize();
        const char* b = other.ToCStr();
        const char* bEnd = b + other.GetSize();
        while (order == 0)
        {
            if (a >= aEnd || b >= bEnd)
            {
                order = a >= aEnd ? (b >= bEnd ? 0 : -1) : 1;
                break;
            }
            order = int64_t(Fx::Detail::DecodeChar(&a, aEnd)) - int64_t(Fx::Detail::DecodeChar(&b, bEnd));
        }
    }
    result.SetNumber(double(order));
}

LS_STRING_THUNK(Slice)
{
    const StringManager& sm = vm.GetStringManager();
    ASString text = sm.CreateEmptyString();
    if (!ThisText(self, text)) return;
    if (argc == 0)
    {
        result.SetString(text);
        return;
    }
    const TextView view(text);
    double d;
    if (!argv[0].ToNumber(d)) return;
    const int64_t start = StartPosition(d, view.Length);
    int64_t end = 2147483647;
    if (argc > 1)
    {
        if (!argv[1].ToNumber(d)) return;
        end = TruncateToInt32(d > view.Length ? double(view.Length) : d);
        if (end < 0) end += view.Length;
    }
    if (end < start)
    {
        result.SetString(sm.CreateEmptyString());
        return;
    }
    result.SetString(Piece(sm, view, view.ByteOf(start), view.ByteOf(end)));
}

LS_STRING_THUNK(Substr)
{
    ASString text = vm.GetStringManager().CreateEmptyString();
    if (!ThisText(self, text)) return;
    const uint32_t length = text.GetLength();
    int64_t start = 0, count = -1;
    double d;
    if (argc > 0)
    {
        if (!argv[0].ToNumber(d)) return;
        start = StartPosition(d, length);
    }
    if (argc > 1)
    {
        if (!argv[1].ToNumber(d)) return;
        count = TruncateToInt32(d > length ? double(length) : d);
        if (count < 0) count = 0;
    }
    result.SetString(SubstringRange(text, start, count));
}

LS_STRING_THUNK(Substring)
{
    ASString text = vm.GetStringManager().CreateEmptyString();
    if (!ThisText(self, text)) return;
    double start = 0, end = 2147483647;
    if (argc > 0 && !argv[0].ToNumber(start)) return;
    if (argc > 1 && !argv[1].ToNumber(end)) return;
    if (start != start) start = -Infinity;
    if (end != end) end = -Infinity;
    if (start == end)
    {
        result.SetString(vm.GetStringManager().CreateEmptyString());
        return;
    }
    const double length = text.GetLength();
    // Both ends are held to the text: two negative ends give the empty string, not the whole text.
    int64_t a = TruncateToInt32(start > length ? length : start);
    int64_t b = TruncateToInt32(end > length ? length : end);
    if (a < 0) a = 0;
    if (b < 0) b = 0;
    const int64_t from = a < b ? a : b;
    const int64_t to = a < b ? b : a;
    result.SetString(SubstringRange(text, from, to - from));
}

template <bool Upper>
LS_STRING_THUNK(ChangeCase)
{
    (void)argc, (void)argv;
    ASString text = vm.GetStringManager().CreateEmptyString();
    if (!ThisText(self, text)) return;
    result.SetString(Upper ? text.ToUpper() : text.ToLower());
}

// toString and valueOf: the prototype object itself reads as the empty string.
template <bool Proto>
LS_STRING_THUNK(StringValue)
{
    (void)argc, (void)argv;
    if (Proto && IsPrototypeObject(vm.GetStringClass(), self))
        result.SetString(vm.GetStringManager().CreateEmptyString());
    else if (self.IsString())
        result.Assign(self);
    else
        ThrowTypeError(vm, 1058);
}

LS_STRING_THUNK(FromCharCode)
{
    (void)self;
    TextBuilder out(vm);
    if (!out.Reserve(uint64_t(argc) * 3)) return ThrowMemoryError(vm);
    for (unsigned i = 0; i < argc; ++i)
    {
        uint32_t code;
        if (!argv[i].ToUInt32(code)) return;
        char bytes[3];
        if (!out.Append(bytes, EncodeUnit(code & 0xFFFF, bytes))) return ThrowMemoryError(vm);
    }
    result.SetString(out.Finish(vm));
}

LS_STRING_THUNK(Split)
{
    const StringManager& sm = vm.GetStringManager();
    ASString text = sm.CreateEmptyString();
    if (!ThisText(self, text)) return;
    uint32_t limit = 0x7FFFFFFF;
    if (argc > 1 && !IsNothing(argv[1]) && !argv[1].ToUInt32(limit)) return;
    ASString separator = sm.CreateEmptyString();
    bool hasSeparator = false;
    if (argc > 0)
    {
        if (instance::RegExp* re = AsRegExp(argv[0]))
        {
            Value made;
            if (re->GetSource().GetSize() != 0)
            {
                // The whole text is cut, whatever an earlier search left; the expression is left
                // as it was, its flags and lastIndex included.
                const bool global = re->IsGlobal();
                const int32_t lastIndex = re->GetLastIndex();
                re->SetGlobal(true);
                re->SetLastIndex(0);
                const bool split = SplitByRegExp(vm, made, *re, text, limit);
                re->SetGlobal(global);
                re->SetLastIndex(lastIndex);
                if (split) result.Swap(made);
                return;
            }
            hasSeparator = true;
        }
        else if (!argv[0].IsUndefined())
        {
            if (!argv[0].ToString(separator)) return;
            hasSeparator = true;
        }
    }
    Value made;
    if (SplitByString(made, vm, text, hasSeparator ? &separator : nullptr, limit)) result.Swap(made);
}

// No pattern, or an undefined or null one: the result stays undefined.
bool HasPattern(unsigned argc, const Value* argv)
{
    return argc > 0 && !IsNothing(argv[0]);
}

LS_STRING_THUNK(Match)
{
    result.Assign(Value::GetUndefined());
    if (!HasPattern(argc, argv)) return;
    ASString text = vm.GetStringManager().CreateEmptyString();
    if (!ThisText(self, text)) return;
    SPtr<Object> holder;
    instance::RegExp* re = PatternOf(vm, argv[0], holder);
    if (!re) return;
    Value found;
    if (!re->IsGlobal())
    {
        if (re->Exec(text, found)) result.Swap(found);
        return;
    }
    Value made;
    SparseArray* store = NewArray(vm, made);
    if (!store) return;
    // Every match of the whole text, whatever an earlier search left in lastIndex; each match
    // moves it forward, and it is 0 again afterwards.
    re->SetLastIndex(0);
    for (;;)
    {
        if (!re->Exec(text, found)) return;
        if (found.IsNull()) break;
        // The matched text, not the match's array of groups.
        Value piece = Value::ConstructString(vm.GetStringManager().CreateStringN(
            text.ToCStr() + re->GetMatchStart(), size_t(re->GetMatchLength())));
        if (!store->PushBackMove(piece)) return ThrowMemoryError(vm);
        found.Assign(Value::GetUndefined());
    }
    re->SetLastIndex(0);
    result.Swap(made);
}

LS_STRING_THUNK(Replace)
{
    result.Assign(Value::GetUndefined());
    const StringManager& sm = vm.GetStringManager();
    ASString text = sm.CreateEmptyString(), replacement = sm.CreateEmptyString(),
             out = sm.CreateEmptyString();
    if (!ThisText(self, text)) return;
    if (argc > 1 && !argv[1].IsUndefined() && !argv[1].ToString(replacement)) return;
    if (instance::RegExp* re = argc > 0 ? AsRegExp(argv[0]) : nullptr)
    {
        if (ReplaceByRegExp(vm, *re, text, replacement, out)) result.SetString(out);
        return;
    }
    // Any other pattern is searched as its text: undefined and null as "undefined" and "null".
    ASString pattern = sm.CreateEmptyString();
    if (!(argc > 0 ? argv[0] : Value::GetUndefined()).ToString(pattern)) return;
    if (ReplaceFirst(vm, text, pattern, replacement, out)) result.SetString(out);
}

LS_STRING_THUNK(Search)
{
    result.SetInt(NotFound);
    if (!HasPattern(argc, argv)) return;
    ASString text = vm.GetStringManager().CreateEmptyString();
    if (!ThisText(self, text)) return;
    SPtr<Object> holder;
    instance::RegExp* re = PatternOf(vm, argv[0], holder);
    if (!re) return;
    int ovector[instance::RegExp::VectorSize];
    if (re->Search(text.ToCStr(), text.GetSize(), IsValidUTF8(*text.GetNode()), 0, ovector) >= 0)
        result.SetInt(TextView(text).CharsIn(0, size_t(re->GetMatchStart())));
}

#undef LS_STRING_THUNK

// ---- tables

const TypeInfo* const IntResult[] = {&IntType};
const TypeInfo* const StringResult[] = {&StringType};
const TypeInfo* const NumberResult[] = {&NumberType};
const TypeInfo* const IntOfAnyAny[] = {&IntType, nullptr, nullptr};
const TypeInfo* const StringOfNumber[] = {&StringType, &NumberType};
const TypeInfo* const NumberOfNumber[] = {&NumberType, &NumberType};
const TypeInfo* const NumberOfAny[] = {&NumberType, nullptr};
const TypeInfo* const AnyOfAny[] = {nullptr, nullptr};
const TypeInfo* const AnyOfAnyObject[] = {nullptr, nullptr, &ObjectType};
const TypeInfo* const IntOfAny[] = {&IntType, nullptr};
const TypeInfo* const StringOfAnyAny[] = {&StringType, nullptr, nullptr};
const TypeInfo* const ArrayOfAnyAny[] = {&ArrayType, nullptr, nullptr};

// Raw arguments: passed as they come, counted and converted by the member.
constexpr uint64_t Raw(unsigned maxArgs)
{
    return ThunkFlags(ThunkInfo::Accessor_Method, 0, maxArgs, true);
}
// The position of charAt and charCodeAt may be left out: the member reads 0.
constexpr uint64_t OptionalPosition = ThunkFlags(ThunkInfo::Accessor_Method, 0, 1, false, 1);

constinit const ThunkInfo InstanceMethods[] = {
    {GetLength, IntResult, "length", nullptr, Getter(), nullptr},
    {IndexOf, IntOfAnyAny, "indexOf", AS3, Raw(2), nullptr},
    {LastIndexOf, IntOfAnyAny, "lastIndexOf", AS3, Raw(2), nullptr},
    {CharAt, StringOfNumber, "charAt", AS3, OptionalPosition, nullptr},
    {CharCodeAt, NumberOfNumber, "charCodeAt", AS3, OptionalPosition, nullptr},
    {Concat, StringResult, "concat", AS3, RestMethod(0), nullptr},
    {LocaleCompare, NumberOfAny, "localeCompare", AS3, Raw(1), nullptr},
    // The pattern (and replace's replacement) may be left out: they read as undefined, as recorded
    // movies call them.
    {Match, AnyOfAny, "match", AS3, Method(0, 1), nullptr},
    {Replace, AnyOfAnyObject, "replace", AS3, Method(0, 2), nullptr},
    {Search, IntOfAny, "search", AS3, Method(0, 1), nullptr},
    {Slice, StringOfAnyAny, "slice", AS3, Raw(2), nullptr},
    {Split, ArrayOfAnyAny, "split", AS3, Raw(2), nullptr},
    {Substr, StringOfAnyAny, "substr", AS3, Raw(2), nullptr},
    {Substring, StringOfAnyAny, "substring", AS3, Raw(2), nullptr},
    {ChangeCase<false>, StringResult, "toLocaleLowerCase", AS3, Method(0, 0), nullptr},
    {ChangeCase<false>, StringResult, "toLowerCase", AS3, Method(0, 0), nullptr},
    {ChangeCase<true>, StringResult, "toLocaleUpperCase", AS3, Method(0, 0), nullptr},
    {ChangeCase<true>, StringResult, "toUpperCase", AS3, Method(0, 0), nullptr},
    {StringValue<false>, StringResult, "toString", AS3, Method(0, 0), nullptr},
    {StringValue<false>, StringResult, "valueOf", AS3, Method(0, 0), nullptr},
};
static_assert(std::size(InstanceMethods) == 20, "String has twenty instance entries");

constinit const ThunkInfo ClassMethods[] = {
    {FromCharCode, StringResult, "fromCharCode", AS3, RestMethod(0), nullptr},
    {FromCharCode, StringResult, "fromCharCode", nullptr, RestMethod(0), nullptr},
};

constinit const ThunkInfo PrototypeFunctions[] = {
    {StringValue<true>, StringResult, "toString", nullptr, Method(0, 0), nullptr},
    {StringValue<true>, StringResult, "valueOf", nullptr, Method(0, 0), nullptr},
};

class StringClassTraits final : public ClassTraits
{
public:
    using ClassTraits::ClassTraits;
    // undefined and both nulls become the String-typed null, so a typed variable can hold it.
    bool Coerce(const Value& value, Value& result) const override
    {
        StringManager& sm = GetVM().GetStringManager();
        if (value.IsUndefined() || value.IsNull())
        {
            result.SetString(sm.CreateNullString());
            return true;
        }
        if (value.IsString())
        {
            result.Assign(value);
            return true;
        }
        ASString text = sm.CreateEmptyString();
        if (!value.ToString(text)) return false;
        result.SetString(text);
        return true;
    }
};

ClassTraits* MakeString(VM& vm)
{
    return MakeNativeClass<class_::String, InstanceTraits, StringClassTraits>(vm, StringInfo,
                                                                              Traits::Kind_String);
}

} // namespace

ASString SubstringRange(const ASString& s, int64_t start, int64_t length)
{
    ASStringManager* sm = s.GetManager();
    if (length == 0) return sm->GetEmptyString();
    const TextView view(s);
    if (start < 0) start = 0;
    if (start >= int64_t(view.Length)) return sm->GetEmptyString();
    if (length < 0 || length > int64_t(view.Length) - start) length = int64_t(view.Length) - start;
    const size_t from = view.ByteOf(start);
    const size_t to = view.ByteOf(start + length);
    ASString piece(sm->CreateStringNode(view.Bytes + from, to - from));
    if (view.OneByte) piece.GetNode()->HashAndFlags |= ASStringNode::Flag_SingleByteText;
    return piece;
}

bool SplitByString(Value& result, VM& vm, const ASString& subject, const ASString* separator, uint32_t limit)
{
    Value made;
    SparseArray* store = NewArray(vm, made);
    if (!store) return false;
    const StringManager& sm = vm.GetStringManager();
    const TextView text(subject);
    if (!separator || (separator->GetSize() == 0 && text.Size == 0))
    {
        if (!Push(vm, *store, subject)) return false;
    }
    else if (separator->GetSize() == 0)
    {
        const char* p = text.Bytes;
        const char* end = text.Bytes + text.Size;
        for (uint32_t n = 0; n < limit && p < end; ++n)
        {
            const char* from = p;
            Fx::Detail::DecodeChar(&p, end);
            if (!Push(vm, *store, Piece(sm, text, size_t(from - text.Bytes), size_t(p - text.Bytes))))
                return false;
        }
    }
    else
    {
        const std::string_view needle(separator->ToCStr(), separator->GetSize());
        uint64_t count = 0;
        size_t pieceStart = 0;
        for (size_t at = FindBytes(text, needle, 0); at != std::string_view::npos;
             at = FindBytes(text, needle, pieceStart))
        {
            if (count >= limit)
            {
                result.Swap(made);
                return true;
            }
            if (!Push(vm, *store, Piece(sm, text, pieceStart, at))) return false;
            ++count;
            pieceStart = at + needle.size();
        }
        if (count < limit && !Push(vm, *store, Piece(sm, text, pieceStart, text.Size))) return false;
    }
    result.Swap(made);
    return true;
}

const TypeInfo StringType = NativeType(TypeInfo::Flag_Final, "String", "", &ObjectType, sizeof(Instance),
                                       ClassMethods, {}, InstanceMethods);
const ClassInfo StringInfo = NativeInfo(StringType, MakeString, ClassMethods, {}, InstanceMethods);

} // namespace Classes

namespace class_
{

String::String(ClassTraits& traits) : PrimitiveClass(traits, Classes::PrototypeFunctions) {}

// String(null) is the text "null", unlike a coercion; a failed conversion leaves the empty string.
void String::Construct(Value& result, unsigned argc, const Value* argv, bool)
{
    ASString text = GetVM().GetStringManager().CreateEmptyString();
    if (argc > 0 && !argv[0].ToString(text)) text = GetVM().GetStringManager().CreateEmptyString();
    result.SetString(text);
}

// The members serve any receiver on the prototype (each converts its this to a String), so they go
// there as native-method values rather than as function objects that insist on a String.
void String::InitPrototype(Object& prototype)
{
    if (Class* parent = GetParentClass()) parent->InitPrototype(prototype);
    for (const ThunkInfo& member : Classes::InstanceMethods)
        if (member.GetAccessor() == ThunkInfo::Accessor_Method) Object::AddDynamicFunction(prototype, member);
    for (const ThunkInfo& function : GetPrototypeFunctions().Span())
        Object::AddDynamicFunction(prototype, function);
    AddConstructorProperty(prototype, *this);
}

} // namespace class_

} // namespace Lodestone::Fx::AS3
