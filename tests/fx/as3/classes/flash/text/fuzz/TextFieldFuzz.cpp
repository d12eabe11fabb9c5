// TextField calls decoded from bytes on a real field of a started movie: texts with broken UTF-8
// and characters above U+FFFF, HTML, hostile indexes and ranges, formats with odd values, style
// sheets, scrolling and selection. After every call the selection lies within the text and the
// scroll values within their ranges; nothing may crash, read out of bounds or leak.
//
// Input: operations, each a kind byte and its operands; exhausted operands read as zeros.
#include "fx/as3/AS3SupportImpl.h"
#include "fx/as3/MovieRoot.h"
#include "fx/as3/classes/flash/text/TextClasses.h"
#include "fx/as3/classes/flash/text/TextField.h"
#include "fx/as3/vm/VM.h"
#include "fx/core/MovieImpl.h"
#include "fx/core/TextField.h"
#include "fx/load/LoadStates.h"
#include "fx/load/Loader.h"
#include "fx/load/MovieDef.h"
#include "kernel/Log.h"
#include "kernel/SysAlloc.h"
#include "kernel/System.h"
#include "tests/fx/as3/classes/flash/text/EmbeddedFontMovie.h"
#include "tests/fx/as3/runner/ScriptBlocks.h"
#include "tests/fx/as3/support/FuzzMovie.h"
#include "tests/fx/load/SwfFontWriter.h"
#include "tests/fx/load/SwfWriter.h"
#include "tests/support/FuzzReader.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;
using ScriptValue = Lodestone::Fx::AS3::Value;
using Reader = LsTest::FuzzReader;

namespace
{

// Joins the script machine to the input bytes. One group of methods draws operands from In, so
// each draw moves the reader on and the order of draws decides what an input means. The other
// group makes script calls and clears any exception afterwards, because raising an error is an
// accepted answer to bad operands. The driver holds only references, so the VM and the reader must
// outlive it.
class Driver
{
public:
    Driver(AS3::VM& vm, Reader& in) : Vm(vm), In(in) {}

    ScriptValue Str(const std::string& s)
    {
        // The length is passed explicitly, so a zero byte drawn by Text does not end the string
        // early.
        return ScriptValue::ConstructString(Vm.GetStringManager().CreateStringN(s.data(), s.size()));
    }
    static ScriptValue Int(int32_t i)
    {
        ScriptValue v;
        v.SetInt(i);
        return v;
    }
    static ScriptValue Num(double d)
    {
        ScriptValue v;
        v.SetNumber(d);
        return v;
    }
    AS3::Multiname Name(const char* name)
    {
        // Lookup is in the public namespace. The names handed in are string literals, so their
        // storage lasts for the whole run.
        return AS3::Multiname(&Vm.GetPublicNamespace(),
                              ScriptValue::ConstructString(Vm.GetStringManager().CreateConstString(name)));
    }
    // The arguments come by value because ExecuteProperty is given a pointer into the vector's own
    // storage.
    ScriptValue Call(const ScriptValue& self, const char* name, std::vector<ScriptValue> args)
    {
        ScriptValue result;
        (void)Vm.ExecuteProperty(Name(name), self, result, unsigned(args.size()), args.data());
        // An exception left pending would carry over into the next operation, so it is dropped
        // here. The status is ignored for the same reason a throw is tolerated.
        Vm.ClearException();
        return result;
    }
    ScriptValue Get(const ScriptValue& self, const char* name)
    {
        ScriptValue v;
        // A value that is not an object, or a failed read, yields a default value instead of
        // stopping the run.
        if (auto* o = AS3::Classes::ObjectOf(self)) (void)o->GetProperty(Name(name), v);
        Vm.ClearException();
        return v;
    }
    void Set(const ScriptValue& self, const char* name, const ScriptValue& v)
    {
        if (auto* o = AS3::Classes::ObjectOf(self)) (void)o->SetProperty(Name(name), v);
        Vm.ClearException();
    }
    ScriptValue New(const AS3::TypeInfo& type)
    {
        ScriptValue made;
        (void)Vm.ConstructByTypeInfo(made, type, 0, nullptr);
        Vm.ClearException();
        return made;
    }

