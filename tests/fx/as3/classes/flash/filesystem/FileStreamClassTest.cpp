// flash.filesystem.FileStream and FileMode over real files in a temporary folder: the four modes, the
// encodings, the end-of-file and write-failure rules, the events of openAsync and the 4 GiB limit.
#include "tests/fx/as3/classes/flash/filesystem/FilesystemFixture.h"

#include "fx/as3/classes/flash/utils/ByteArray.h"

#include <cmath>
#include <limits>

namespace FilesystemTest
{
namespace
{

class FileStreamClassTest : public FilesystemFixture
{
protected:
    Value Stream() { return New("flash.filesystem.FileStream"); }
    // Errors and events are left for the caller to collect, so a test can expect the open itself
    // to fail.
    void Open(const Value& stream, const std::string& path, const char* mode, bool async = false)
    {
        Call(stream, async ? "openAsync" : "open", {FileAt(path), Str(mode)});
    }
    // A stream open for reading over bytes.
    Value Reading(const std::string& bytes)
    {
        Value s = Stream();
        Open(s, WriteFile("in.bin", bytes), "read");
        // Collects the result of the open here, so a later Take() in the test speaks only of the
        // test's own calls.
        EXPECT_EQ(Take(), Thrown{});
        return s;
    }
    Value Bytes()
    {
        Value holder;
        (void)AS3::Classes::MakeByteArrayInstance(Vm(), holder);
        return holder;
    }
    // Gives "?" for a value that is not a ByteArray, so the comparison fails with a readable text
    // instead of following a null pointer.
    std::string Content(const Value& byteArray)
    {
        auto* b = AS3::Classes::AsByteArray(byteArray);
        return b ? std::string(reinterpret_cast<const char*>(b->GetData()), b->GetLength()) : "?";
    }
    double Available(const Value& s) { return Number(Get(s, "bytesAvailable")); }
    double Position(const Value& s) { return Number(Get(s, "position")); }
};

// Without an open file a synchronous read quietly answers 0, while a write raises an error. The
// ioError listener is there to show that the quiet read dispatches nothing either.
TEST_F(FileStreamClassTest, ANewStreamReadsDefaultsAndRefusesWrites)
{
    Value s = Stream();
    EXPECT_EQ(Available(s), 0);
    EXPECT_EQ(Position(s), 0);
    EXPECT_EQ(Text(Get(s, "endian")), "bigEndian");
    EXPECT_EQ(Number(Get(s, "objectEncoding")), 3);
    Listen(s, {"ioError"});
    EXPECT_EQ(Number(Call(s, "readByte")), 0);
    EXPECT_EQ(Take(), Thrown{});
    EXPECT_TRUE(TakeEvents().empty()); // synchronous: no events
    Call(s, "writeByte", {Int(1)});
    EXPECT_EQ(Take(), (Thrown{"IOError", 0}));
}

TEST_F(FileStreamClassTest, ModesCreateTruncateAppendAndUpdate)
{
    struct Case
    {
        const char* Mode;
        bool Exists;
        Thrown Error;
        double Length;     // after open
        std::string After; // file content after writeInt(0x41424344), "" when nothing is written
    };
    const std::string ten = "0123456789";
    // The bytes are 'A' to 'D' because the default order is big-endian: 0x41 is written first.
    // Append starts at the end and gives ten bytes plus four; update starts at 0 and overwrites,
    // leaving "ABCD456789". An empty After marks the read rows, which stop before the write.
    const Case cases[] = {
        {"read", false, {"Error", 3003}, 0, ""}, {"read", true, {}, 10, ""},
        {"write", false, {}, 0, "ABCD"},         {"write", true, {}, 0, "ABCD"},
        {"append", false, {}, 0, "ABCD"},        {"append", true, {}, 10, ten + "ABCD"},
        {"update", false, {}, 0, "ABCD"},        {"update", true, {}, 10, "ABCD456789"},
    };
    for (const Case& c : cases)
    {
        // The mode and the state are part of the name, as in "write-old", so no case finds a file
        // left by another.
        const std::string path = PathOf(std::string(c.Mode) + (c.Exists ? "-old" : "-new"));
        if (c.Exists) WriteFile(fs::path(path).filename().string(), ten);
        Value s = Stream();
        Open(s, path, c.Mode);
        EXPECT_EQ(Take(), c.Error) << c.Mode << c.Exists;
        EXPECT_EQ(Available(s), c.Length) << c.Mode << c.Exists;
        if (c.After.empty()) continue;
        Call(s, "writeInt", {Int(0x41424344)});
        EXPECT_EQ(Take(), Thrown{}) << c.Mode;
        EXPECT_EQ(Position(s), 0) << c.Mode; // writes leave the position
        Call(s, "close");
        // The file is read only after close, when what the stream wrote must be on disk.
        EXPECT_EQ(ReadFile(path), c.After) << c.Mode << c.Exists;
    }
    // Mode names are exact; FileMode holds them.
    Value s = Stream();
    Open(s, WriteFile("m", "x"), "READ");
    EXPECT_EQ(Take(), (Thrown{"TypeError", 1508}));
    // The constant's value must be the spelling open accepts. The same stream is used again, so a
    // refused mode does not spoil it for a later open.
    Value mode = Get(ClassOf("flash.filesystem.FileMode"), "READ");
    Call(s, "open", {FileAt(PathOf("m")), mode});
    EXPECT_EQ(Take(), Thrown{});
    EXPECT_EQ(Text(Call(s, "readUTFBytes", {Int(1)})), "x");
    Call(s, "open", {Null(), Str("read")});
    EXPECT_EQ(Take(), (Thrown{"TypeError", 1507}));
}

// Each list is taken straight after the call that caused it, so the events must have been
// dispatched before that call returned. A list holds only what came since the last one was taken,
// which makes the order and the absence of events testable.
TEST_F(FileStreamClassTest, AsyncOpenDispatchesBeforeItReturns)
{
    const std::string path = WriteFile("hundred", std::string(100, 'x'));
    Value s = Stream();
    Listen(s, {"progress", "complete", "close", "ioError"});
    Open(s, path, "read", true);
    EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"progress:0/100", "complete"}));
    // Reopening closes first; append reports no progress.
    Open(s, path, "append", true);
    EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"close"}));
    // A failed open: the event, then Error 3003 stays pending and nothing else is dispatched.
    Open(s, PathOf("missing"), "read", true);
    // The close belongs to the append stream that was still open. The failed open leaves nothing
    // open, so the refused open that follows reports no close.
    EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"close", "ioError:File doesn't exist."}));
    EXPECT_EQ(Take(), (Thrown{"Error", 3003}));
    EXPECT_EQ(Available(s), 0);
    // Application files open for reading only.
    Call(s, "openAsync", {New("flash.filesystem.File", {Str("app:/x.bin")}), Str("write")});
    EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"ioError:Cannot open file."}));
    EXPECT_EQ(Take(), (Thrown{"SecurityError", 1500}));
    // End of file in asynchronous mode: the event first.
    Open(s, path, "read", true);
    // Drops the progress and complete events of this open, so that the next list holds the
    // end-of-file event alone.
    TakeEvents();
    // The length is already out of range as a position: for 100 bytes the last one accepted is 99.
    Set(s, "position", Int(100));
    EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"ioError:End of file."}));
    EXPECT_EQ(Take(), (Thrown{"EOFError", 0}));
    Call(s, "close");
    EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"close"}));
    // The stream is still asynchronous after close: the read reports an event but raises no error,
    // where a synchronous stream stays silent.
    Call(s, "readByte");
    EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"ioError:File is closed."}));
    EXPECT_EQ(Take(), Thrown{});
}

