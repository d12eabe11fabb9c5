/*
 * Loads the save on a one-off thread, then has a looping thread write it back after changes. init
 * must come first, since it creates the reader and writer and sets the paths. prepare starts
 * doPrepare, and from there the reports to onReadResult and onWriteResult choose the next step
 * until prepareDone starts the writer loop and answers the listeners. On a first run these calls
 * nest on one thread: read, write the empty object, doPrepare again, read it back. Afterwards
 * setEntry only changes root and sets dirty, and writeNow does the file work.
 */
#include "services/SaveGameManager.h"

#include "port/crt/WideText.h"
#include "port/sys/Clock.h"
#include "port/sys/Thread.h"
#include "services/JsonUtil.h"
#include "services/Logger.h"
#include "services/StorageSettings.h"
#include "services/SystemSpecific.h"

#include <exception>
#include <thread>
#include <vector>

namespace
{
constexpr uint32_t kWritePeriodMs = 5000;
}

SaveGameManager* SaveGameManager::getInstance()
{
    // Allocated and never deleted, so the detached threads cannot meet a destroyed object while
    // the process exits.
    static SaveGameManager* instance = new SaveGameManager;
    return instance;
}

void SaveGameManager::init(int32_t bufferSize)
{
    Logger::print("SaveGameManager::init(%d)\n", bufferSize);
    reader = std::make_unique<JSONSaveGameReader>(bufferSize);
    writer = std::make_unique<JSONSaveGameWriter>();
    prepareStarted = false;
    writerActive = false;
    prepared = false;
    preparing = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        dirty = false;
    }
    mountPath = saveFolderPath();
    filePath = saveFilePath();
    Logger::print("SaveGameManager::init -- Mount Path => %s\n", port::crt::toUtf8(mountPath).c_str());
    Logger::print("SaveGameManager::init -- File Path => %s\n", port::crt::toUtf8(filePath).c_str());
}

std::function<void()> SaveGameManager::subscribePrepareResult(PrepareResultDelegate* delegate)
{
    // Aliasing an empty owner: the entry points at the delegate without owning it.
    return subscribePrepareResult(std::shared_ptr<PrepareResultDelegate>(std::shared_ptr<void>(), delegate));
}

std::function<void()> SaveGameManager::subscribePrepareResult(std::shared_ptr<PrepareResultDelegate> delegate)
{
    // The raw pointer is taken before the move empties delegate. It serves only as a comparison
    // key, so the callable does not keep the delegate alive.
    PrepareResultDelegate* key = delegate.get();
    std::lock_guard<std::mutex> lock(listenerMutex);
    listeners.push_back(std::move(delegate));
    return [this, key]
    {
        std::lock_guard<std::mutex> lock(listenerMutex);
        // If the list held the last reference, the delegate is destroyed here with listenerMutex
        // held, so its destructor must not subscribe or unsubscribe.
        listeners.remove_if([key](const std::shared_ptr<PrepareResultDelegate>& d)
                            { return d.get() == key; });
    };
}

void SaveGameManager::notifyListeners(bool ok)
{
    // Calling from a copy lets a listener subscribe or unsubscribe inside invoke without locking
    // the mutex twice. One removed after the copy was taken still gets this call.
    std::vector<std::shared_ptr<PrepareResultDelegate>> copy;
    {
        std::lock_guard<std::mutex> lock(listenerMutex);
        copy.assign(listeners.begin(), listeners.end());
    }
    for (const std::shared_ptr<PrepareResultDelegate>& d : copy)
        d->invoke(ok);
}

void SaveGameManager::prepare()
{
    Logger::print("SaveGameManager::prepare()\n");
    // Answers all listeners again with the state of the moment: false while a prepare is running,
    // whose outcome prepareDone reports later.
    if (preparing || prepared)
    {
        notifyListeners(prepared);
        return;
    }
    bool expected = false;
    // Covers the gap before the new thread sets preparing: a second call there returns without
    // starting another thread. Only init clears the flag, so each init allows one prepare thread.
    if (!prepareStarted.compare_exchange_strong(expected, true)) return;
    try
    {
        std::thread(
            [this]
            {
                port::sys::SignalStackScope signalStack;
                try
                {
                    doPrepare();
                }
                catch (const std::exception& e)
                {
                    Logger::print("SaveGameManager::doPrepare - %s\n", e.what());
                    prepareDone(false);
                }
            })
            .detach();
    }
    catch (const std::exception& e)
    {
        Logger::print("SaveGameManager::prepare - no prepare thread: %s\n", e.what());
        // Without a thread nobody else would report, so the listeners are answered here, on the
        // caller's thread.
        prepareDone(false);
    }
}

// Runs once per prepare, and again from onWriteResult after the empty save was written, to read it
// back.
void SaveGameManager::doPrepare()
{
    Logger::print("SaveGameManager::doPrepare()\n");
    if (writerActive)
    {
        Logger::print("SaveGameManager::setWriteThreadActive(\"%d\")\n", 0);
        writerActive = false;
    }
    if (prepared) return;
    prepared = false;
    // Must be set before the read: onWriteResult uses it to tell the write that creates the save
    // from a periodic one.
    preparing = true;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // An empty object rather than null, because on a first run writeNow(true) writes exactly
        // this as the new save.
        root = Json::Value(Json::objectValue);
    }
    if (SystemSpecific::mkdirPath(mountPath) != 0) return prepareDone(false);
    reader->read(this, filePath);
}

void SaveGameManager::prepareDone(bool ok)
{
    Logger::print("SaveGameManager::prepareDone(\"%d\")\n", ok ? 1 : 0);
    // prepared before preparing: a prepare() in between must not see "neither" and stay silent.
    prepared = ok;
    preparing = false;
    setWriteThreadActive(ok);
    notifyListeners(ok);
}