    // Indexes near the edges more often than not.
    int32_t Index()
    {
        static constexpr int32_t Edges[] = {-1, 0, 1, 2, 5, 1000, INT32_MAX, INT32_MIN, -1000, 1023, 1024};
        const uint8_t pick = In.Get<uint8_t>();
        // Half of the byte values choose an edge: a pick of 13 gives 13 % 11 = 2, which is the
        // value 1. With the input used up, the pick is 0 and the result is -1.
        if (pick < 128) return Edges[pick % std::size(Edges)];
        return In.Get<int32_t>();
    }
    double Number()
    {
        static constexpr double Edges[] = {0, -1, 12.7, 127, 128, 1e9, -1e9, 0.5, 720, -720};
        const uint8_t pick = In.Get<uint8_t>();
        // Picks 0 to 99 choose an edge and 100 to 109 give NaN. From 110 up the next eight bytes
        // are taken as they are, so infinities and further NaNs can turn up as well.
        if (pick < 100) return Edges[pick % std::size(Edges)];
        if (pick < 110) return std::nan("");
        return In.Get<double>();
    }
    // Raw bytes (broken UTF-8 included), pieces of HTML and characters above U+FFFF.
    std::string Text()
    {
        static constexpr const char* Pieces[] = {
            "<b>",
            "</b>",
            "<p align='right'>",
            "</p>",
            "<a href='event:x'>",
            "</a>",
            "<font size='40'>",
            "<br>",
            "\xF0\x9F\x98\x80",
            "\n",
            "\r\n",
            "&amp;",
            "<img src='none' width='0'>",
            "<li>",
        };
        std::string s;
        // There are 0 to 15 parts. The long tail is added for 7 and 15 parts, the two counts whose
        // low three bits are all set.
        const uint8_t parts = In.Get<uint8_t>() % 16;
        for (uint8_t i = 0; i < parts; ++i)
        {
            // The pick selects the kind of part. Below 64 it is a piece from the table; from 64 to
            // 127 a run of one letter, so 100 gives 20 times 'w' and 80 gives an empty run; from
            // 128 up a single raw byte, which may be half of a UTF-8 sequence.
            const uint8_t pick = In.Get<uint8_t>();
            if (pick < 64)
                s += Pieces[pick % std::size(Pieces)];
            else if (pick < 128)
                s += std::string(size_t(pick % 40), char('a' + pick % 26));
            else
                s += char(In.Get<uint8_t>());
        }
        // Now and then a text past the conversion's local buffer.
        if ((parts & 7) == 7) s += std::string(1500, 'w');
        return s;
    }
    ScriptValue Format()
    {
        ScriptValue f = New(AS3::Classes::TextFormatType);
        static constexpr const char* Fields[] = {"size",   "bold",          "color",   "leftMargin",
                                                 "indent", "letterSpacing", "align",   "font",
                                                 "url",    "blockIndent",   "leading", "kerning"};
        // Up to four properties are set. Text or a number may go to any of them, so a size can
        // receive HTML and a url a number. A name drawn twice keeps the later value.
        const uint8_t n = In.Get<uint8_t>() % 5;
        for (uint8_t i = 0; i < n; ++i)
        {
            const char* field = Fields[In.Get<uint8_t>() % std::size(Fields)];
            if (In.Get<uint8_t>() & 1)
                Set(f, field, Str(Text()));
            else
                Set(f, field, Num(Number()));
        }
        if (In.Get<uint8_t>() % 4 == 0)
        {
            ScriptValue stops;
            if (Vm.MakeArray(stops))
            {
                // The length is set before element 0, so a length of 0 still grows to 1. The huge
                // length leaves an almost empty Array, which the format conversion has to cope
                // with.
                Set(stops, "length", Num(In.Get<uint8_t>() & 1 ? 4294967295.0 : double(In.Get<uint8_t>())));
                Set(stops, "0", Num(Number()));
                Set(f, "tabStops", stops);
            }
        }
        return f;
    }

