/*
 * Writes blocks of bytes to numbered files and reports each outcome through a callback. init
 * chooses the folder and empties it; after that, each store takes a number, writes its own file
 * and calls the completion whether or not the write worked.
 */
#include "services/TemporaryStorageManager.h"

#include "port/crt/WideText.h"
#include "port/fs/Path.h"
#include "services/Logger.h"
#include "services/StorageSettings.h"
#include "services/SystemSpecific.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

TemporaryStorageManager* TemporaryStorageManager::getInstance()
{
    static TemporaryStorageManager* instance = new TemporaryStorageManager;
    return instance;
}

void TemporaryStorageManager::init()
{
    nextFileNumber = 0;
    folderPath = temporaryStorageBasePath() + u"\\Temp";
    clear();
}

// The counter keeps running, so files stored after a clear do not reuse earlier names until init
// restarts at 0.
void TemporaryStorageManager::clear()
{
    SystemSpecific::rmdirPath(folderPath);
    SystemSpecific::mkdirPath(folderPath);
}

std::u16string TemporaryStorageManager::nextFilePath()
{
    int32_t number = nextFileNumber.fetch_add(1);
    return folderPath + u"\\" + port::crt::toUtf16(std::to_string(number));
}

namespace
{
bool writeAll(int fd, const char* data, size_t size)
{
    size_t done = 0;
    while (done < size)
    {
        // A write may be partial: with size 10 and a first result of 4, the next call sends 6
        // bytes from data + 4.
        ssize_t n = write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}
} // namespace

void TemporaryStorageManager::store(const void* bytes, int32_t size, const Completion& completion)
{
    std::u16string path = nextFilePath();
    int fd = open(port::fs::nativePath(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    Logger::print("TemporaryStorageManager::store %d bytes at file %s", size,
                  port::crt::toUtf8(path).c_str());
    bool written = false;
    if (fd >= 0)
    {
        // The sign is checked before the cast, which would turn -1 into a huge length. Size 0
        // passes even with null bytes and leaves an empty file.
        written =
            size >= 0 && (size == 0 || bytes) && writeAll(fd, static_cast<const char*>(bytes), size_t(size));
        // close stands first so that the descriptor is released even after a failed write.
        written = close(fd) == 0 && written;
    }
    if (!written) Logger::print("TemporaryStorageManager::store - the file was not fully written\n");
    completion(path, written);
}
