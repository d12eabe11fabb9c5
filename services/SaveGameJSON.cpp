/*
 * Loads and stores one save as a JSON object, kept in a local file and, where access is offered,
 * in a cloud copy. A marker file beside the local save, with ".newer" added to its name, records
 * that the cloud copy may be older; the writer sets it before touching the local file and removes
 * it once both copies are written. The reader uses the marker to choose which copy to try first
 * and falls back to the other. Damaged text is copied aside before a load can succeed without it,
 * so a later write cannot destroy the only copy. Results go to the caller's sink before read or
 * write returns.
 */
#include "services/SaveGameJSON.h"

#include "port/crt/WideText.h"
#include "port/fs/Path.h"
#include "port/fs/SafeFiles.h"
#include "services/JsonUtil.h"
#include "services/Logger.h"
#include "services/StorageSettings.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Guards both hooks below, since a std::function must not be copied or called while another thread
// assigns it.
std::mutex gHookMutex;
std::function<void()> gBeforeReadHook;
std::function<bool(const std::string&)> gReadFailure;

// One JSON object and nothing after it but white space and comments. The parser takes a NUL byte for
// the end of the text, so NUL bytes are refused first (JSON text never holds one).
bool parseSave(std::string_view text, Json::Value& value)
{
    value = Json::Value();
    if (text.find('\0') != std::string_view::npos) return false;
    try
    {
        Json::CharReaderBuilder builder;
        builder["allowComments"] = true;
        builder["failIfExtra"] = true;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        std::string errors;
        // The parser accepts any value at the root, so text such as [1] or 5 parses and is then
        // refused here.
        if (reader->parse(text.data(), text.data() + text.size(), &value, &errors) && value.isObject())
            return true;
    }
    catch (const std::exception&)
    {
        // nesting deeper than the parser allows: damaged like any other text
    }
    value = Json::Value();
    return false;
}

bool pathExists(const std::string& path)
{
    struct stat st;
    // lstat does not follow links, so a dangling symbolic link still counts as present.
    return lstat(path.c_str(), &st) == 0;
}

} // namespace

// A size of zero or less becomes 1. The buffer is sized from the corrected member, not the
// parameter, so bufferSize must stay declared before buffer. A failed allocation is reported
// later, by read.
JSONSaveGameReader::JSONSaveGameReader(int32_t bufferSize)
    : bufferSize(bufferSize > 0 ? bufferSize : 1),
      buffer(static_cast<char*>(calloc(size_t(this->bufferSize), 1)))
{
}

JSONSaveGameReader::~JSONSaveGameReader()
{
    free(buffer);
}

void JSONSaveGameReader::setBeforeReadHookForTest(std::function<void()> hook)
{
    std::lock_guard<std::mutex> lock(gHookMutex);
    gBeforeReadHook = std::move(hook);
}

void JSONSaveGameReader::setReadFailureForTest(std::function<bool(const std::string& path)> fails)
{
    std::lock_guard<std::mutex> lock(gHookMutex);
    gReadFailure = std::move(fails);
}

