/*
 * Drives the script-facing byte array by member name and compares the raw bytes, the position and
 * the pending error after each step. ByteArrayTest supplies the helpers for that;
 * ObjectEncodingTest adds a decode and encode pair on top, and GrowingStream feeds the AMF3 reader
 * directly, without a script call. Reads and writes share one position, so a test rewinds before
 * it reads back what it wrote. Error() also clears what it reports, so it has to follow the
 * failing call before the next one is judged. Classes::ByteArrayLimit is shared by all arrays:
 * tests lower it only around the calls under test and then restore it.
 */
#include "fx/as3/classes/flash/utils/ByteArray.h"

#include "fx/as3/vm/Amf3.h"
#include "fx/as3/vm/AppDomain.h"
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/Object.h"

#include "tests/fx/as3/classes/ClassesFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx::AS3;
namespace AS3 = Lodestone::Fx::AS3;
using LsTest::Int;
using LsTest::UInt;

namespace
{

// Makes a Number even from a whole value, so Num(1.0) is not passed on as an int.
Value Num(double d)
{
    Value v;
    v.SetNumber(d);
    return v;
}

class ByteArrayTest : public LsTest::ClassesFixture
{
protected:
    void TearDown() override
    {
        // A failed ASSERT leaves the test body early but still reaches this point, so a lowered
        // limit cannot leak into the next test.
        Classes::ByteArrayLimit = 0xFFFFFFFFu;
        LsTest::ClassesFixture::TearDown();
    }
    Value NewBytes()
    {
        Value v;
        EXPECT_TRUE(Vm().MakeByteArray(v));
        return v;
    }
    // Dereferences without a check: the value must hold a byte array, and it must stay alive as
    // long as the reference is used.
    instance::ByteArray& B(const Value& v) { return *Classes::AsByteArray(v); }
    // Calls a script method by name. It hides the base fixture's member of the same name, which is
    // why the property helpers spell out LsTest::ClassesFixture::M.
    Value M(const Value& v, const char* name, std::initializer_list<Value> args = {})
    {
        return Call(v, name, args, false);
    }
    // The success flag is dropped, so a failing read is noticed only through Error(). A test that
    // needs the flag itself calls GetProperty directly.
    Value Get(const Value& v, const char* name)
    {
        Value r;
        (void)static_cast<AS3::Object*>(v.GetObject())->GetProperty(LsTest::ClassesFixture::M->Name(name), r);
        return r;
    }
    void Set(const Value& v, const char* name, const Value& value)
    {
        (void)static_cast<AS3::Object*>(v.GetObject())
            ->SetProperty(LsTest::ClassesFixture::M->Name(name), value);
    }
    // Returns a copy of the whole content, whatever the position, so it stays valid when the array
    // later grows or is replaced.
    std::vector<uint8_t> Bytes(const Value& v)
    {
        const auto& b = B(v);
        return std::vector<uint8_t>(b.GetData(), b.GetData() + b.GetLength());
    }
    // The pending error's class and id, cleared; "" when none.
    std::string Error()
    {
        const LsTest::PendingError e = LsTest::TakePendingError(Vm());
        return e.Pending ? e.ClassName + " " + std::to_string(e.Id) : "";
    }
};

TEST_F(ByteArrayTest, NewArrayDefaults)
{
    const Value b = NewBytes();
    EXPECT_EQ(Get(b, "length").AsUInt(), 0u);
    EXPECT_EQ(Get(b, "position").AsUInt(), 0u);
    EXPECT_EQ(Text(Get(b, "endian")), "bigEndian");
    EXPECT_EQ(Get(b, "objectEncoding").AsUInt(), 3u);
}

TEST_F(ByteArrayTest, FixedWidthValuesInBothOrders)
{
    // Integers wider than the field lose their high bits: 0x12345 as a short leaves 0x2345, bytes
    // 23 45, and 0x1FF as a byte leaves FF. The float 1.0 is 3F800000, so little endian stores 00
    // 00 80 3F. An undefined value counts as false.
    const struct Case
    {
        const char* write;
        Value value;
        bool little;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"writeInt", Int(1), false, {0, 0, 0, 1}},
        {"writeInt", Int(1), true, {1, 0, 0, 0}},
        {"writeShort", Int(-2), false, {0xFF, 0xFE}},
        {"writeShort", Int(0x12345), false, {0x23, 0x45}},
        {"writeUnsignedInt", UInt(0xA0B0C0D0u), true, {0xD0, 0xC0, 0xB0, 0xA0}},
        {"writeDouble", Num(1.0), false, {0x3F, 0xF0, 0, 0, 0, 0, 0, 0}},
        {"writeFloat", Num(1.0), true, {0, 0, 0x80, 0x3F}},
        {"writeByte", Int(0x1FF), false, {0xFF}},
        {"writeBoolean", Value(), false, {0}},
    };
    for (const Case& c : cases)
    {
        const Value b = NewBytes();
        // The order has to be chosen before the write, because the bytes are laid down in it at
        // once.
        if (c.little) Set(b, "endian", Str("littleEndian"));
        (void)M(b, c.write, {c.value});
        EXPECT_EQ(Error(), "") << c.write;
        EXPECT_EQ(Bytes(b), c.bytes) << c.write << (c.little ? " little" : " big");
    }