void SaveGameManager::setWriteThreadActive(bool active)
{
    if (writerActive == active) return;
    Logger::print("SaveGameManager::setWriteThreadActive(\"%d\")\n", active ? 1 : 0);
    writerActive = active;
    if (!active) return;
    // Tells this thread from one still asleep. If writer 1 sleeps while writing is switched off
    // and on again, it wakes to find generation 2 and ends, leaving only writer 2.
    uint32_t generation = ++writerGeneration;
    try
    {
        std::thread(&SaveGameManager::writerMain, this, generation).detach();
    }
    catch (const std::exception& e)
    {
        Logger::print("SaveGameManager::setWriteThreadActive - no writer thread: %s\n", e.what());
        writerActive = false;
    }
}

// The writer thread starts after the prepare thread's last use of the writer, so the two never write
// at the same time.
void SaveGameManager::writerMain(uint32_t generation)
{
    port::sys::SignalStackScope signalStack;
    auto current = [&] { return writerActive && writerGeneration == generation; };
    try
    {
        while (current())
        {
            port::sys::sleepMs(kWritePeriodMs);
            // Checked again after the sleep, so a thread that was replaced or stopped meanwhile
            // does not write.
            if (!current()) break;
            if (!writerHeld) writeNow(false);
            ++writerPeriods;
        }
    }
    catch (const std::exception& e)
    {
        Logger::print("SaveGameManager::writerMain - %s\n", e.what());
    }
}

// Writes the whole of root; force skips the dirty check, for the empty save that has no change
// behind it.
void SaveGameManager::writeNow(bool force)
{
    Json::Value copy;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!force && !dirty) return;
        copy = root;
        // Cleared before the write, so an entry set while the file is being written marks root
        // dirty again and goes out next period.
        dirty = false;
    }
    // The lock must be released by now: the writer calls onWriteResult before it returns, and that
    // locks the same mutex after a failure. It also keeps getEntry and setEntry from waiting on
    // the disk.
    writer->write(copy, this, filePath);
}

std::string SaveGameManager::getEntry(const std::string& key)
{
    Logger::print("SaveGameManager::getEntry(\"%s\")\n", key.c_str());
    Json::Value value;
    {
        std::lock_guard<std::mutex> lock(mutex);
        value = JsonUtil::member(root, key);
    }
    // A string entry comes back as its bare text, without JSON quotes; any other value comes back
    // as JSON text.
    if (value.isString()) return value.asString();
    return JsonUtil::write(value);
}

void SaveGameManager::setEntry(const std::string& key, const std::string& text)
{
    Logger::print("SaveGameManager::setEntry(\"%s\")\n", key.c_str());
    // An unchanged text leaves dirty alone and so causes no write. getEntry locks the mutex
    // itself, so this must come before the lock below.
    if (getEntry(key) == text) return;
    std::lock_guard<std::mutex> lock(mutex);
    if (!root.isObject())
        root = Json::Value(Json::objectValue); // only ever null here: before the first prepare
    root[key] = text;
    dirty = true;
}

void SaveGameManager::onReadResult(int32_t result, Json::Value value)
{
    Logger::print("SaveGameManager::onReadResult(\"%d\")\n", result);
    if (result == 0)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Replaces whatever setEntry stored before the read finished, so entries should be set
            // only after the listeners have heard true.
            root = std::move(value);
            dirty = false;
        }
        creatingSave = false;
        return prepareDone(true);
    }
    // creatingSave allows one attempt: if the read back finds no save again, the prepare fails
    // instead of writing and reading forever.
    if (result == JSONSaveGameReader::kNoSave && !creatingSave)
    {
        // No save anywhere: write the empty one; its report reads it back.
        creatingSave = true;
        return writeNow(true);
    }
    Logger::print("SaveGameManager::onReadResult - the save cannot be read; it is left as it is\n");
    creatingSave = false;
    prepareDone(false);
}

void SaveGameManager::onWriteResult(int32_t result)
{
    Logger::print("SaveGameManager::onWriteResult(\"%d\")\n", result);
    if (result == JSONSaveGameWriter::kCloudFailed)
    {
        // The local file has the data and stays the newer copy; the cloud copy is tried again.
        ++writesFailed;
        Logger::print("SaveGameManager::onWriteResult - the cloud copy was not written; trying again next "
                      "period\n");
        // Reads again even though the cloud write failed: the local file is marked newer, so the
        // reader prefers it and the prepare can still succeed.
        if (preparing) return doPrepare();
        std::lock_guard<std::mutex> lock(mutex);
        dirty = true;
        return;
    }
    if (result != 0)
    {
        ++writesFailed;
        if (preparing) return prepareDone(false);
        {
            std::lock_guard<std::mutex> lock(mutex);
            // writeNow cleared the flag before trying; setting it again makes the next period
            // write root as it is then, with any later changes.
            dirty = true;
        }
        Logger::print("SaveGameManager::onWriteResult - not written; trying again next period\n");
        return;
    }
    ++writesSucceeded;
    if (preparing) doPrepare();
}

SaveGameManager::WriteCounts SaveGameManager::writeCountsForTest()
{
    // In the order of the struct's fields. Each counter is read on its own, so the three may not
    // belong to one moment; the write of a first empty save is counted too.
    return {writesSucceeded, writesFailed, writerPeriods};
}

void SaveGameManager::holdWriterForTest(bool hold)
{
    // A held writer still counts its periods, and dirty stays set, so a pending change is written
    // in the first period after release.
    writerHeld = hold;
}

void SaveGameManager::stopForTest()
{
    // Does not wait: a sleeping writer ends when it next wakes, and a write under way still
    // finishes.
    writerActive = false;
    ++writerGeneration;
}