TEST_F(FileStreamClassTest, ByteOrderAndPositions)
{
    // The length is given because the bytes contain zeros, at which a plain C string would end.
    Value s = Reading(std::string("\x00\x00\x00\x01", 4));
    EXPECT_EQ(Number(Call(s, "readInt")), 1);
    Set(s, "endian", Str("littleEndian"));
    Set(s, "position", Int(0));
    // The same four bytes read the other way round: the final 01 becomes the top byte, 0x01000000
    // = 16777216.
    EXPECT_EQ(Number(Call(s, "readInt")), 16777216);
    EXPECT_EQ(Take(), Thrown{});

    struct Case
    {
        double Value;
        Thrown Error;
        double Position;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // The rows share one stream and depend on their order, since a refused value leaves the
    // position of the row before. With 4 bytes, 3 is accepted and 4 is refused, which keeps 3. NaN
    // becomes 0, 2.9 is cut to 2, and the infinities and -1 then leave that 2 in place.
    const Case cases[] = {
        {3, {}, 3},
        {4, {"EOFError", 0}, 3},
        {std::nan(""), {}, 0},
        {2.9, {}, 2},
        {inf, {"EOFError", 0}, 2},
        {-inf, {"EOFError", 0}, 2},
        {-1, {"EOFError", 0}, 2},
    };
    for (const Case& c : cases)
    {
        Set(s, "position", Num(c.Value));
        EXPECT_EQ(Take(), c.Error) << c.Value;
        EXPECT_EQ(Position(s), c.Position) << c.Value;
    }
    // The name must match by case. A refused one leaves the earlier order in force.
    Set(s, "endian", Str("LittleEndian"));
    EXPECT_EQ(Take(), (Thrown{"ArgumentError", 1508}));
    EXPECT_EQ(Text(Get(s, "endian")), "littleEndian");
    Set(s, "objectEncoding", Int(1));
    EXPECT_EQ(Take(), (Thrown{"RangeError", 1058}));
    Set(s, "objectEncoding", Int(0));
    EXPECT_EQ(Number(Get(s, "objectEncoding")), 0);
}

TEST_F(FileStreamClassTest, TextReadsFollowTheirEndRules)
{
    Value s = Reading("ab\xE2\x82\xAC");
    Set(s, "position", Int(2));
    // Three bytes are left and five are asked for. readUTFBytes answers "" without an error and
    // does not move, whereas readMultiByte raises EOFError for the same count.
    EXPECT_EQ(Text(Call(s, "readUTFBytes", {Int(5)})), "");
    EXPECT_EQ(Take(), Thrown{});
    EXPECT_EQ(Position(s), 2);
    Call(s, "readMultiByte", {Int(5), Str("us-ascii")});
    EXPECT_EQ(Take(), (Thrown{"EOFError", 0}));
    // The failed read did not move the position, so the three bytes of the euro sign are still
    // there to read.
    EXPECT_EQ(Text(Call(s, "readMultiByte", {Int(3), Str("utf-8")})), "\xE2\x82\xAC");
    // The position is now 5, the end. There even a count of 0 raises the error.
    Call(s, "readUTFBytes", {Int(0)});
    EXPECT_EQ(Take(), (Thrown{"EOFError", 0}));

    // The length prefix 3 covers just the UTF-8 signature, which is consumed but not returned. The
    // position is therefore 2 + 3 = 5 with an empty text.
    s = Reading(std::string("\x00\x03\xEF\xBB\xBF", 5));
    EXPECT_EQ(Text(Call(s, "readUTF")), "");
    EXPECT_EQ(Position(s), 5);
    // The length prefix needs two bytes. The single byte present is consumed before the error, so
    // the position ends at 1.
    s = Reading("\x01");
    Call(s, "readUTF");
    EXPECT_EQ(Take(), (Thrown{"EOFError", 0}));
    EXPECT_EQ(Position(s), 1);

    // The literal is split because 'B' and 'C' are hex digits and would otherwise be read as part
    // of the \x00 escape.
    s = Reading(std::string("A\x00"
                            "B\x00"
                            "C",
                            5));
    // The stream's endian is still the default bigEndian, yet the units are read low byte first:
    // these charsets do not follow that property.
    EXPECT_EQ(Text(Call(s, "readMultiByte", {Int(4), Str("unicode")})), "AB");
    Set(s, "position", Int(0));
    EXPECT_EQ(Text(Call(s, "readMultiByte", {Int(5), Str("utf-16")})),
              "AB"); // an odd count drops its last byte
    // The odd last byte is left out of the text but still consumed, so the position is 5 and not
    // 4.
    EXPECT_EQ(Position(s), 5);
    Set(s, "position", Int(0));
    Call(s, "readMultiByte", {Int(1), Str("latin1")});
    EXPECT_EQ(Take(), (Thrown{"TypeError", 1508}));
    // A count of 0 is answered before the charset is looked up, so the name refused just above
    // raises nothing here.
    EXPECT_EQ(Text(Call(s, "readMultiByte", {Int(0), Str("latin1")})), "");
    EXPECT_EQ(Take(), Thrown{});
    // A signature is skipped and counts toward the length.
    s = Reading("\xEF\xBB\xBFxyz");
    // The three signature bytes use up part of the count of 5, which leaves two for text.
    EXPECT_EQ(Text(Call(s, "readUTFBytes", {Int(5)})), "xy");
}

TEST_F(FileStreamClassTest, WritesEncodeLikeByteArray)
{
    const std::string path = PathOf("out.bin");
    Value s = Stream();
    Open(s, path, "write");
    Set(s, "endian", Str("littleEndian"));
    Call(s, "writeMultiByte", {Str("AB"), Str("unicode")});
    // The character is written as its two units D83D and DE00, low byte first: 3D D8 00 DE.
    Call(s, "writeMultiByte", {Str("\xF0\x9F\x98\x80"), Str("utf-16")});
    Call(s, "writeMultiByte", {Str("x"), Str("ascii")});
    // The refused charset writes nothing: in the expected bytes the short follows directly after
    // the emoji.
    EXPECT_EQ(Take(), (Thrown{"TypeError", 1508}));
    Set(s, "endian", Str("bigEndian"));
    // Only the low 16 bits are kept: 0x10203 is written as 02 03.
    Call(s, "writeShort", {Int(0x10203)});
    Call(s, "writeDouble", {Num(1.5)});
    Call(s, "writeFloat", {Num(-2)});
    Call(s, "writeBoolean", {Bool(true)});
    Value source = Bytes();
    Call(source, "writeUTFBytes", {Str("12345")});
    // The count is cut to what the source holds: from offset 2 of five bytes there are three,
    // "345", and asking for 100 is no error.
    Call(s, "writeBytes", {source, Int(2), Int(100)});
    Call(s, "writeBytes", {Null()});
    EXPECT_EQ(Take(), (Thrown{"TypeError", 1507}));
    Call(s, "close");
    // The total is 4 + 4 for the two texts, 2 for the short, 8 for the double, 4 for the float, 1
    // for the Boolean and 3 from the ByteArray, 26 in all.
    EXPECT_EQ(ReadFile(path), std::string("A\x00"
                                          "B\x00"
                                          "\x3D\xD8\x00\xDE"
                                          "\x02\x03"
                                          "\x3F\xF8\x00\x00\x00\x00\x00\x00"
                                          "\xC0\x00\x00\x00"
                                          "\x01"
                                          "345",
                                          26));

    Open(s, path, "write");
    // 65535 is the largest length the two-byte prefix can hold. One more is refused before
    // anything is written, so the file ends at 2 + 65535 = 65537 bytes.
    Call(s, "writeUTF", {S(std::string(65535, 'u'))});
    Call(s, "writeUTF", {S(std::string(65536, 'v'))});
    EXPECT_EQ(Take(), (Thrown{"RangeError", 1001}));
    Call(s, "close");
    EXPECT_EQ(fs::file_size(path), 65537u);
}

TEST_F(FileStreamClassTest, ReadBytesPlacesAndChecks)
{
    Value s = Reading("abcdef");
    Value target = Bytes();
    // The empty target grows to offset + count = 6, the gap before the offset is filled with
    // zeros, and its position ends after the last byte placed.
    Call(s, "readBytes", {target, Int(4), Int(2)});
    EXPECT_EQ(Content(target), std::string("\0\0\0\0ab", 6));
    EXPECT_EQ(Number(Get(target, "position")), 6);
    // Four bytes are left and five are asked for. The failure consumes nothing, as the later read
    // still gets "cdef".
    Call(s, "readBytes", {target, Int(0), Int(5)});
    EXPECT_EQ(Take(), (Thrown{"EOFError", 0}));
    Call(s, "readBytes", {Null()});
    EXPECT_EQ(Take(), (Thrown{"TypeError", 1507}));
    // Without offset and count it takes the rest of the file to the start of the target. The four
    // bytes replace the zeros, and the old "ab" behind them stays.
    Call(s, "readBytes", {target});
    EXPECT_EQ(Content(target), "cdefab");
    EXPECT_EQ(Available(s), 0);
    // offset + count passes 2^32: the target cannot grow that far and keeps what it had.
    s = Reading(std::string(32, 'z'));
    // The offset is 2^32 - 16, and the 32 bytes left would end at 2^32 + 16. The request is
    // refused before any byte is read, so all 32 are still available.
    Call(s, "readBytes", {target, Num(4294967280.0)});
    EXPECT_EQ(Take(), (Thrown{"MemoryError", 1000}));
    EXPECT_EQ(Content(target), "cdefab");
    EXPECT_EQ(Available(s), 32);
}

TEST_F(FileStreamClassTest, TruncateCutsAtThePosition)
{
    const std::string path = WriteFile("t.bin", "0123456789");
    Value s = Stream();
    Open(s, path, "update");
    Set(s, "position", Int(4));
    Call(s, "truncate");
    EXPECT_EQ(Take(), Thrown{});
    // The new length equals the position, 4, so nothing is left to read.
    EXPECT_EQ(Available(s), 0);
    Call(s, "close");
    EXPECT_EQ(ReadFile(path), "0123");
    // A read-only stream cannot.
    Open(s, path, "read");
    Call(s, "truncate");
    EXPECT_EQ(Take(), (Thrown{"IOError", 0}));
    // The position 4 was kept across the reopening. It is set back to 0 so that the 4 available
    // bytes show the refused truncate left the length alone.
    Set(s, "position", Int(0));
    EXPECT_EQ(Available(s), 4);
}

TEST_F(FileStreamClassTest, ApplicationPathsStayInTheirFolderAndOnlyRead)
{
    // No script runs: the application folder is the working directory. A path that climbs out of
    // it, even to come back in, is refused before anything is opened, as are a path led by a
    // separator (which would name the file system's top), a drive, and a link planted in the folder
    // that points out of it; a native path is refused outside the working folder.
    std::string up;
    // Adds one "../" for each folder of the working directory, enough to reach the root: /a/b
    // gives "../../".
    for (const auto& part : fs::current_path().relative_path())
        if (!part.empty()) up += "../";
    const std::string inside = WriteFile("in.bin", "data");
    const std::string outside = "app:/" + up + fs::path(inside).relative_path().generic_string();
    // The folder's own name lets a case climb one level out and step straight back in.
    const std::string cwd = fs::current_path().filename().string();
    // The name begins with the whole of Dir's name, so comparing the two paths as plain text would
    // take this folder for a part of Dir.
    const fs::path away = Dir.string() + "-away";
    fs::create_directories(away);
    std::ofstream(away / "secret.bin") << "s";
    fs::create_directory_symlink(away, Dir / "planted");
    const Thrown refused{"SecurityError", 1500};
    // What a write that got through would make in the working directory (removed again below).
    const std::string created = "ls-app-" + std::to_string(::getpid()) + ".bin";
    // In the rows that climb, leaving the folder at any step is refused even if the end lies
    // inside, while "x/./../" stays within it and merely finds no file. %5C decodes to '\', so
    // that row is led by a separator as well. The in.bin row does open, which shows that the
    // refusals come from the paths and not from the scheme.
    const struct Case
    {
        std::string Url;
        const char* Mode;
        std::vector<std::string> Events;
        Thrown Error;
    } cases[] = {
        {outside, "read", {"ioError:Cannot open file."}, refused},
        {"app-storage:/" + up + fs::path(inside).relative_path().generic_string(),
         "read",
         {"ioError:Cannot open file."},
         refused},
        {"app:/x/../../" + cwd + "/missing.bin", "read", {"ioError:Cannot open file."}, refused},
        {"app:/x/./../missing.bin", "read", {"ioError:File doesn't exist."}, {"Error", 3003}},
        {"app://" + (away / "secret.bin").relative_path().generic_string(),
         "read",
         {"ioError:Cannot open file."},
         refused},
        {"app:/%5C" + (away / "secret.bin").relative_path().generic_string(),
         "read",
         {"ioError:Cannot open file."},
         refused},
        {"app:/c:/secret.bin", "read", {"ioError:Cannot open file."}, refused},
        {"app:/planted/secret.bin", "read", {"ioError:Cannot open file."}, refused},
        {"app:/in.bin", "read", {"progress:0/4", "complete"}, {}},
        {"file:///" + (away / "secret.bin").string(), "read", {"ioError:Cannot open file."}, refused},
        {"file:///" + (Dir / "planted" / "secret.bin").string(),
         "read",
         {"ioError:Cannot open file."},
         refused},
        // Both application schemes name the same folder: neither writes there.
        {"app-storage:/" + created, "update", {"ioError:Cannot open file."}, {"SecurityError", 1500}},
        {"app-storage:/" + created, "write", {"ioError:Cannot open file."}, {"SecurityError", 1500}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Url + " " + c.Mode);
        // A fresh stream for each row, so no close event of an earlier one appears in the list.
        Value s = Stream();
        Listen(s, {"ioError", "progress", "complete"});
        Call(s, "openAsync", {New("flash.filesystem.File", {S(c.Url)}), Str(c.Mode)});
        EXPECT_EQ(TakeEvents(), c.Events);
        EXPECT_EQ(Take(), c.Error);
        EXPECT_EQ(Available(s), c.Error == Thrown{} ? 4 : 0);
    }
    // Looked at before the removal below, which runs even if this expectation fails, so a file
    // made by mistake does not stay behind.
    EXPECT_FALSE(fs::exists(created));
    std::error_code ignored;
    fs::remove(created, ignored);
    // The existence check does not look outside either.
    EXPECT_EQ(Text(Get(New("flash.filesystem.File", {S(outside)}), "exists")), "false");
    EXPECT_EQ(Text(Get(New("flash.filesystem.File", {S("app:/planted/secret.bin")}), "exists")), "false");
    EXPECT_EQ(Text(Get(FileAt((away / "secret.bin").string()), "exists")), "false");
    EXPECT_EQ(Text(Get(FileAt(inside), "exists")), "true");
    // The folder lies beside Dir, not in it, so the test removes it itself.
    fs::remove_all(away);
}

TEST_F(FileStreamClassTest, ReopeningKeepsPositionButNeverWraps)
{
    const std::string path = WriteFile("r.bin", "0123456789");
    Value s = Stream();
    Open(s, path, "read");
    Call(s, "readInt");
    // The file shrinks to two bytes while the stream's position is already 4.
    WriteFile("r.bin", "01");
    Open(s, path, "read");
    EXPECT_EQ(Position(s), 4);
    // Length minus position would be 2 - 4, which wraps to a huge count in unsigned arithmetic.
    // The answer must be 0, and the next read must meet the end of the file.
    EXPECT_EQ(Available(s), 0);
    Call(s, "readByte");
    EXPECT_EQ(Take(), (Thrown{"EOFError", 0}));
}

TEST_F(FileStreamClassTest, FilesOfFourGigabytesAreRefused)
{
    const std::string big = PathOf("big.bin");
    std::ofstream(big, std::ios::binary).close();
    // Sets the length without writing the data. 5000000000 is past the largest length accepted,
    // 2^32 - 1 = 4294967295.
    fs::resize_file(big, 5000000000ull);
    Value s = Stream();
    Open(s, big, "read");
    EXPECT_EQ(Take(), (Thrown{"IOError", 0}));
    EXPECT_EQ(Available(s), 0);

    // A write that would pass 2^32 - 1 fails and leaves the file as it was.
    fs::resize_file(big, 0xFFFFFFFEull);
    Open(s, big, "update");
    EXPECT_EQ(Take(), Thrown{});
    // The file is now 4294967294 bytes long, so this position leaves exactly room for one int.
    Set(s, "position", Num(4294967290.0));
    EXPECT_EQ(Available(s), 4);
    // The first int fills the last four bytes and fits. The second would end at 4294967298, past
    // the limit, and is refused. As the first only replaced existing bytes, the size at the end is
    // unchanged.
    Call(s, "writeInt", {Int(1)});
    EXPECT_EQ(Take(), Thrown{});
    Call(s, "writeInt", {Int(1)});
    EXPECT_EQ(Take(), (Thrown{"IOError", 0}));
    Call(s, "close");
    EXPECT_EQ(fs::file_size(big), 0xFFFFFFFEull);
}

TEST_F(FileStreamClassTest, ObjectMembersOnlyLog)
{
    Value s = Reading("x");
    // Opening the stream may have logged something. Dropping it leaves exactly the three lines
    // below, in the order of the calls.
    TakeLog();
    EXPECT_EQ(Text(Call(s, "readObject")), "undefined");
    Call(s, "writeObject", {Int(1)});
    EXPECT_TRUE(std::isnan(Number(Get(s, "readAhead"))));
    EXPECT_EQ(TakeLog(), "The method instance::FileStream::readObject() is not implemented\n"
                         "The method instance::FileStream::writeObject() is not implemented\n"
                         "The method instance::FileStream::readAheadGet() is not implemented\n");
}

} // namespace
} // namespace FilesystemTest
