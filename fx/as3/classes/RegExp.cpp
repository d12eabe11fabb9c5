// The RegExp class: instances over PCRE, the class object, natives and descriptor.
#include "fx/as3/classes/RegExp.h"

#include "fx/as3/classes/ClassRegistration.h"
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/NativeSupport.h"
#include "fx/as3/vm/Object.h"
#include "fx/as3/vm/Thunks.h"
#include "port/sys/Thread.h"

#include <pcre.h>

#include <climits>
#include <cstring>
#include <string_view>

namespace Lodestone::Fx::AS3
{

namespace
{

// The stack a search leaves untouched for the natives and the error path above it (sanitizer
// builds have larger frames).
constexpr uintptr_t StackReserve = uintptr_t(64 * 1024) * LS_STACK_SCALE;

// The lowest stack address of this thread; 0 when it cannot be told.
thread_local uintptr_t StackLow = UINTPTR_MAX;

// Bytes of stack one level of the matcher's recursion takes: the library's own estimate (a frame
// of its match function) with room for the calls between frames, at least 1 KB.
unsigned long BytesPerLevel()
{
    static const unsigned long bytes = []
    {
        // With these arguments the library answers the negative size of its frame.
        const int frame = -pcre_exec(nullptr, nullptr, nullptr, -999, -999, 0, nullptr, 0);
        const unsigned long twice = frame > 0 ? 2ul * unsigned(frame) : 0;
        return twice > 1024 ? twice : 1024ul;
    }();
    return bytes;
}

// How deep the matcher may recurse in the stack left to the calling thread.
unsigned long RecursionLimit()
{
    if (StackLow == UINTPTR_MAX)
    {
        uintptr_t low = 0;
        size_t size = 0;
        StackLow = port::sys::currentThreadStack(low, size) ? low : 0;
    }
    // Unknown bounds: a depth any thread's stack holds.
    if (StackLow == 0) return 256;
    const uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    if (here <= StackLow + StackReserve) return 1;
    return (here - StackLow - StackReserve) / BytesPerLevel();
}

bool IsContinuation(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Outside a class and without the extended flag only these ASCII characters are special; a NUL
// ends the pattern.
bool IsPlain(char c)
{
    return c != 0 && !std::strchr("\\^$.|?*+()[]{}", c);
}

void AddToSet(uint64_t* set, unsigned from, unsigned to)
{
    for (unsigned c = from; c <= to; ++c)
        set[c >> 6] |= uint64_t(1) << (c & 63);
}

bool InSet(const uint64_t* set, unsigned char c)
{
    return c < 128 && ((set[c >> 6] >> (c & 63)) & 1);
}

} // namespace

namespace Classes
{

size_t NextCharStart(const char* bytes, size_t size, size_t offset)
{
    while (offset < size && IsContinuation(bytes[offset]))
        ++offset;
    return offset < size ? offset : size;
}

// The matcher's notion of UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF.
bool IsValidUTF8(const char* bytes, size_t size)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    const unsigned char* end = p + size;
    while (p < end)
    {
        // Eight ASCII bytes at a time.
        if (end - p >= 8)
        {
            uint64_t word;
            std::memcpy(&word, p, 8);
            if (!(word & 0x8080808080808080ull))
            {
                p += 8;
                continue;
            }
        }
        const unsigned c = *p;
        if (c < 0x80)
        {
            ++p;
            continue;
        }
        size_t n;
        uint32_t cp;
        if (c >= 0xC2 && c <= 0xDF)
            n = 1, cp = c & 0x1F;
        else if (c >= 0xE0 && c <= 0xEF)
            n = 2, cp = c & 0x0F;
        else if (c >= 0xF0 && c <= 0xF4)
            n = 3, cp = c & 0x07;
        else
            return false;
        if (size_t(end - p) <= n) return false;
        for (size_t i = 1; i <= n; ++i)
        {
            if ((p[i] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF))) return false;
        if (cp >= 0xD800 && cp <= 0xDFFF) return false;
        p += n + 1;
    }
    return true;
}

bool IsValidUTF8(ASStringNode& node)
{
    if (!(node.HashAndFlags & ASStringNode::Flag_UTF8Checked))
    {
        // Not taken from the one-byte-per-character mark: stray bytes above 0x7F count one each.
        const bool valid = IsValidUTF8(node.pText, node.ByteSize);
        node.HashAndFlags |=
            ASStringNode::Flag_UTF8Checked | (valid ? uint32_t(ASStringNode::Flag_ValidUTF8) : 0u);
    }
    return (node.HashAndFlags & ASStringNode::Flag_ValidUTF8) != 0;
}

instance::RegExp* AsRegExp(const Value& v)
{
    Object* object = ObjectOf(v);
    if (!object || object->GetTraits().IsClassTraits()) return nullptr;
    // Script subclasses lay their instances out as their native ancestor's.
    for (Traits* t = &object->GetTraits(); t; t = t->GetParent())
        if (t->IsInstanceTraits() && static_cast<InstanceTraits*>(t)->GetClassInfo() == &RegExpInfo)
            return static_cast<instance::RegExp*>(object);
    return nullptr;
}

} // namespace Classes

namespace instance
{

RegExp::~RegExp()
{
    if (studied) pcre_free_study(studied);
    if (compiled) pcre_free(compiled);
}

void RegExp::AS3Constructor(unsigned argc, const Value* argv)
{
    VM& vm = GetVM();
    if (argc == 0 || Classes::IsNothing(argv[0])) return;
    if (RegExp* other = Classes::AsRegExp(argv[0]))
    {
        if (argc > 1 && !argv[1].IsUndefined())
        {
            Classes::ThrowTypeError(vm, 1100);
            return;
        }
        // Copied first: other's text is read while this one's is written.
        const String pattern(other->source);
        Compile(pattern.ToCStr(), pattern.GetSize(), other->GetFlagsText());
        return;
    }
    ASString pattern = vm.GetStringManager().CreateEmptyString();
    if (!argv[0].ToString(pattern)) return;
    ASString flags = vm.GetStringManager().CreateEmptyString();
    if (argc > 1 && !argv[1].IsUndefined() && !argv[1].ToString(flags)) return;
    Compile(pattern.ToCStr(), pattern.GetSize(), flags);
}

void RegExp::Compile(const char* pattern, size_t size, const ASString& flags)
{
    source.AssignString(pattern, size);
    namedGroups = size >= 4 && memmem(pattern, size, "(?P<", 4) != nullptr;
    for (const char* f = flags.ToCStr(); *f; ++f)
        switch (*f)
        {
        case 'g':
            global = true;
            break;
        case 'i':
            options |= Option_IgnoreCase;
            break;
        case 'm':
            options |= Option_Multiline;
            break;
        case 's':
            options |= Option_DotAll;
            break;
        case 'x':
            options |= Option_Extended;
            break;
        default:
            break;
        }
    if (studied) pcre_free_study(studied);
    studied = nullptr;
    if (compiled) pcre_free(compiled);
    int code = 0;
    const char* error = nullptr;
    int offset = 0;
    // The library reads the pattern up to its first NUL; a compile error leaves nothing to match.
    compiled = pcre_compile2(source.ToCStr(), options, &code, &error, &offset, nullptr);
    // Studying lets a search skip to the bytes a match can start with. Not for patterns that may
    // hold a backtracking verb such as (*COMMIT), whose outcome skipped start positions can change.
    if (compiled && !memmem(pattern, size, "(*", 2)) studied = pcre_study(compiled, 0, &error);
    if (!compiled || !ParseSimple(pattern, size, options, simple)) simple = {};
}

bool RegExp::ParseSimple(const char* p, size_t size, int32_t options, SimplePattern& out)
{
    out = {};
    if (size == 0 || (options & (Option_IgnoreCase | Option_Extended))) return false;
    size_t i = 0;
    if (p[0] == '[')
    {
        // Single characters and ranges of printable ASCII; a leading ^ or ], escapes, POSIX
        // names and a - between ranges go to the matcher.
        size_t close = 1;
        while (close < size && p[close] != ']')
            ++close;
        if (close == size || close == 1 || p[1] == '^') return false;
        const char* c = p + 1;
        const size_t n = close - 1;
        for (size_t k = 0; k < n; ++k)
            if (c[k] < 0x20 || c[k] > 0x7E || c[k] == '\\' || c[k] == '[') return false;
        for (size_t k = 0; k < n;)
            if (k + 2 < n && c[k + 1] == '-')
            {
                if (c[k] == '-' || c[k + 2] == '-' || c[k] > c[k + 2]) return false;
                AddToSet(out.set, unsigned(c[k]), unsigned(c[k + 2]));
                k += 3;
            }
            else
            {
                if (c[k] == '-' && k != 0 && k != n - 1) return false;
                AddToSet(out.set, unsigned(c[k]), unsigned(c[k]));
                ++k;
            }
        i = close + 1;
    }
    else if (size >= 2 && p[0] == '\\' && (p[1] == 'd' || p[1] == 'w'))
    {
        AddToSet(out.set, '0', '9');
        if (p[1] == 'w')
        {
            AddToSet(out.set, 'A', 'Z');
            AddToSet(out.set, 'a', 'z');
            AddToSet(out.set, '_', '_');
        }
        i = 2;
    }
    out.hasClass = i > 0;
    if (out.hasClass && i < size && p[i] == '+')
    {
        out.run = true;
        ++i;
    }
    for (size_t k = i; k < size; ++k)
        if (!IsPlain(p[k])) return false;
    if (!out.hasClass && i == size) return false;
    // A run ends where the plain part starts only when that part cannot continue the run.
    if (out.run && i < size && InSet(out.set, static_cast<unsigned char>(p[i]))) return false;
    out.literalAt = i;
    out.on = true;
    return true;
}

// The leftmost match from offset: a run is taken whole, since the plain part that must follow
// it cannot start inside it; where that part is missing, no later start within the run matches.
int RegExp::SearchSimple(const char* bytes, size_t size, size_t offset, int* ovector) const
{
    const std::string_view text(bytes, size);
    const std::string_view plain(source.ToCStr() + simple.literalAt, source.GetSize() - simple.literalAt);
    if (!simple.hasClass)
    {
        // The plain part starts with a lead byte, so in valid UTF-8 it is found on a character.
        const size_t at = text.find(plain, offset);
        if (at == std::string_view::npos) return PCRE_ERROR_NOMATCH;
        ovector[0] = int(at);
        ovector[1] = int(at + plain.size());
        return 1;
    }
    // ASCII bytes always start a character in valid UTF-8.
    for (size_t at = offset; at < size;)
    {
        if (!InSet(simple.set, static_cast<unsigned char>(bytes[at])))
        {
            ++at;
            continue;
        }
        size_t end = at + 1;
        if (simple.run)
            while (end < size && InSet(simple.set, static_cast<unsigned char>(bytes[end])))
                ++end;
        if (text.substr(end).starts_with(plain))
        {
            ovector[0] = int(at);
            ovector[1] = int(end + plain.size());
            return 1;
        }
        at = simple.run ? end : at + 1;
    }
    return PCRE_ERROR_NOMATCH;
}

int RegExp::Search(const char* bytes, size_t size, bool validUTF8, int32_t base, int* ovector)
{
    const int64_t start = global ? lastIndex : 0;
    const int32_t before = lastIndex;
    matchStart = 0;
    matchLength = 0;
    if (start < 0 || start > int64_t(base) + int64_t(size) || start < base) return PCRE_ERROR_NOMATCH;
    if (!compiled || size > size_t(INT_MAX))
    {
        matchStart = PCRE_ERROR_NOMATCH;
        return PCRE_ERROR_NOMATCH;
    }
    const size_t offset = Classes::NextCharStart(bytes, size, size_t(start - base));
    int rc;
    if (simple.on && validUTF8)
        rc = SearchSimple(bytes, size, offset, ovector);
    else
    {
        pcre_extra plain = {};
        pcre_extra& extra = studied ? *studied : plain;
        extra.flags |= PCRE_EXTRA_MATCH_LIMIT_RECURSION;
        extra.match_limit_recursion = RecursionLimit();
        rc = pcre_exec(compiled, &extra, bytes, int(size), int(offset), validUTF8 ? PCRE_NO_UTF8_CHECK : 0,
                       ovector, VectorSize);
    }
    if (rc < 0)
    {
        matchStart = rc;
        return rc;
    }
    // \K inside a lookbehind can report an end before its start: such a pair reads as empty.
    for (int i = 0, pairs = rc > 0 ? rc : VectorSize / 3; i < pairs; ++i)
        if (ovector[2 * i] >= 0 && ovector[2 * i + 1] < ovector[2 * i]) ovector[2 * i + 1] = ovector[2 * i];
    matchStart = base + ovector[0];
    matchLength = ovector[1] - ovector[0];
    if (global)
    {
        lastIndex = matchStart + matchLength;
        if (lastIndex == before && lastIndex < INT32_MAX) ++lastIndex;
    }
    return rc;
}

int RegExp::GroupCount(int rc) const
{
    // The library leaves trailing groups that took no part out of its count; they are undefined
    // like any other unset group. A vector too small (rc 0) has none.
    int groups = rc > 0 ? rc : 0;
    int captures = 0;
    if (rc > 0 && pcre_fullinfo(compiled, nullptr, PCRE_INFO_CAPTURECOUNT, &captures) == 0 &&
        captures + 1 > rc)
        groups = captures + 1 < VectorSize / 3 ? captures + 1 : VectorSize / 3;
    return groups;
}

bool RegExp::Exec(const ASString& subject, Value& result)
{
    int ovector[VectorSize];
    const char* text = subject.ToCStr();
    const int rc = Search(text, subject.GetSize(), Classes::IsValidUTF8(*subject.GetNode()), 0, ovector);
    if (rc < 0)
    {
        result.SetNull();
        return true;
    }
    VM& vm = GetVM();
    Value made;
    if (!vm.MakeArray(made))
    {
        if (!vm.IsException()) Classes::ThrowMemoryError(vm);
        return false;
    }
    Object& array = *static_cast<Object*>(made.GetObject());
    const StringManager& sm = vm.GetStringManager();
    const int groups = GroupCount(rc);
    for (int i = 0; i < groups; ++i)
    {
        Value group;
        if (i < rc && ovector[2 * i] >= 0)
            group.SetString(
                sm.CreateStringN(text + ovector[2 * i], size_t(ovector[2 * i + 1] - ovector[2 * i])));
        if (!vm.PushToArray(array, group))
        {
            if (!vm.IsException()) Classes::ThrowMemoryError(vm);
            return false;
        }
    }
    Value index;
    index.SetInt(matchStart);
    array.AddDynamicValue(sm.CreateConstString("index"), index, 0);
    array.AddDynamicValue(sm.CreateConstString("input"), Value::ConstructString(subject), 0);
    if (namedGroups)
    {
        int count = 0, entrySize = 0;
        const unsigned char* table = nullptr;
        if (pcre_fullinfo(compiled, nullptr, PCRE_INFO_NAMECOUNT, &count) == 0 &&
            pcre_fullinfo(compiled, nullptr, PCRE_INFO_NAMEENTRYSIZE, &entrySize) == 0 &&
            pcre_fullinfo(compiled, nullptr, PCRE_INFO_NAMETABLE, &table) == 0 && table)
            for (int e = 0; e < count; ++e, table += entrySize)
            {
                const int n = (table[0] << 8) | table[1];
                // A group past the result count was not filled in: it reads empty.
                ASString value = sm.CreateEmptyString();
                if (n < rc && ovector[2 * n] >= 0)
                    value =
                        sm.CreateStringN(text + ovector[2 * n], size_t(ovector[2 * n + 1] - ovector[2 * n]));
                array.AddDynamicValue(sm.CreateString(reinterpret_cast<const char*>(table + 2)),
                                      Value::ConstructString(value), 0);
            }
    }
    result.Swap(made);
    return true;
}

bool RegExp::Test(const ASString& subject)
{
    int ovector[VectorSize];
    return Search(subject.ToCStr(), subject.GetSize(), Classes::IsValidUTF8(*subject.GetNode()), 0,
                  ovector) >= 0;
}

ASString RegExp::GetSource() const
{
    return GetVM().GetStringManager().CreateStringFromString(source);
}

ASString RegExp::GetFlagsText() const
{
    char text[6];
    size_t n = 0;
    if (global) text[n++] = 'g';
    if (options & Option_IgnoreCase) text[n++] = 'i';
    if (options & Option_Multiline) text[n++] = 'm';
    if (options & Option_DotAll) text[n++] = 's';
    if (options & Option_Extended) text[n++] = 'x';
    return GetVM().GetStringManager().CreateStringN(text, n);
}

ASString RegExp::ToString() const
{
    const StringManager& sm = GetVM().GetStringManager();
    const ASString slash = sm.CreateConstString("/");
    return slash + GetSource() + slash + GetFlagsText();
}

int32_t RegExp::GetLookbehindBytes() const
{
    int characters = 0;
    if (!compiled || pcre_fullinfo(compiled, nullptr, PCRE_INFO_MAXLOOKBEHIND, &characters) != 0) return 0;
    return int32_t(characters) * 4;
}

} // namespace instance

namespace class_
{

namespace
{

void PrototypeToString(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*);

constinit const ThunkInfo PrototypeFunctions[] = {
    {PrototypeToString, nullptr, "toString", nullptr, Classes::Method(0, 0), nullptr},
};

void PrototypeToString(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    if (instance::RegExp* re = Classes::AsRegExp(self))
        result.SetString(re->ToString());
    else
        Classes::ThrowTypeError(vm, 1034);
}

} // namespace

RegExp::RegExp(ClassTraits& traits) : NativeClass(traits, PrototypeFunctions) {}

void RegExp::Call(const Value&, Value& result, unsigned argc, const Value* argv)
{
    Value made;
    Construct(made, argc, argv, false);
    if (GetVM().IsException()) return;
    if (instance::RegExp* re = Classes::AsRegExp(made)) result.SetString(re->ToString());
}

// A RegExp that never ran its constructor: nothing compiled.
void RegExp::MakePrototype(Value& result)
{
    GetClassTraits().GetInstanceTraits().MakeObject(result);
}

void RegExp::InitPrototype(Object& prototype)
{
    if (Class* parent = GetParentClass()) parent->InitPrototype(prototype);
    AddMethodsToPrototype(prototype);
    for (const ThunkInfo& function : GetPrototypeFunctions().Span())
        Object::AddDynamicFunction(prototype, function);
    AddConstructorProperty(prototype, *this);
}

} // namespace class_

namespace Classes
{

namespace
{

class RegExpInstanceTraits final : public InstanceTraits
{
public:
    using InstanceTraits::InstanceTraits;
    void MakeInstance(Value& result, InstanceTraits& traits) override
    {
        if (instance::RegExp* made = PlaceInstance<instance::RegExp>(traits))
            result.AdoptObject(made);
        else
            result.SetNull();
    }
};

// The receiver as a RegExp, or TypeError 1034.
instance::RegExp* Receiver(VM& vm, const Value& self)
{
    instance::RegExp* re = AsRegExp(self);
    if (!re) ThrowTypeError(vm, 1034);
    return re;
}

// exec's and test's subject: null reads "null", an omitted one is the empty string.
ASString SubjectArg(VM& vm, unsigned argc, const Value* argv)
{
    if (argc == 0) return vm.GetStringManager().CreateEmptyString();
    if (argv[0].IsNull()) return vm.GetStringManager().GetBuiltin(Builtin_null);
    return ConvertArg<ASString>(vm, argv[0]);
}

#define LS_REGEXP_THUNK(name)                                                                                \
    void name(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned argc, const Value* argv)

LS_REGEXP_THUNK(GetSourceThunk)
{
    (void)argc, (void)argv;
    if (instance::RegExp* re = Receiver(vm, self)) result.SetString(re->GetSource());
}

template <int32_t Option>
LS_REGEXP_THUNK(GetFlag)
{
    (void)argc, (void)argv;
    instance::RegExp* re = Receiver(vm, self);
    if (!re) return;
    if constexpr (Option == 0)
        result.SetBool(re->IsGlobal());
    else
        result.SetBool((re->GetOptions() & Option) != 0);
}

LS_REGEXP_THUNK(GetLastIndex)
{
    (void)argc, (void)argv;
    if (instance::RegExp* re = Receiver(vm, self)) result.SetInt(re->GetLastIndex());
}

LS_REGEXP_THUNK(SetLastIndex)
{
    (void)result;
    instance::RegExp* re = Receiver(vm, self);
    if (re && argc > 0) re->SetLastIndex(argv[0].AsInt());
}

LS_REGEXP_THUNK(ExecThunk)
{
    instance::RegExp* re = Receiver(vm, self);
    if (!re) return;
    Value found;
    if (re->Exec(SubjectArg(vm, argc, argv), found)) result.Swap(found);
}

LS_REGEXP_THUNK(TestThunk)
{
    if (instance::RegExp* re = Receiver(vm, self)) result.SetBool(re->Test(SubjectArg(vm, argc, argv)));
}

#undef LS_REGEXP_THUNK

const TypeInfo* const StringResult[] = {&StringType};
const TypeInfo* const BooleanResult[] = {&BooleanType};
const TypeInfo* const IntResult[] = {&IntType};
const TypeInfo* const SetInt[] = {&VoidType, &IntType};
const TypeInfo* const ObjectOfString[] = {&ObjectType, &StringType};
const TypeInfo* const BooleanOfString[] = {&BooleanType, &StringType};

// The subject may be left out: the body reads the empty string.
constexpr uint64_t OptionalSubject = ThunkFlags(ThunkInfo::Accessor_Method, 0, 1, false, 1);

constinit const ThunkInfo InstanceMethods[] = {
    {GetSourceThunk, StringResult, "source", nullptr, Getter(), nullptr},
    {GetFlag<0>, BooleanResult, "global", nullptr, Getter(), nullptr},
    {GetFlag<instance::RegExp::Option_IgnoreCase>, BooleanResult, "ignoreCase", nullptr, Getter(), nullptr},
    {GetFlag<instance::RegExp::Option_Multiline>, BooleanResult, "multiline", nullptr, Getter(), nullptr},
    {GetFlag<instance::RegExp::Option_DotAll>, BooleanResult, "dotall", nullptr, Getter(), nullptr},
    {GetFlag<instance::RegExp::Option_Extended>, BooleanResult, "extended", nullptr, Getter(), nullptr},
    {GetLastIndex, IntResult, "lastIndex", nullptr, Getter(), nullptr},
    {SetLastIndex, SetInt, "lastIndex", nullptr, Setter(), nullptr},
    {ExecThunk, ObjectOfString, "exec", AS3, OptionalSubject, nullptr},
    {TestThunk, BooleanOfString, "test", AS3, OptionalSubject, nullptr},
};
static_assert(std::size(InstanceMethods) == 10, "RegExp has ten instance entries");

ClassTraits* MakeRegExp(VM& vm)
{
    return MakeNativeClass<class_::RegExp, RegExpInstanceTraits>(vm, RegExpInfo);
}

} // namespace

const TypeInfo RegExpType = NativeType(TypeInfo::Flag_Dynamic, "RegExp", "", &ObjectType,
                                       sizeof(instance::RegExp), {}, {}, InstanceMethods);
const ClassInfo RegExpInfo = NativeInfo(RegExpType, MakeRegExp, {}, {}, InstanceMethods);

const ClassInfo* const RegExpClassTable[] = {&RegExpInfo, nullptr};

} // namespace Classes

} // namespace Lodestone::Fx::AS3
