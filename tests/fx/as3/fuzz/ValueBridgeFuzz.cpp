// Random sequences of host operations on the bridge test movie (tests/fx/as3/data/bridge): variable
// paths built from a token table, conversion requests, set kinds, array element types, indices and
// counts, argument formats, member and element operations and clips made by the host. Nothing may
// read out of bounds, crash or leak; script errors are reported and cleared.
//
// Input: a sequence of operations, each an opcode byte followed by the bytes it reads; a read past
// the end gives zeros.
#include "fx/Movie.h"
#include "fx/as3/AS3SupportImpl.h"
#include "fx/as3/MovieRoot.h"
#include "fx/core/MovieImpl.h"
#include "fx/load/LoadStates.h"
#include "fx/load/Loader.h"
#include "fx/load/MovieDef.h"
#include "kernel/Log.h"
#include "kernel/SysAlloc.h"
#include "kernel/System.h"
#include "tests/fx/as3/support/FuzzMovie.h"

#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;

namespace
{

// The file is read on the first call and kept, as disk access for each input would be slow. A file
// that cannot be opened gives an empty vector, which the entry point checks.
const std::vector<uint8_t>& MovieBytes()
{
    static const std::vector<uint8_t> bytes = []
    {
        // Binary mode keeps the bytes exact where text mode would translate line ends.
        std::ifstream in(std::string(LS_SOURCE_ROOT) + "/tests/fx/as3/data/bridge/bridge.swf",
                         std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }();
    return bytes;
}

// A cursor over borrowed bytes. Pos stops at Size, so reading past the end gives zeros and an
// operation cut short still gets all its operands.
class Reader
{
public:
    Reader(const uint8_t* data, size_t size) : Data(data), Size(size) {}
    bool More() const { return Pos < Size; }
    uint8_t Byte() { return Pos < Size ? Data[Pos++] : 0; }
    // Builds the value with the lowest byte first: 01 02 00 00 gives 513, and a lone last byte 05
    // gives 5. The cast before the shift keeps the top byte out of a signed int's sign bit.
    uint32_t Word()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= uint32_t(Byte()) << (8 * i);
        return v;
    }

private:
    const uint8_t* Data;
    size_t Size;
    size_t Pos = 0;
};

// Input bytes pick entries by remainder, so adding or moving an entry changes what saved inputs
// do.
const char* const Tokens[] = {"root",  "_root",  "_level0", "stage", "score",    "data",  "a",   "b",
                              "c",     "list",   "0",       "1",     "count",    "x",     "@x",  "nothing",
                              "hud",   "",       "menu",    "dyn",   "mixed",    "words", "sum", "describe",
                              "bytes", "Bridge", "flash",   "utils", "getTimer", "title"};
constexpr size_t TokenCount = sizeof(Tokens) / sizeof(Tokens[0]);

// Joins zero to four tokens with dots. Bytes 2, 0, 4 give "root.score": two tokens, entries 0 and
// 4. A count of zero gives an empty path.
std::string Path(Reader& r)
{
    const unsigned n = r.Byte() % 5;
    std::string path;
    for (unsigned i = 0; i < n; ++i)
    {
        if (i) path += '.';
        path += Tokens[r.Byte() % TokenCount];
    }
    return path;
}

// A format of at most eight items: each item takes at most one of the arguments passed.
std::string Format(Reader& r)
{
    // Four of the sixteen characters are percent signs, so about a quarter of the bytes start an
    // item.
    static const char Letters[] = "%%%%dfsbnuhlx ,;";
    const unsigned n = r.Byte() % 12;
    std::string f;
    unsigned items = 0;
    for (unsigned i = 0; i < n; ++i)
    {
        // Taking one off sizeof leaves out the terminator, which would otherwise end the format
        // early.
        const char c = Letters[r.Byte() % (sizeof(Letters) - 1)];
        // The ninth percent sign ends the loop before it is appended. Each sign counts, even the
        // second of a "%%" pair, so the count can run over the real number of items but not under.
        if (c == '%' && ++items > 8) break;
        f += c;
    }
    return f;
}

// One byte picks the kind and the operands follow. Strings, arrays and objects are made by the
// movie, the rest are set directly. Exhausted input gives the integer 0.
void HostValueOf(Reader& r, Movie& movie, Fx::Value* out)
{
    switch (r.Byte() % 6)
    {
    case 0:
        out->SetInt(int32_t(r.Word()));
        break;
    case 1:
        // Dividing by seven gives fractions of both signs, for example 10 becomes about 1.43, and
        // the result is always finite.
        out->SetNumber(double(int32_t(r.Word())) / 7.0);
        break;
    case 2:
        movie.CreateString(out, Tokens[r.Byte() % TokenCount]);
        break;
    case 3:
        movie.CreateArray(out);
        break;
    case 4:
        movie.CreateObject(out);
        break;
    default:
        out->SetNull();
        break;
    }
}

// Each operation reads a path first and then its opcode, even when the opcode makes no use of the
// path. The end of input is tested only between operations, so the last one may finish on zeros.
void Play(MovieImpl& movie, Reader& r)
{
    // Text items of a format get this buffer. Its zeros end a string at once, whether it is read
    // as narrow or wide characters.
    static const char16_t Zeros[8] = {};
    const void* z = Zeros;
    Fx::Value main;
    movie.GetVariable(&main, "root");
    for (unsigned ops = 0; r.More() && ops < 64; ++ops)
    {
        const std::string path = Path(r);
        switch (r.Byte() % 10)
        {
        case 0:
        {
            Fx::Value v;
            // The low four bits of the byte choose the kind asked for, including numbers that may
            // match no kind.
            v.Kind = Fx::Value::Flag_ConvertRequest | (r.Byte() & 0x0F);
            movie.GetVariable(&v, path.c_str());
            break;
        }
        case 1:
        {
            Fx::Value v;
            HostValueOf(r, movie, &v);
            movie.SetVariable(path.c_str(), v, r.Byte() % 3);
            break;
        }
        case 2:
        {
            const int type = r.Byte() % 6;
            const unsigned index = r.Byte() % 8, count = r.Byte() % 17;
            // Type 5 writes whole Value objects, which need constructed storage; the other types
            // write into plain 8-byte slots. Both buffers hold sixteen elements, the most that
            // count allows.
            if (type == 5)
            {
                Fx::Value values[16];
                movie.GetVariableArray(type, path.c_str(), index, values, count > 16 ? 16 : count);
            }
            else
            {
                uint64_t buffer[16] = {};
                movie.GetVariableArray(type, path.c_str(), index, buffer, count > 16 ? 16 : count);
            }
            break;
        }
        case 3:
        {
            const int type = r.Byte() % 6;
            // Half of the byte values take a full 32-bit index, which reaches huge positions; the
            // others stay below 256.
            const unsigned index = (r.Byte() & 1) ? r.Word() : r.Byte();
            const unsigned count = r.Byte() % 5;
            const char* texts[4] = {"a", nullptr, "", "b"};
            const char16_t* wide[4] = {u"w", nullptr, u"", u"\u00e9"};
            const double doubles[4] = {1.5, -0.0, 1e300, 3};
            const float floats[4] = {1.5f, 2, 3, 4};
            const int32_t ints[4] = {1, -2, 3, INT32_MIN};
            Fx::Value values[4];
            for (Fx::Value& v : values)
                HostValueOf(r, movie, &v);
            // The order must match the type numbers, since type indexes this table: 0 is ints, 3
            // is narrow text and 5 is Value, as in the array read above. Each source has four
            // elements, the highest count.
            const void* sources[6] = {ints, doubles, floats, texts, wide, values};
            movie.SetVariableArray(type, path.c_str(), index, sources[type], count, r.Byte() % 3);
            break;
        }
        case 4:
        {
            const std::string format = Format(r);
            Fx::Value out;
            // Eight pointers and eight doubles match the limit of eight items kept by Format.
            movie.InvokeVariadic(path.c_str(), &out, format.c_str(), z, z, z, z, z, z, z, z, 1.0, 2.0, 3.0,
                                 4.0, 5.0, 6.0, 7.0, 8.0);
            break;
        }
        case 5:
        {
            Fx::Value args[3], out;
            for (Fx::Value& v : args)
                HostValueOf(r, movie, &v);
            // The count goes from 0 to 3, so it never passes the end of args.
            movie.Invoke(path.c_str(), &out, args, r.Byte() % 4);
            break;
        }
        case 6:
            if (r.Byte() & 1)
                movie.GetVariableArraySize(path.c_str());
            else
                movie.SetVariableArraySize(path.c_str(), r.Byte() % 9, r.Byte() % 3);
            break;
        case 7:
        {
            Fx::Value target;
            // The calls below go through the value's Interface and object data, so a path that
            // fails or leads to a plain value ends the operation here.
            if (!movie.GetVariable(&target, path.c_str()) || !target.IsObject()) break;
            const char* name = Tokens[r.Byte() % TokenCount];
            Fx::Value v;
            switch (r.Byte() % 5)
            {
            case 0:
                target.Interface->GetMember(target.GetObjectData(), name, &v, target.IsDisplayObject());
                break;
            case 1:
                target.Interface->HasMember(target.GetObjectData(), name, target.IsDisplayObject());
                break;
            case 2:
                HostValueOf(r, movie, &v);
                target.Interface->SetMember(target.GetObjectData(), name, v, target.IsDisplayObject());
                break;
            case 3:
                target.Interface->DeleteMember(target.GetObjectData(), name);
                break;
            default:
            {
                Fx::Value::DisplayInfo info;
                // The current state is fetched first, so fields not overwritten below keep what
                // this call left in them.
                target.Interface->GetDisplayInfo(target.GetObjectData(), &info);
                // Only the low 16 bits of the word are kept, and the mask is drawn apart from the
                // fields, so it need not agree with them.
                info.SetMask = uint16_t(r.Word());
                info.X = double(int32_t(r.Word()));
                info.XScale = double(int32_t(r.Word())) / 3;
                info.Rotation = double(int32_t(r.Word()));
                target.Interface->SetDisplayInfo(target.GetObjectData(), info);
                break;
            }
            }
            break;
        }
        case 8:
        {
            Fx::Value target;
            // The element calls take array data, so other kinds of object are turned away too.
            if (!movie.GetVariable(&target, path.c_str()) || target.GetKind() != Fx::Value::Kind_Array) break;
            void* a = target.GetObjectData();
            Fx::Value v;
            switch (r.Byte() % 4)
            {
            case 0:
                // The count is signed: byte 0xFF asks for -1 elements.
                target.Interface->RemoveElements(a, r.Byte() % 8, int(int8_t(r.Byte())));
                break;
            case 1:
                target.Interface->PopBack(a, &v);
                break;
            case 2:
                target.Interface->GetElement(a, r.Byte() % 8, &v);
                break;
            default:
                HostValueOf(r, movie, &v);
                // Indices run up to 63, well past the sizes of 0 to 8 that the resize operation
                // sets.
                target.Interface->SetElement(a, r.Byte() % 64, v);
                break;
            }
            break;
        }
        default:
        {
            if (!main.IsObject()) break;
            Fx::Value made;
            // Depths run from -128 to 127, so byte 200 becomes -56.
            const int32_t depth = int32_t(int8_t(r.Byte()));
            if (r.Byte() & 1)
                main.Interface->CreateEmptyMovieClip(main.GetObjectData(), &made,
                                                     Tokens[r.Byte() % TokenCount], depth);
            else
                main.Interface->AttachMovie(main.GetObjectData(), &made, Tokens[r.Byte() % TokenCount],
                                            Tokens[r.Byte() % TokenCount], depth, nullptr);
            break;
        }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LsTest::StartFuzzKernel();
    const std::vector<uint8_t>& bytes = MovieBytes();
    // Without the movie's bytes there is nothing to play, so the input is skipped.
    if (bytes.empty() || size > 4096) return 0;
    // A new movie is made for each input, so variables and clips left by one do not reach the
    // next.
    LsTest::FuzzMovie fuzzMovie(bytes, false);
    if (MovieImpl* movie = fuzzMovie.GetStarted())
    {
        Reader r(data, size);
        Play(*movie, r);
    }
    return 0;
}