    const Value b = NewBytes();
    (void)M(b, "writeShort", {Int(-2)});
    Set(b, "position", UInt(0));
    // The same bytes FF FE read as -2 when signed and as 65534 when unsigned, which is 65536 - 2.
    EXPECT_EQ(M(b, "readShort").AsInt(), -2);
    Set(b, "position", UInt(0));
    EXPECT_EQ(M(b, "readUnsignedShort").AsUInt(), 65534u);
    (void)M(b, "writeFloat", {Num(0.1)});
    // The unsigned read left the position at 2, so the float was written to bytes 2 to 5 and is
    // read back from there.
    Set(b, "position", UInt(2));
    // 0.1 is rounded to single precision on writing; widening it again gives this neighbouring
    // double and not 0.1.
    EXPECT_EQ(M(b, "readFloat").AsNumber(), 0.10000000149011612);
}

TEST_F(ByteArrayTest, LengthAndPositionRules)
{
    const Value b = NewBytes();
    (void)M(b, "writeInt", {Int(-1)});
    // Cutting four bytes to three also pulls the position from 4 back to 3. Growing to six fills
    // with zeros, so the FF that was cut off does not return, and the position stays at 3.
    Set(b, "length", UInt(3));
    Set(b, "length", UInt(6));
    EXPECT_EQ(Bytes(b), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0, 0, 0}));
    EXPECT_EQ(Get(b, "position").AsUInt(), 3u);

    // A position past the end grows nothing until a write fills the gap with zeros.
    const Value c = NewBytes();
    Set(c, "position", UInt(5));
    EXPECT_EQ(Get(c, "length").AsUInt(), 0u);
    // Length minus position would be negative here; the count stops at 0 and does not wrap.
    EXPECT_EQ(Get(c, "bytesAvailable").AsUInt(), 0u);
    (void)M(c, "readByte");
    EXPECT_EQ(Error(), "EOFError 0");
    EXPECT_EQ(Get(c, "position").AsUInt(), 5u);
    (void)M(c, "writeByte", {Int(9)});
    EXPECT_EQ(Bytes(c), (std::vector<uint8_t>{0, 0, 0, 0, 0, 9}));
    Set(c, "length", UInt(2));
    EXPECT_EQ(Get(c, "position").AsUInt(), 2u);

    // EOF keeps the position; element reads past the end are 1508; writes append.
    (void)M(c, "readByte");
    EXPECT_EQ(Error(), "EOFError 0");
    EXPECT_EQ(Get(c, "position").AsUInt(), 2u);
    Value r;
    // Index 2 equals the length, the first index past the end. GetProperty is called directly to
    // check that it reports failure as well as raising the error.
    EXPECT_FALSE(
        static_cast<AS3::Object*>(c.GetObject())->GetProperty(LsTest::ClassesFixture::M->Name("2"), r));
    EXPECT_EQ(Error(), "ArgumentError 1508");
    // Writing at the index equal to the length extends the array by one, and 0x107 keeps only its
    // low byte, 7.
    Set(c, "2", Int(0x107));
    EXPECT_EQ(Bytes(c), (std::vector<uint8_t>{0, 0, 7}));
}

TEST_F(ByteArrayTest, SizesPastTheLimitRaiseMemoryErrorAndChangeNothing)
{
    Classes::ByteArrayLimit = 16;
    const Value b = NewBytes();
    (void)M(b, "writeByte", {Int(1)});
    // The end of this write is 2^32: past any limit, and no storage is touched on the way.
    Set(b, "position", UInt(0xFFFFFFFFu));
    // Moving the position past the limit is allowed in itself; only a write that would need the
    // storage fails.
    EXPECT_EQ(Error(), "");
    (void)M(b, "readInt");
    EXPECT_EQ(Error(), "EOFError 0");
    (void)M(b, "writeByte", {Int(1)});
    EXPECT_EQ(Error(), "MemoryError 1000");
    // A failed write changes neither the length nor the position, so the script can carry on from
    // where it was.
    EXPECT_EQ(Get(b, "length").AsUInt(), 1u);
    EXPECT_EQ(Get(b, "position").AsUInt(), 0xFFFFFFFFu);

    // The smallest overrun: a byte written at position 16 would end at 17, one past the limit of
    // 16.
    Set(b, "position", UInt(16));
    (void)M(b, "writeByte", {Int(1)});
    EXPECT_EQ(Error(), "MemoryError 1000");
    EXPECT_EQ(Get(b, "length").AsUInt(), 1u);
    // readBytes into a target whose offset passes the limit.
    const Value t = NewBytes();
    // Rewinds the source so that its one byte can be read and the limit is the only thing in the
    // way: the target would have to reach 0xFFFFFFF0 + 1 bytes.
    Set(b, "position", UInt(0));
    (void)M(b, "readBytes", {t, UInt(0xFFFFFFF0u), UInt(1)});
    EXPECT_EQ(Error(), "MemoryError 1000");
    EXPECT_EQ(Get(t, "length").AsUInt(), 0u);
    Classes::ByteArrayLimit = 0xFFFFFFFFu;
}