    AS3::VM& Vm;
    Reader& In;
};

// The invariants every call must keep.
void Check(Driver& d, const ScriptValue& field)
{
    // Without a runtime field there is nothing to check.
    Fx::TextField* runtime = AS3::Classes::TextFieldOf(field);
    if (!runtime) return;
    // The values are read through the script getters, so the check also runs the code that a movie
    // would use. If one of them does not convert to a number, the check ends there.
    double length = 0, begin = 0, end = 0, scroll = 0, maxScroll = 0, h = 0, maxH = 0;
    if (!d.Get(field, "length").ToNumber(length) || !d.Get(field, "selectionBeginIndex").ToNumber(begin) ||
        !d.Get(field, "selectionEndIndex").ToNumber(end) || !d.Get(field, "scrollV").ToNumber(scroll) ||
        !d.Get(field, "maxScrollV").ToNumber(maxScroll) || !d.Get(field, "scrollH").ToNumber(h) ||
        !d.Get(field, "maxScrollH").ToNumber(maxH))
        return;
    // scrollV counts from 1 and scrollH from 0, so an empty field must still report a scrollV of 1
    // and a maxScrollV of at least 1.
    if (begin < 0 || begin > end || end > length || scroll < 1 || scroll > maxScroll || h < 0 || h > maxH)
    {
        std::fprintf(stderr, "selection %g..%g of %g, scrollV %g of %g, scrollH %g of %g\n", begin, end,
                     length, scroll, maxScroll, h, maxH);
        // Aborting makes the fuzzer keep the input as a failure; the values are printed first
        // because the process ends here.
        std::abort();
    }
}

// Operations one input runs: each may append 1.5 KB of text and every check formats the field, so
// an input's work grows with the square of its operations.
constexpr unsigned MaxOperations = 24;

// Decodes and runs operations until the bytes or the allowance run out. Field and sheet live
// through all of them, so the effects pile up: a selection set by one step is met by the text
// change of a later one.
void Run(Driver& d, const ScriptValue& field, const ScriptValue& sheet)
{
    for (unsigned step = 0; step < MaxOperations && !d.In.Empty(); ++step)
    {
        const uint8_t kind = d.In.Get<uint8_t>();
        switch (kind % 16)
        {
        case 0:
            d.Set(field, "text", d.Str(d.Text()));
            break;
        case 1:
            d.Set(field, "htmlText", d.Str(d.Text()));
            break;
        case 2:
            d.Call(field, "appendText", {d.Str(d.Text())});
            break;
        case 3:
        {
            // Nothing sorts or clamps the two indexes, so reversed, negative and far too large
            // ranges all reach replaceText.
            const int32_t begin = d.Index();
            const int32_t end = d.Index();
            d.Call(field, "replaceText", {Driver::Int(begin), Driver::Int(end), d.Str(d.Text())});
            break;
        }
        case 4:
            d.Call(field, "replaceSelectedText", {d.Str(d.Text())});
            break;
        case 5:
        {
            const int32_t begin = d.Index();
            d.Call(field, "setSelection", {Driver::Int(begin), Driver::Int(d.Index())});
            break;
        }
        case 6:
            d.Set(field, d.In.Get<uint8_t>() & 1 ? "scrollV" : "scrollH", Driver::Int(d.Index()));
            break;
        case 7:
        {
            // The format is drawn before the range, so its bytes come first in the operation.
            const ScriptValue format = d.Format();
            const int32_t begin = d.Index();
            d.Call(field, "setTextFormat", {format, Driver::Int(begin), Driver::Int(d.Index())});
            break;
        }
        case 8:
        {
            const int32_t begin = d.Index();
            d.Call(field, "getTextFormat", {Driver::Int(begin), Driver::Int(d.Index())});
            break;
        }
        case 9:
        {
            // These queries are grouped because each takes a single integer index.
            static constexpr const char* Queries[] = {
                "getLineLength",     "getLineOffset",           "getLineText",        "getLineMetrics",
                "getCharBoundaries", "getFirstCharInParagraph", "getParagraphLength", "getLineIndexOfChar"};
            d.Call(field, Queries[d.In.Get<uint8_t>() % std::size(Queries)], {Driver::Int(d.Index())});
            break;
        }
        case 10:
        {
            const double x = d.Number();
            d.Call(field, d.In.Get<uint8_t>() & 1 ? "getCharIndexAtPoint" : "getLineIndexAtPoint",
                   {Driver::Num(x), Driver::Num(d.Number())});
            break;
        }
        case 11:
        {
            // embedFonts is among the flags, so an input can turn off the setting that the entry
            // point turned on.
            static constexpr const char* Flags[] = {"multiline",     "wordWrap",  "displayAsPassword",
                                                    "selectable",    "border",    "background",
                                                    "condenseWhite", "embedFonts"};
            ScriptValue on;
            on.SetBool(d.In.Get<uint8_t>() & 1);
            d.Set(field, Flags[d.In.Get<uint8_t>() % std::size(Flags)], on);
            break;
        }
        case 12:
        {
            static constexpr const char* Sizes[] = {"none", "left", "right", "center", "other"};
            static constexpr const char* Types[] = {"input", "dynamic", "other"};
            // The low bit chooses the property and the remaining bits the value. A pick of 7 gives
            // autoSize and 3 % 5 = 3, "center"; a pick of 4 gives type and 2 % 3 = 2, "other", a
            // name that is not a valid type.
            const uint8_t pick = d.In.Get<uint8_t>();
            if (pick & 1)
                d.Set(field, "autoSize", d.Str(Sizes[(pick >> 1) % std::size(Sizes)]));
            else
                d.Set(field, "type", d.Str(Types[(pick >> 1) % std::size(Types)]));
            break;
        }
        case 13:
        {
            const uint8_t pick = d.In.Get<uint8_t>();
            // Bit 0 parses CSS into the sheet and bit 1 attaches it; with bit 1 clear the field
            // loses its sheet. The same sheet serves the whole input, so it can be parsed again
            // while the field is using it.
            if (pick & 1) d.Call(sheet, "parseCSS", {d.Str(d.Text())});
            ScriptValue none;
            none.SetNull();
            d.Set(field, "styleSheet", pick & 2 ? sheet : none);
            break;
        }
        case 14:
            if (d.In.Get<uint8_t>() & 1)
                d.Set(field, "maxChars", Driver::Int(d.Index()));
            else
                d.Set(field, "restrict", d.Str(d.Text()));
            break;
        // Only the remainder 15 gets here, since 0 to 14 have their own cases.
        default:
            d.Set(field, "defaultTextFormat", d.Format());
            break;
        }
        Check(d, field);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LsTest::StartFuzzKernel();
    // Inputs above 8192 bytes are skipped.
    if (size > (1u << 13)) return 0;
    // Built once and kept static because the movie, which lives across inputs, is made from these
    // bytes.
    static const std::vector<uint8_t> bytes = LsTest::EmbeddedFontMovie();
    // One started movie serves every input (starting one costs far more than an input's calls); each
    // input's field and style sheet are released when it ends, never placed on the stage. Never
    // destroyed: the kernel's heap goes first at exit.
    static LsTest::FuzzMovie& fuzzMovie = *new LsTest::FuzzMovie(bytes);
    // If the movie cannot be started, the input is passed over without being run.
    if (MovieImpl* movie = fuzzMovie.GetStarted())
    {
        auto& root = *static_cast<AS3::MovieRoot*>(movie->ScriptRoot.GetPtr());
        if (AS3::VM* vm = root.GetVM())
        {
            Reader in(data, size);
            Driver d(*vm, in);
            // The field and the sheet are locals declared after the driver, so they are released
            // before it, while the VM is still there.
            ScriptValue field = d.New(AS3::Classes::TextFieldType);
            ScriptValue sheet = d.New(AS3::Classes::StyleSheetType);
            if (AS3::Classes::TextFieldOf(field))
            {
                // Embedded fonts are switched on before the first operation, so the text starts
                // out using the font inside the movie.
                d.Set(field, "embedFonts",
                      []
                      {
                          ScriptValue on;
                          on.SetBool(true);
                          return on;
                      }());
                Run(d, field, sheet);
            }
        }
    }
    return 0;
}
