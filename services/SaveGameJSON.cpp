#include "services/SaveGameJSON.h"

#include "app/BuildSettings.h"
#include "port/crt/WideText.h"
#include "port/fs/Path.h"
#include "services/JsonUtil.h"
#include "services/Logger.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
std::mutex gHookMutex;
std::function<void()> gBeforeReadHook;
} // namespace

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

void JSONSaveGameReader::read(IResult* sink, const std::u16string& path)
{
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> lock(gHookMutex);
        hook = gBeforeReadHook;
    }
    if (hook) hook();

    std::string utf8Path = port::crt::toUtf8(path);
    Logger::print("JSONSaveGameReader::read from path => %s\n", utf8Path.c_str());
    resultSink = sink;
    hostPath = port::fs::nativePath(path);
    if (!buffer) return readDone(-1, 0);

    // The cloud copy wins when there is one.
    int count = readCloudSave(&buffer, bufferSize);
    if (count > 0) return readDone(0, size_t(count));

    size_t length = 0;
    int32_t result = readFile(hostPath, &length);
    readDone(result, length);
}

int32_t JSONSaveGameReader::readFile(const std::string& path, size_t* length)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? kNoSave : kUnreadable;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    {
        close(fd);
        return kUnreadable;
    }
    if (st.st_size >= INT32_MAX)
    {
        close(fd);
        return -1;
    }
    size_t size = size_t(st.st_size);
    if (size >= size_t(bufferSize))
    {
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
    buffer[done] = 0;
    *length = done;
    return 0;
}

void JSONSaveGameReader::readDone(int32_t result, size_t length)
{
    Logger::print("JSONSaveGameReader::readDone with res => %d\n", result);
    Json::Value value;
    if (result == 0)
    {
        std::string_view text(buffer, strnlen(buffer, length));
        if (!JsonUtil::parse(text, value) || !value.isObject())
        {
            // Keep the damaged bytes before anything can be written over them.
            std::string badPath = hostPath + ".bad";
            if (JSONSaveGameWriter::replaceFile(badPath, std::string_view(buffer, length)))
            {
                Logger::print("JSONSaveGameReader::readDone - the save is not a JSON object; copied to %s\n",
                              badPath.c_str());
                value = Json::Value(Json::objectValue);
            }
            else
            {
                Logger::print("JSONSaveGameReader::readDone - the save is not a JSON object and could not be "
                              "copied to %s\n",
                              badPath.c_str());
                value = Json::Value();
                result = kUnreadable;
            }
        }
    }
    // Cleared first: the sink may start another read or write from inside its call.
    IResult* sink = resultSink;
    resultSink = nullptr;
    if (sink) sink->onReadResult(result, value);
}

bool JSONSaveGameWriter::replaceFile(const std::string& hostPath, std::string_view bytes)
{
    std::string tmp = hostPath + ".tmp";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    bool ok = true;
    size_t done = 0;
    while (ok && done < bytes.size())
    {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            ok = false;
        else
            done += size_t(n);
    }
    ok = ok && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (ok && rename(tmp.c_str(), hostPath.c_str()) == 0) return true;
    unlink(tmp.c_str());
    return false;
}

void JSONSaveGameWriter::write(Json::Value root, IResult* sink, const std::u16string& path)
{
    std::string utf8Path = port::crt::toUtf8(path);
    Logger::print("JSONSaveGameWriter::write to path => %s\n", utf8Path.c_str());
    resultSink = sink;
    std::string text = JsonUtil::write(root);
    writeCloudSave(text.c_str());
    int32_t result = replaceFile(port::fs::nativePath(path), text) ? 0 : -2;
    Logger::print("JSONSaveGameWriter::writeDone with res %d\n", result);
    IResult* s = resultSink;
    resultSink = nullptr;
    if (s) s->onWriteResult(result);
}