// Every path out ends in one readDone call. Result 0 comes with an object to use, which may be an
// empty one when the save was damaged; other results come with a null value.
void JSONSaveGameReader::read(IResult* sink, const std::u16string& path)
{
    std::function<void()> hook;
    {
        // The hook is copied under the lock and run outside it, so it may set hooks itself without
        // deadlocking.
        std::lock_guard<std::mutex> lock(gHookMutex);
        hook = gBeforeReadHook;
    }
    if (hook) hook();

    std::string utf8Path = port::crt::toUtf8(path);
    Logger::print("JSONSaveGameReader::read from path => %s\n", utf8Path.c_str());
    resultSink = sink;
    hostPath = port::fs::nativePath(path);
    if (!buffer) return readDone(-1, Json::Value());

    // The cloud copy first, unless the last write may have reached only the local file.
    const bool localNewer = pathExists(hostPath + ".newer");
    const CloudSaveAccess cloud = cloudSaveAccess();
    int32_t cloudState = 0;
    bool cloudDamaged = false;
    Json::Value cloudValue;
    if (cloud.read)
    {
        std::string text;
        // A positive state means text was delivered and a negative one that reading failed; zero
        // falls through as having no cloud copy.
        cloudState = cloud.read(&text);
        if (cloudState > 0 && !parseSave(text, cloudValue))
        {
            cloudDamaged = true;
            std::string kept = JSONSaveGameWriter::keepAside(hostPath + ".cloud.bad", text);
            if (kept.empty())
            {
                Logger::print(
                    "JSONSaveGameReader::read - the cloud copy is damaged and could not be kept aside\n");
                // Stopping here keeps the game from starting on other data and writing over
                // damaged bytes that have no second copy.
                return readDone(kUnreadable, Json::Value());
            }
            Logger::print("JSONSaveGameReader::read - the cloud copy is damaged; copied to %s\n",
                          kept.c_str());
        }
        else if (cloudState < 0)
            Logger::print("JSONSaveGameReader::read - the cloud copy cannot be read\n");
    }
    const bool cloudGood = cloudState > 0 && !cloudDamaged;
    if (cloudGood && !localNewer) return readDone(0, std::move(cloudValue));

    Json::Value localValue;
    bool localDamaged = false;
    // A result of 0 also covers a damaged file that was copied aside; localDamaged tells the two
    // apart, and localValue is then an empty object.
    const int32_t local = readLocal(&localValue, &localDamaged);
    if (local == 0 && !localDamaged) return readDone(0, std::move(localValue));
    // Marked newer but gone, damaged or unreadable: the cloud copy is the best intact one. A newer
    // save that cannot be read is moved aside first, or the cloud copy's writes would replace it.
    if (cloudGood)
    {
        // A damaged file that was copied aside has result 0 and needs no move; a missing one has
        // nothing to move.
        if (local != 0 && local != kNoSave)
        {
            const std::string moved = JSONSaveGameWriter::moveAside(hostPath, hostPath + ".unreadable");
            if (moved.empty())
            {
                Logger::print("JSONSaveGameReader::read - the newer save %s cannot be read or moved aside\n",
                              hostPath.c_str());
                return readDone(kUnreadable, Json::Value());
            }
            Logger::print("JSONSaveGameReader::read - the newer save %s cannot be read; moved to %s\n",
                          hostPath.c_str(), moved.c_str());
        }
        return readDone(0, std::move(cloudValue));
    }
    // Only the damaged case is left for a result of 0 here, with no good cloud copy to prefer, so
    // the game starts from the empty object.
    if (local == 0) return readDone(0, std::move(localValue));
    // The damaged cloud text has already been kept aside, so starting from an empty save loses
    // nothing.
    if (local == kNoSave && cloudDamaged) return readDone(0, Json::Value(Json::objectValue));
    // A cloud copy that could not be read may be the only one: nothing is written over it.
    if (local == kNoSave && cloudState < 0) return readDone(kUnreadable, Json::Value());
    // What remains is a plain absence of any save, or a local file that exists but could not be
    // loaded.
    readDone(local, Json::Value());
}

int32_t JSONSaveGameReader::readLocal(Json::Value* value, bool* damaged)
{
    size_t length = 0;
    const int32_t result = readFile(hostPath, &length);
    if (result != 0) return result;
    // This view points into the shared buffer and holds only until the next readFile, which may
    // move it.
    const std::string_view text(buffer, length);
    if (parseSave(text, *value)) return 0;
    // Keep the damaged bytes before anything can be written over them.
    *damaged = true;
    std::string kept = JSONSaveGameWriter::keepAside(hostPath + ".bad", text);
    if (kept.empty())
    {
        Logger::print("JSONSaveGameReader::readDone - the save is not a JSON object and could not be copied "
                      "aside\n");
        // Without a copy of the damaged bytes the load must fail; returning an empty object would
        // invite a write over them.
        return kUnreadable;
    }
    Logger::print("JSONSaveGameReader::readDone - the save is not a JSON object; copied to %s\n",
                  kept.c_str());
    *value = Json::Value(Json::objectValue);
    return 0;
}

