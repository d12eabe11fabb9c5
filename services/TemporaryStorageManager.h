#pragma once
// Files made from downloaded bytes so that a movie can load them by path: "0", "1", ... in the "Temp"
// folder beside the save, emptied at every start and on request.
//
// Threading: store runs on the HTTP workers (each store takes its own number); init and clear run on
// the main thread. The completion runs on the storing thread and learns whether every byte reached the
// file, so the URL loader can answer with an error instead of a short file.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

class TemporaryStorageManager
{
public:
    using Completion = std::function<void(const std::u16string& path, bool written)>;

    static TemporaryStorageManager* getInstance();

    void init();
    void clear();
    std::u16string nextFilePath();
    void store(const void* bytes, int32_t size, const Completion& completion);

    std::u16string getFolderPath() const { return folderPath; }

private:
    TemporaryStorageManager() = default;

    std::u16string folderPath; // set by init on the main thread before any store
    std::atomic<int32_t> nextFileNumber{0};
};