TEST_F(ByteArrayTest, ReadAndWriteBytes)
{
    const Value src = NewBytes();
    for (int i = 1; i <= 4; ++i)
        (void)M(src, "writeByte", {Int(i)});
    const Value t = NewBytes();
    Set(src, "position", UInt(1));
    (void)M(src, "readBytes", {t});
    // Without a count, readBytes takes everything from the source's position to its end.
    EXPECT_EQ(Bytes(t), (std::vector<uint8_t>{2, 3, 4}));
    const Value t2 = NewBytes();
    Set(src, "position", UInt(0));
    (void)M(src, "readBytes", {t2, UInt(4), UInt(2)});
    // The offset applies to the target: its first four bytes are filled with zeros, and the two
    // bytes read follow them.
    EXPECT_EQ(Bytes(t2), (std::vector<uint8_t>{0, 0, 0, 0, 1, 2}));
    (void)M(src, "readBytes", {Value::GetNull()});
    EXPECT_EQ(Error(), "TypeError 1009");

    const Value w = NewBytes();
    (void)M(w, "writeBytes", {src, UInt(10)});
    // An offset past the source's end, 10 against a length of 4, writes nothing and raises
    // nothing. An explicit count is stricter: offset 1 plus 5 reaches 6, and that is a RangeError.
    EXPECT_EQ(Error(), "");
    EXPECT_EQ(Get(w, "length").AsUInt(), 0u);
    (void)M(w, "writeBytes", {src, UInt(1), UInt(5)});
    EXPECT_EQ(Error(), "RangeError 2006");
    // Writing itself at its end doubles the content, growth included.
    Set(src, "position", UInt(4));
    (void)M(src, "writeBytes", {src});
    EXPECT_EQ(Bytes(src), (std::vector<uint8_t>{1, 2, 3, 4, 1, 2, 3, 4}));
}

TEST_F(ByteArrayTest, TextEncodings)
{
    const Value b = NewBytes();
    (void)M(b, "writeUTF", {Str(std::string(65535, 'a').c_str())});
    EXPECT_EQ(Error(), "");
    // 65535 is the longest text the two-byte length prefix can state, so the prefix is FF FF.
    EXPECT_EQ(Bytes(b)[0], 0xFF);
    (void)M(b, "writeUTF", {Str(std::string(65536, 'a').c_str())});
    EXPECT_EQ(Error(), "RangeError 1001");
    // 2 prefix bytes plus 65535 of text. The refused string added nothing, not even its prefix.
    EXPECT_EQ(Get(b, "length").AsUInt(), 65537u);

    // A prefix of 4, then a UTF-8 byte order mark and the letter A. The mark counts towards the
    // length but is left out of the text.
    const uint8_t bom[] = {0, 4, 0xEF, 0xBB, 0xBF, 0x41};
    // Assign replaces the content and sets the position to 0, which the read below relies on.
    ASSERT_TRUE(B(b).Assign(bom, sizeof bom));
    EXPECT_EQ(Text(M(b, "readUTF")), "A");
    ASSERT_TRUE(B(b).Assign(bom + 2, 3));
    EXPECT_EQ(Text(M(b, "readUTFBytes", {UInt(3)})), "");
    // The mark alone gives an empty text, yet its three bytes count as read.
    EXPECT_EQ(Get(b, "position").AsUInt(), 3u);
    Set(b, "position", UInt(0));
    // Two of the mark's three bytes are no mark, so they stay in the text.
    EXPECT_EQ(Text(M(b, "readUTFBytes", {UInt(2)})), "\xEF\xBB");

    (void)M(b, "readMultiByte", {UInt(1), Str("UTF-8")});
    // UTF-8 and us-ascii are refused as character set names, whereas unicode, utf-16 and ascii are
    // accepted below.
    EXPECT_EQ(Error(), "TypeError 1508");
    (void)M(b, "writeMultiByte", {Str("A"), Str("us-ascii")});
    EXPECT_EQ(Error(), "TypeError 1508");
    const Value u = NewBytes();
    Set(u, "endian", Str("littleEndian"));
    (void)M(u, "writeMultiByte", {Str("AB"), Str("unicode")});
    EXPECT_EQ(Bytes(u), (std::vector<uint8_t>{0x41, 0, 0x42, 0}));
    // An odd count decodes whole units and moves past every byte.
    Set(u, "position", UInt(0));
    EXPECT_EQ(Text(M(u, "readMultiByte", {UInt(3), Str("utf-16")})), "A");
    EXPECT_EQ(Get(u, "position").AsUInt(), 3u);
    Set(u, "position", UInt(1));
    // The count is cut to what is left: from position 1 of 4 that is 00 42 00. The size is checked
    // because zero bytes count as characters and would end a C string.
    EXPECT_EQ(M(u, "readMultiByte", {UInt(100), Str("ascii")}).AsString().GetSize(), 3u);
    EXPECT_EQ(Get(u, "position").AsUInt(), 4u);

    Set(u, "endian", Str("middle"));
    // An unknown byte order is an ArgumentError, while an unknown character set above is a
    // TypeError with the same id.
    EXPECT_EQ(Error(), "ArgumentError 1508");
    (void)M(u, "writeUTFBytes", {Value::GetNull()});
    EXPECT_EQ(Error(), "TypeError 1507");
}

TEST_F(ByteArrayTest, ToStringByByteOrderMark)
{
    // The leading mark selects the decoding and is dropped: EF BB BF for UTF-8, FF FE for low byte
    // first, FE FF for high byte first. A mark with nothing after it gives an empty text.
    const struct Case
    {
        std::vector<uint8_t> bytes;
        const char* text;
    } cases[] = {
        {{0xEF, 0xBB, 0xBF, 0x41, 0x42}, "AB"},
        {{0xFF, 0xFE, 0x41, 0x00}, "A"},
        {{0xFE, 0xFF, 0x00, 0x41}, "A"},
        {{0xFE, 0xFF}, ""},
        {{0x41}, "A"},
        {{}, ""},
    };
    for (const Case& c : cases)
    {
        const Value b = NewBytes();
        ASSERT_TRUE(B(b).Assign(c.bytes.data(), c.bytes.size()));
        (void)B(b).SetPosition(c.bytes.size());
        // The position was moved to the end beforehand, so a full text here shows that toString
        // ignores it.
        EXPECT_EQ(Text(M(b, "toString")), c.text);
    }
}

