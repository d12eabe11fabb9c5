#pragma once
// Moving the save object between memory and storage: the local file and the store's cloud copy
// (services/StorageSettings.h).
//
// Each read or write reports exactly once to its sink, on the calling thread, before it returns.
// Reader results: 0 read (the value is an object), -1 the buffer cannot be enlarged, -2 no save exists,
// -3 a save exists but cannot be read (or a damaged one could not be set aside): nothing may be
// written over it.
// Which copy is read: the cloud copy, unless the local one is marked newer ("<save>.newer": a write
// reached the local file but perhaps not the cloud) or the cloud copy is damaged or unreadable. A
// damaged cloud copy never costs an intact local save: the local one is read and the cloud bytes are
// kept aside. A local save marked newer that cannot be read is renamed aside ("<save>.unreadable",
// "<save>.unreadable.2", ...) before the cloud copy is taken; when it cannot be moved, the read
// reports -3. A text that does not parse as one JSON object (bytes after the value count as damage,
// a NUL byte too) is copied aside to a fresh name ("<save>.bad", "<save>.bad.2", ...; the cloud's
// copies "<save>.cloud.bad", ...) and, when no other copy is intact, read as an empty object.
// Writer results: 0 written, -2 the local file failed (nothing else was written), -4 the local file
// was written but the cloud copy failed (the local file stays marked newer). The local text goes to
// a temporary file beside the save, every write, the fsync and the close are checked, and only then
// is it renamed over the save, so a failure leaves the previous save as it was.
// Not thread-safe: the caller serialises use of one reader or one writer.
#include <json/json.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class JSONSaveGameReader
{
public:
    class IResult
    {
    public:
        virtual void onReadResult(int32_t result, Json::Value value) = 0;
        virtual ~IResult() = default;
    };

    static constexpr int32_t kNoSave = -2;
    static constexpr int32_t kUnreadable = -3;
    // Where a read may fail, for tests: the failure hook sees each local path before it is opened and
    // answers true to make that read fail as an I/O error would.
    static void setReadFailureForTest(std::function<bool(const std::string& path)> fails);

    explicit JSONSaveGameReader(int32_t bufferSize);
    ~JSONSaveGameReader();
    JSONSaveGameReader(const JSONSaveGameReader&) = delete;
    JSONSaveGameReader& operator=(const JSONSaveGameReader&) = delete;

    void read(IResult* sink, const std::u16string& path);

    // Tests only: runs at the start of every read, on the reading thread.
    static void setBeforeReadHookForTest(std::function<void()> hook);

private:
    int32_t readFile(const std::string& hostPath, size_t* length);
    int32_t readLocal(Json::Value* value, bool* damaged);
    void readDone(int32_t result, Json::Value value);

    int32_t bufferSize;
    char* buffer;
    IResult* resultSink = nullptr;
    std::string hostPath; // of the save being read
};

class JSONSaveGameWriter
{
public:
    class IResult
    {
    public:
        virtual void onWriteResult(int32_t result) = 0;
        virtual ~IResult() = default;
    };

    static constexpr int32_t kFailed = -2;
    static constexpr int32_t kCloudFailed = -4;

    void write(Json::Value root, IResult* sink, const std::u16string& path);

    // Writes the bytes to path + ".tmp", then renames it over path; false leaves path untouched.
    static bool replaceFile(const std::string& hostPath, std::string_view bytes);
    // Keeps the bytes in the first of base, base.2, base.3, ... that does not exist; the name or "".
    static std::string keepAside(const std::string& base, std::string_view bytes);
    // Renames path to the first of base, base.2, base.3, ... that does not exist; the name or "".
    static std::string moveAside(const std::string& path, const std::string& base);

private:
    IResult* resultSink = nullptr;
};