// Fills buffer with the file's bytes and a terminating NUL, and sets length only on success. The
// descriptor is closed on each path after a successful open.
int32_t JSONSaveGameReader::readFile(const std::string& path, size_t* length)
{
    {
        std::lock_guard<std::mutex> lock(gHookMutex);
        if (gReadFailure && gReadFailure(path)) return kUnreadable;
    }
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // Only a missing file counts as no save. Other errors, such as denied permission, mean that a
    // save may exist and must not be treated as absent.
    if (fd < 0) return errno == ENOENT ? kNoSave : kUnreadable;
    struct stat st;
    // Opening a directory read-only succeeds, so the type is checked on the open descriptor.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    {
        close(fd);
        return kUnreadable;
    }
    // Keeps the size within int32_t for bufferSize below, with room for the extra byte.
    if (st.st_size >= INT32_MAX)
    {
        close(fd);
        return -1;
    }
    size_t size = size_t(st.st_size);
    // Equality must grow the buffer too, for the terminator: with 100 bytes allocated, a 100-byte
    // file needs 101. Afterwards bufferSize holds 100, one less than is allocated.
    if (size >= size_t(bufferSize))
    {
        // The result goes to a separate pointer because a failed realloc leaves the old block
        // allocated, and the destructor still has to free it.
        char* grown = static_cast<char*>(realloc(buffer, size + 1));
        if (!grown)
        {
            close(fd);
            return -1;
        }
        buffer = grown;
        bufferSize = int32_t(size);
    }
    size_t done = 0;
    // A read may return fewer bytes than asked for, so the loop continues from done until size is
    // reached.
    while (done < size)
    {
        ssize_t n = ::read(fd, buffer + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0)
        {
            close(fd);
            return kUnreadable;
        }
        if (n == 0) break; // the file got shorter: take what was there
        done += size_t(n);
    }
    close(fd);
    // done is at most size, and the buffer holds at least size + 1 bytes, so this index is in
    // range.
    buffer[done] = 0;
    *length = done;
    return 0;
}

void JSONSaveGameReader::readDone(int32_t result, Json::Value value)
{
    Logger::print("JSONSaveGameReader::readDone with res => %d\n", result);
    // Cleared first: the sink may start another read or write from inside its call.
    IResult* sink = resultSink;
    resultSink = nullptr;
    if (sink) sink->onReadResult(result, std::move(value));
}

bool JSONSaveGameWriter::replaceFile(const std::string& hostPath, std::string_view bytes)
{
    return port::fs::replaceFile(hostPath, bytes);
}

// Returns the path of the copy; callers take an empty string as failure.
std::string JSONSaveGameWriter::keepAside(const std::string& base, std::string_view bytes)
{
    return port::fs::keepAside(base, bytes);
}

std::string JSONSaveGameWriter::moveAside(const std::string& path, const std::string& base)
{
    return port::fs::moveAside(path, base);
}

void JSONSaveGameWriter::write(Json::Value root, IResult* sink, const std::u16string& path)
{
    std::string utf8Path = port::crt::toUtf8(path);
    Logger::print("JSONSaveGameWriter::write to path => %s\n", utf8Path.c_str());
    resultSink = sink;
    const std::string text = JsonUtil::write(root);
    const std::string hostPath = port::fs::nativePath(path);
    const std::string marker = hostPath + ".newer";
    const CloudSaveAccess cloud = cloudSaveAccess();
    // The chain stops at the first failure. If the marker cannot be made, the local file is left
    // untouched; an existing marker is left as it is. Should the process end between the steps,
    // the marker remains and the next read tries the local file first.
    int32_t result = 0;
    // Marked before the local file changes, so the cloud copy cannot win while it may be older.
    if (cloud.write && !pathExists(marker) && !replaceFile(marker, ""))
        result = kFailed;
    else if (!replaceFile(hostPath, text))
        result = kFailed;
    else if (cloud.write && !cloud.write(text))
    {
        Logger::print(
            "JSONSaveGameWriter::write - the cloud copy was not written; the local save is the newer\n");
        // The local save succeeded, so this is distinct from kFailed. The marker stays, and the
        // next read prefers the local file over the older cloud copy.
        result = kCloudFailed;
    }
    else if (cloud.write)
        unlink(marker.c_str());
    Logger::print("JSONSaveGameWriter::writeDone with res %d\n", result);
    // As in readDone, the member is cleared before the call so that a write started by the sink
    // keeps its own.
    IResult* s = resultSink;
    resultSink = nullptr;
    if (s) s->onWriteResult(result);
}