TEST_F(ByteArrayTest, CompressAndUncompress)
{
    const Value b = NewBytes();
    (void)M(b, "compress");
    // Compressing an empty array leaves it empty and writes no zlib header.
    EXPECT_EQ(Get(b, "length").AsUInt(), 0u);
    (void)M(b, "writeUTFBytes", {Str("hello")});
    (void)M(b, "compress");
    const std::vector<uint8_t> z = Bytes(b);
    ASSERT_GE(z.size(), 2u);
    // 78 DA is the zlib header for the strongest compression level.
    EXPECT_EQ(z[0], 0x78);
    EXPECT_EQ(z[1], 0xDA);
    // Compress leaves the position at the end of the result, whereas uncompress sets it to 0.
    EXPECT_EQ(Get(b, "position").AsUInt(), z.size());
    (void)M(b, "uncompress");
    EXPECT_EQ(Text(M(b, "toString")), "hello");
    EXPECT_EQ(Get(b, "position").AsUInt(), 0u);

    // Not zlib: 1509 and nothing; cut short: 1509 with what was inflated.
    const Value bad = NewBytes();
    (void)M(bad, "writeUTFBytes", {Str("plain text")});
    (void)M(bad, "uncompress");
    EXPECT_EQ(Error(), "Error 1509");
    EXPECT_EQ(Get(bad, "length").AsUInt(), 0u);
    const Value big = NewBytes();
    for (int i = 0; i < 40000; ++i)
        (void)M(big, "writeByte", {Int(i * 7919 % 251)});
    (void)M(big, "compress");
    // Half of a valid stream: the header is sound and the data simply stops, so some of the 40000
    // bytes come out before the error.
    Set(big, "length", UInt(Get(big, "length").AsUInt() / 2));
    (void)M(big, "uncompress");
    EXPECT_EQ(Error(), "Error 1509");
    EXPECT_GT(Get(big, "length").AsUInt(), 0u);
    EXPECT_LT(Get(big, "length").AsUInt(), 40000u);

    // A bomb stops at the store limit with 1509, keeping what fits.
    const Value bomb = NewBytes();
    Set(bomb, "length", UInt(1 << 20));
    (void)M(bomb, "compress");
    // The limit is lowered only now, since the array of 1048576 zeros could not have been built
    // under it. It is restored before the results are read.
    Classes::ByteArrayLimit = 100000;
    (void)M(bomb, "uncompress");
    Classes::ByteArrayLimit = 0xFFFFFFFFu;
    EXPECT_EQ(Error(), "Error 1509");
    EXPECT_LE(Get(bomb, "length").AsUInt(), 100000u);

    Set(b, "objectEncoding", UInt(1));
    // Encoding 1 is rejected; 0 is accepted, like the default 3.
    EXPECT_EQ(Error(), "RangeError 1058");
    Set(b, "objectEncoding", UInt(0));
    EXPECT_EQ(Get(b, "objectEncoding").AsUInt(), 0u);
}

// Inflating stops at the store limit on a whole 8 KB step; a stream that fits exactly is whole.
TEST_F(ByteArrayTest, UncompressAtTheStoreLimit)
{
    constexpr uint32_t Size = 100000;
    struct Case
    {
        uint64_t Limit;
        const char* Error;
        uint32_t Kept;
    };
    // Twelve steps make 98304 bytes, and the thirteenth holds the last 1696. A limit of 99999
    // cannot take that last part, so 98304 remain; a limit of 98303 loses the twelfth step too and
    // keeps 90112; a limit of 100 keeps nothing.
    const Case cases[] = {
        {Size, "", Size},
        {Size + 1, "", Size},
        {Size - 1, "Error 1509", 12 * 8192},
        {12 * 8192, "Error 1509", 12 * 8192},
        {12 * 8192 - 1, "Error 1509", 11 * 8192},
        {100, "Error 1509", 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Limit);
        const Value b = NewBytes();
        // Fills the array with values that can be computed again from their index. The product
        // wraps in unsigned arithmetic, which is well defined, so the check below repeats it
        // exactly.
        for (uint32_t i = 0; i < Size; i += 4)
            (void)M(b, "writeInt", {Int(int32_t(i * 2654435761u % 1000))});
        (void)M(b, "compress");
        Classes::ByteArrayLimit = c.Limit;
        (void)M(b, "uncompress");
        Classes::ByteArrayLimit = 0xFFFFFFFFu;
        EXPECT_EQ(Error(), c.Error);
        EXPECT_EQ(Get(b, "length").AsUInt(), c.Kept);
        EXPECT_EQ(Get(b, "position").AsUInt(), 0u);
        const std::vector<uint8_t> kept = Bytes(b);
        // Each kept size is a multiple of 4, so this covers every byte. Adding to i, not
        // subtracting from the size, keeps the test right for an empty result.
        for (uint32_t i = 0; i + 4 <= kept.size(); i += 4)
        {
            // Puts the integer together high byte first, since the array was written in its
            // default order.
            const uint32_t v = uint32_t(kept[i]) << 24 | kept[i + 1] << 16 | kept[i + 2] << 8 | kept[i + 3];
            if (v != i * 2654435761u % 1000)
            {
                ADD_FAILURE() << "byte " << i;
                // One failure per case is enough; a shifted stream would otherwise report
                // thousands.
                break;
            }
        }
    }
}

