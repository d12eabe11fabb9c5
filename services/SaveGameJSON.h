#pragma once
// Moving the save object between memory and storage (the store's cloud copy, then the local file).
//
// Each read or write reports exactly once to its sink, on the calling thread, before it returns.
// Reader results: 0 read (the value is an object), -1 the buffer cannot be enlarged, -2 no save exists,
// -3 a save exists but cannot be read (or a damaged one could not be set aside): nothing may be
// written over it. A text that does not parse, or is not an object, is copied to "<save>.bad" and read
// as an empty object.
// Writer results: 0 written, -2 failed. The text goes to a temporary file beside the save, every write,
// the flush and the close are checked, and only then is it renamed over the save, so a failure leaves
// the previous save as it was.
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

    explicit JSONSaveGameReader(int32_t bufferSize);
    ~JSONSaveGameReader();
    JSONSaveGameReader(const JSONSaveGameReader&) = delete;
    JSONSaveGameReader& operator=(const JSONSaveGameReader&) = delete;

    void read(IResult* sink, const std::u16string& path);

    // Tests only: runs at the start of every read, on the reading thread.
    static void setBeforeReadHookForTest(std::function<void()> hook);

private:
    int32_t readFile(const std::string& hostPath, size_t* length);
    void readDone(int32_t result, size_t length);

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

    void write(Json::Value root, IResult* sink, const std::u16string& path);

    // Writes the bytes to path + ".tmp", then renames it over path; false leaves path untouched.
    static bool replaceFile(const std::string& hostPath, std::string_view bytes);

private:
    IResult* resultSink = nullptr;
};