TEST_F(ByteArrayTest, Files)
{
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() /
        ("ls-bytearray-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    std::filesystem::create_directories(dir);
    // No script runs: files stay in the working folder, which is the test's folder here.
    const std::filesystem::path previous = std::filesystem::current_path();
    // The working folder belongs to the whole process, so the old one is kept and set again before
    // the folders are removed.
    std::filesystem::current_path(dir);
    const std::string path = (dir / "out.bin").string();
    const Value b = NewBytes();
    (void)M(b, "writeUTFBytes", {Str("abc")});
    (void)M(b, "writeFile", {Str(path.c_str())});
    (void)M(b, "writeFile", {Str(path.c_str())});
    EXPECT_EQ(Error(), "");
    // The second writeFile appends, hence 3 + 3 bytes. Each call wrote the whole content although
    // the position was already at the end, and left it there.
    EXPECT_EQ(std::filesystem::file_size(path), 6u);
    EXPECT_EQ(Get(b, "position").AsUInt(), 3u);

    // readFile belongs to the class and not to an instance, so it is called on the class object
    // and returns a new array.
    ClassTraits* ct = Vm().GetClassTraits(VM::Core_ByteArray);
    const Value read = Call(Value::ConstructObject(ct->GetClass()), "readFile", {Str(path.c_str())}, false);
    ASSERT_NE(Classes::AsByteArray(read), nullptr);
    EXPECT_EQ(Text(M(read, "toString")), "abcabc");
    EXPECT_EQ(Get(read, "position").AsUInt(), 0u);
    (void)Call(Value::ConstructObject(ct->GetClass()), "readFile", {Str((dir / "missing").string().c_str())},
               false);
    EXPECT_EQ(Error(), "Error 1500");
    (void)Call(Value::ConstructObject(ct->GetClass()), "readFile", {Value::GetNull()}, false);
    EXPECT_EQ(Error(), "TypeError 1507");

    // Nothing outside the folder is read or written, through a link planted in it either.
    const std::filesystem::path outside = dir.string() + "-outside";
    std::filesystem::create_directories(outside);
    std::ofstream(outside / "secret.bin") << "s";
    std::filesystem::create_directory_symlink(outside, dir / "planted");
    const std::string up = "../" + outside.filename().string();
    // Four ways out: an absolute path, one that climbs with dots, one through the link, and one
    // that starts with a backslash.
    for (const std::string& escape :
         {(outside / "secret.bin").string(), up + "/secret.bin", std::string("planted/secret.bin"),
          "\\" + (outside / "secret.bin").relative_path().string()})
    {
        SCOPED_TRACE(escape);
        (void)Call(Value::ConstructObject(ct->GetClass()), "readFile", {Str(escape.c_str())}, false);
        EXPECT_EQ(Error(), "Error 1500");
        (void)M(b, "writeFile", {Str((escape + ".new").c_str())});
        EXPECT_EQ(Error(), "Error 1501");
    }
    // Still just the one file created above: none of the refused writes left a .new file behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(outside), {}), 1);
    const Value inside = Call(Value::ConstructObject(ct->GetClass()), "readFile", {Str("out.bin")}, false);
    EXPECT_EQ(Text(M(inside, "toString")), "abcabc");
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(outside);
    std::filesystem::remove_all(dir);
}

TEST_F(ByteArrayTest, ObjectEncodingExactBytes)
{
    // The first byte is the type marker. 268435456 is 2^28, one more than a signed 29-bit integer
    // holds, so it goes out as a double under marker 5. 4026531840 has the same bits as -2^28,
    // which would fit; it must be judged as unsigned and also becomes a double.
    const struct Case
    {
        Value value;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {Int(-1), {4, 0xFF, 0xFF, 0xFF, 0xFF}},
        {Int(0), {4, 0}},
        {Int(268435456), {5, 0x41, 0xB0, 0, 0, 0, 0, 0, 0}},
        {UInt(4026531840u), {5, 0x41, 0xEE, 0, 0, 0, 0, 0, 0}},
        {Value(), {0}},
        {Value::GetNull(), {1}},
    };
    for (const Case& c : cases)
    {
        const Value b = NewBytes();
        (void)M(b, "writeObject", {c.value});
        EXPECT_EQ(Bytes(b), c.bytes);
        Set(b, "position", UInt(0));
        const Value back = M(b, "readObject");
        EXPECT_EQ(Error(), "");
        // Compared as text, because an integer written as a double comes back as a Number.
        EXPECT_EQ(Vm().ValueToString(back).ToCStr(), Vm().ValueToString(c.value).ToCStr());
    }
    // Zero spelled in four bytes instead of one; the longer form must decode to the same value.
    const uint8_t zero[] = {4, 0x80, 0x80, 0x80, 0};
    const Value b = NewBytes();
    ASSERT_TRUE(B(b).Assign(zero, sizeof zero));
    EXPECT_EQ(M(b, "readObject").AsInt(), 0);
}

TEST_F(ByteArrayTest, ObjectEncodingStringsArraysAndReferences)
{
    // Two equal strings: the second is a reference; empty strings never are.
    Value array;
    ASSERT_TRUE(Vm().MakeArray(array));
    auto* a = static_cast<AS3::Object*>(array.GetObject());
    ASSERT_TRUE(Vm().PushToArray(*a, Str("ab")));
    ASSERT_TRUE(Vm().PushToArray(*a, Str("ab")));
    ASSERT_TRUE(Vm().PushToArray(*a, Str("")));
    ASSERT_TRUE(Vm().PushToArray(*a, Str("")));
    ASSERT_TRUE(Vm().PushToArray(*a, array));
    const Value b = NewBytes();
    (void)M(b, "writeObject", {array});
    // Marker 9 is an array, 11 is 5 * 2 + 1 for five elements, and 1 ends the named part. String
    // ab has the header 2 * 2 + 1 = 5; its repeat is 6 0, a reference to string 0. The closing 9 0
    // refers to object 0, the array itself.
    EXPECT_EQ(Bytes(b), (std::vector<uint8_t>{9, 11, 1, 6, 5, 'a', 'b', 6, 0, 6, 1, 6, 1, 9, 0}));
    Set(b, "position", UInt(0));
    const Value back = M(b, "readObject");
    ASSERT_TRUE(back.IsObject());
    Value self;
    ASSERT_TRUE(
        static_cast<AS3::Object*>(back.GetObject())->GetProperty(LsTest::ClassesFixture::M->Name("4"), self));
    EXPECT_EQ(self.GetObject(), back.GetObject());
    // The cycle is kept: release it for the collector.
    (void)static_cast<AS3::Object*>(back.GetObject())
        ->SetProperty(LsTest::ClassesFixture::M->Name("4"), Value());
    (void)a->SetProperty(LsTest::ClassesFixture::M->Name("4"), Value());

    // A reference index equal to the table size.
    const uint8_t badRef[] = {9, 2};
    ASSERT_TRUE(B(b).Assign(badRef, sizeof badRef));
    (void)M(b, "readObject");
    EXPECT_EQ(Error(), "RangeError 1506");
    // A byte array declaring 2^28 - 1 bytes in a short input allocates nothing and ends in EOF.
    const uint8_t huge[] = {12, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2};
    ASSERT_TRUE(B(b).Assign(huge, sizeof huge));
    (void)M(b, "readObject");
    EXPECT_EQ(Error(), "EOFError 0");
}

TEST_F(ByteArrayTest, ObjectEncodingDeepNestingFailsWithRecursionError)
{
    std::vector<uint8_t> deep;
    // Each triple opens an array with one element and no named part, and the next triple is that
    // element, so the input nests 100000 levels deep.
    for (int i = 0; i < 100000; ++i)
    {
        deep.push_back(9);
        deep.push_back(3);
        deep.push_back(1);
    }
    const Value b = NewBytes();
    ASSERT_TRUE(B(b).Assign(deep.data(), deep.size()));
    (void)M(b, "readObject");
    EXPECT_EQ(Error(), "Error 1023");
}

TEST_F(ByteArrayTest, UTF16TextWritesAndJoinsSurrogatePairs)
{
    // U+1F600 less 0x10000 is 0xF600; its upper ten bits give D83D and its lower ten DE00, stored
    // as 3D D8 00 DE.
    const struct Case
    {
        const char* name;
        std::string text;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"two-byte character", "A\xC3\xA9", {0x41, 0, 0xE9, 0}},
        {"past U+FFFF", "\xF0\x9F\x98\x80", {0x3D, 0xD8, 0x00, 0xDE}},
        {"the last character", "\xF4\x8F\xBF\xBFz", {0xFF, 0xDB, 0xFF, 0xDF, 0x7A, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Value b = NewBytes();
        (void)M(b, "writeMultiByte", {Str(c.text.c_str()), Str("unicode")});
        // The array still has its default bigEndian setting, yet the units come out low byte
        // first: endian does not apply to this text.
        EXPECT_EQ(Bytes(b), c.bytes);
        Set(b, "position", UInt(0));
        EXPECT_EQ(Text(M(b, "readMultiByte", {UInt(uint32_t(c.bytes.size())), Str("utf-16")})), c.text);
    }
    // A lone surrogate, leading or trailing, stays a character of its own.
    const Value b = NewBytes();
    const uint8_t lone[] = {0x3D, 0xD8, 0x41, 0, 0x00, 0xDE};
    ASSERT_TRUE(B(b).Assign(lone, sizeof lone));
    // The literal is split around the A because a hex escape would otherwise take it as another
    // digit.
    EXPECT_EQ(Text(M(b, "readMultiByte", {UInt(6), Str("unicode")})), "\xED\xA0\xBD" "A" "\xED\xB8\x80");
}

// Adds a decode and an encode step, each on an array of its own, so the bytes compared belong to
// that one value.
class ObjectEncodingTest : public ByteArrayTest
{
protected:
    Value Read(const std::vector<uint8_t>& bytes)
    {
        const Value b = NewBytes();
        EXPECT_TRUE(B(b).Assign(bytes.data(), bytes.size()));
        // An error stays pending for the caller, who checks Error() before using the value.
        return M(b, "readObject");
    }
    std::vector<uint8_t> Write(const Value& v)
    {
        const Value b = NewBytes();
        (void)M(b, "writeObject", {v});
        return Bytes(b);
    }
};

TEST_F(ObjectEncodingTest, VectorsAndXMLReadBackAndWriteTheSameBytes)
{
    // A vector is its marker, the count as n * 2 + 1, the fixed byte and then, for marker 16, the
    // type name. In the String row the name takes string index 0 and One index 1, so the final 2
    // means string 1. In the shared rows the array is object 0, so 2 refers to object 1.
    const struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* text;
        bool fixed;
    } cases[] = {
        {"int edges",
         {13, 7, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0x7F, 0xFF, 0xFF, 0xFF},
         "-1,0,2147483647",
         false},
        {"uint, fixed", {14, 5, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 1}, "4294967295,1", true},
        {"Number",
         {15, 5, 0, 0x3F, 0xB9, 0x99, 0x99, 0x99, 0x99, 0x99, 0x9A, 0xFF, 0xF0, 0, 0, 0, 0, 0, 0},
         "0.1,-Infinity",
         false},
        {"empty", {13, 1, 0}, "", false},
        // Elements of a String vector are bare strings sharing the string table with the type name.
        {"String", {16, 5, 0, 13, 'S', 't', 'r', 'i', 'n', 'g', 7, 'O', 'n', 'e', 2}, "One,One", false},
        {"Object, no alias", {16, 5, 1, 1, 4, 5, 6, 3, 'a'}, "5,a", true},
        {"XML", {11, 17, '<', 'a', '>', 'b', '<', '/', 'a', '>'}, "b", false},
        // The same vector twice in an array: the second is a reference.
        {"shared", {9, 5, 1, 13, 3, 0, 0, 0, 0, 9, 13, 2}, "9,9", false},
        {"shared XML", {9, 5, 1, 11, 17, '<', 'a', '>', 'b', '<', '/', 'a', '>', 11, 2}, "b,b", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Value v = Read(c.bytes);
        ASSERT_EQ(Error(), "");
        ASSERT_TRUE(v.IsObject() && v.GetObject());
        EXPECT_EQ(Vm().ValueToString(v).ToCStr(), std::string(c.text));
        // Arrays and XML, markers 9 and 11, are skipped: the column has no meaning for them.
        if (c.bytes[0] != 11 && c.bytes[0] != 9) EXPECT_EQ(Get(v, "fixed").AsBool(), c.fixed);
        EXPECT_EQ(Write(v), c.bytes);
    }
    // A shared vector stays one object.
    const Value array = Read({9, 5, 1, 13, 3, 0, 0, 0, 0, 9, 13, 2});
    EXPECT_EQ(Get(array, "0").GetObject(), Get(array, "1").GetObject());
}

TEST_F(ObjectEncodingTest, ObjectVectorsNameTheirElementClassByAliasAndKeepCycles)
{
    Class* date = Vm().GetClassTraitsByName(Vm().GetStringManager().CreateConstString("Date"),
                                            *Vm().GetUserAppDomain());
    ASSERT_NE(date, nullptr);
    const Fx::ASString alias = Vm().GetStringManager().CreateConstString("P");
    // Both tables are needed: decoding looks up the class by alias, and encoding looks up the
    // alias by class.
    ASSERT_TRUE(Vm().GetAliasToClass().Add(alias, SPtr<ClassTraits>(&date->GetClassTraits())));
    ASSERT_TRUE(Vm().GetClassToAlias().Add(&date->GetClassTraits(), alias));
    const std::vector<uint8_t> dates = {16, 3, 0, 3, 'P', 8, 1, 0x42, 0x6D, 0x1A, 0x94, 0xA2, 0, 0, 0};
    const Value v = Read(dates);
    ASSERT_EQ(Error(), "");
    EXPECT_EQ(Get(Get(v, "0"), "time").AsNumber(), 1e12);
    EXPECT_EQ(Write(v), dates);
    // An alias nobody registered reads as a vector of Object.
    const Value unknown = Read({16, 3, 0, 3, 'Q', 4, 7});
    ASSERT_EQ(Error(), "");
    // The unknown name Q is not kept: writing the vector again gives the empty name, byte 1.
    EXPECT_EQ(Write(unknown), (std::vector<uint8_t>{16, 3, 0, 1, 4, 7}));

    // A vector holding itself.
    const std::vector<uint8_t> cyclic = {16, 3, 0, 1, 16, 0};
    const Value self = Read(cyclic);
    ASSERT_EQ(Error(), "");
    EXPECT_EQ(Get(self, "0").GetObject(), self.GetObject());
    EXPECT_EQ(Write(self), cyclic);
    // Breaks the cycle, so that the vector no longer keeps itself alive after the test.
    Set(self, "0", Value::GetNull());
}

TEST_F(ObjectEncodingTest, ASealedObjectEndsAtItsLastSlotSoTheNextValueReads)
{
    Class* point = Vm().GetClassTraitsByName(Vm().GetStringManager().CreateConstString("flash.geom.Point"),
                                             *Vm().GetUserAppDomain());
    ASSERT_NE(point, nullptr);
    const Value p = Convert(point, {Num(3), Num(4)}, true);
    ASSERT_TRUE(p.IsObject());
    Value array;
    ASSERT_TRUE(Vm().MakeArray(array));
    auto* a = static_cast<AS3::Object*>(array.GetObject());
    ASSERT_TRUE(Vm().PushToArray(*a, p));
    ASSERT_TRUE(Vm().PushToArray(*a, Int(5)));
    const std::vector<uint8_t> bytes = Write(array);
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes[bytes.size() - 2], 4); // the int follows the last slot value directly
    const Value back = Read(bytes);
    ASSERT_EQ(Error(), "");
    EXPECT_EQ(Get(Get(back, "0"), "x").AsNumber(), 3);
    EXPECT_EQ(Get(Get(back, "0"), "y").AsNumber(), 4);
    // The object has no end mark of its own. If the reader took one byte too many or too few after
    // y, it would miss the marker 4, and this element would not read as 5.
    EXPECT_EQ(Get(back, "1").AsInt(), 5);
}

TEST_F(ObjectEncodingTest, HostileVectorAndXMLInputFailsWithoutAllocating)
{
    std::vector<uint8_t> deep;
    // Each group is a vector of one element with an empty type name, and the next group is that
    // element.
    for (int i = 0; i < 100000; ++i)
        deep.insert(deep.end(), {16, 3, 0, 1});
    // The large counts are followed by only a few bytes, so the count has to be checked against
    // the input left. In the string row the 4 means index 2, while only the type name is in the
    // table.
    const struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* error;
    } cases[] = {
        {"2^28 - 1 ints", {13, 0xFF, 0xFF, 0xFF, 0xFF, 0, 1, 2, 3, 4}, "EOFError 0"},
        {"2^28 - 1 Numbers", {15, 0xFF, 0xFF, 0xFF, 0xFF, 1, 1, 2, 3, 4, 5, 6, 7, 8}, "EOFError 0"},
        {"2^28 - 1 objects", {16, 0xFF, 0xFF, 0xFF, 0xFF, 0, 1, 4, 1}, "EOFError 0"},
        {"2^28 - 1 bytes of XML", {11, 0xFF, 0xFF, 0xFF, 0xFF, '<', 'a', '/', '>'}, "EOFError 0"},
        {"no fixed byte", {14, 3}, "EOFError 0"},
        {"reference past the table", {15, 2}, "RangeError 1506"},
        {"string reference past the table",
         {16, 3, 0, 13, 'S', 't', 'r', 'i', 'n', 'g', 4},
         "RangeError 1506"},
        {"nesting", deep, "Error 1023"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        (void)Read(c.bytes);
        EXPECT_EQ(Error(), c.error);
    }
}

// A peer's bytes arriving between two looks at the input: the first look finds too few, the next
// finds them all. The reader must end the value with the stream's error, not read into a buffer
// sized for what it expected.
class GrowingStream : public DataInputStream
{
public:
    // Holds a reference to the owner, which must outlive the stream; shownFirst must not exceed
    // the number of bytes.
    GrowingStream(instance::ByteArray& owner, std::vector<uint8_t> bytes, size_t shownFirst)
        : Owner(owner), Data(std::move(bytes)), Shown(shownFirst)
    {
    }
    uint32_t Read(void* destination, uint32_t size) override
    {
        // Recorded before the check, so a request that is refused counts as well.
        Largest = std::max(Largest, size);
        // Position never passes Shown, so the subtraction cannot wrap. A read is all or nothing: a
        // short input raises the error and copies no bytes.
        if (size > Shown - Position)
        {
            RaiseEndOfData();
            return 0;
        }
        std::memcpy(destination, Data.data() + Position, size);
        Position += size;
        return size;
    }
    bool ReadUTFBytes(uint32_t size, Fx::ASString& out) override
    {
        std::vector<char> text(size);
        // Goes through Read, so text requests count in Largest and fail in the same way.
        if (Read(text.data(), size) != size) return false;
        out = Owner.GetVM().GetStringManager().CreateStringN(text.data(), size);
        return true;
    }
    uint64_t GetAvailable() const override
    {
        const uint64_t left = Shown - Position;
        // Answers with the old count and only then reveals the rest, so two calls in a row
        // disagree. The method is const, which is why Shown is mutable.
        Shown = Data.size();
        return left;
    }
    void RaiseEndOfData() override { Owner.ThrowEOF(); }

    uint32_t Largest = 0;

private:
    instance::ByteArray& Owner;
    std::vector<uint8_t> Data;
    mutable size_t Shown;
    size_t Position = 0;
};

TEST_F(ObjectEncodingTest, AStreamGrowingBetweenLooksEndsTheValueWithoutReading)
{
    // 0x81 0x49 decodes to 128 + 73 = 201, which is 100 * 2 + 1; 0x19 is 25, which is 12 * 2 + 1.
    const struct Case
    {
        const char* name;
        std::vector<uint8_t> header;
    } cases[] = {
        // 100 declared bytes of a byte array, 12 Number elements, 100 object elements.
        {"byte array", {12, 0x81, 0x49}},
        {"Number vector", {15, 0x19, 0}},
        {"object vector", {16, 0x81, 0x49, 0, 1}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = c.header;
        // The 100 bytes added cover what each header declares: 100 bytes, 12 * 8 = 96, or 100
        // elements of at least one byte each.
        bytes.resize(bytes.size() + 100, 0xAB);
        const Value owner = NewBytes();
        // Only the header is visible at first, and the payload appears after the first
        // GetAvailable.
        GrowingStream stream(B(owner), bytes, c.header.size());
        Classes::Amf3Classes objects(Vm());
        Amf3Reader reader(Vm(), B(owner), stream, objects);
        Value out;
        EXPECT_FALSE(reader.ReadValue(out));
        EXPECT_EQ(Error(), "EOFError 0");
        // Headers are read byte by byte, so a larger request would mean that the reader had gone
        // on to the payload after finding too little.
        EXPECT_LE(stream.Largest, 1u);
    }
}

} // namespace
