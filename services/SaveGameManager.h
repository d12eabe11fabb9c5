#pragma once
// The player's saved data: one JSON object of named text entries, read once (prepare) and written back
// by a writer thread one period (5 s, port/sys time scale) after it changes.
//
// Threads: the main thread (prepare, getEntry, setEntry, subscriptions), the prepare thread (the read,
// and on a first run the creation of the empty save) and the writer thread; both are detached.
// `root` and `dirty` are guarded by `mutex`, the listener list by its own mutex; the state flags are
// atomic. Listeners run on the thread that ends the prepare (or on the caller's thread for an
// immediate answer), never under a lock.
//
// The player's data is never given up: the empty save is created only when no save exists; a save that
// exists but cannot be read ends the prepare with false and nothing is written; a failed periodic write
// leaves the data dirty and the writer retries next period; so does a write that reached the local file
// but not the cloud copy (the local file is then read first at the next start).
#include "services/SaveGameJSON.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>

class SaveGameManager : public JSONSaveGameReader::IResult, public JSONSaveGameWriter::IResult
{
public:
    class PrepareResultDelegate
    {
    public:
        virtual void invoke(bool prepared) = 0;
        virtual ~PrepareResultDelegate() = default;
    };

    // One instance serves the process; tests make their own (and never delete them: threads may
    // still hold them).
    SaveGameManager() = default;
    static SaveGameManager* getInstance();

    void init(int32_t bufferSize);
    // The returned callable removes every entry of the delegate. The caller keeps the delegate alive
    // until it has removed it and no notification can still be calling it.
    std::function<void()> subscribePrepareResult(PrepareResultDelegate* delegate);
    // The list shares ownership of the delegate: one being notified stays alive until its call returns,
    // even when its subscriber removes it and lets go meanwhile.
    std::function<void()> subscribePrepareResult(std::shared_ptr<PrepareResultDelegate> delegate);
    void prepare();
    std::string getEntry(const std::string& key);
    void setEntry(const std::string& key, const std::string& text);

    void onReadResult(int32_t result, Json::Value value) override;
    void onWriteResult(int32_t result) override;

    // Tests only.
    struct WriteCounts
    {
        int succeeded = 0;
        int failed = 0;
        int periods = 0; // writer periods completed
    };
    WriteCounts writeCountsForTest();
    void holdWriterForTest(bool hold); // a held writer skips its periods
    void stopForTest();                // ends the writer thread

private:
    void doPrepare();
    void prepareDone(bool ok);
    void setWriteThreadActive(bool active);
    void writeNow(bool force);
    void writerMain(uint32_t generation);
    void notifyListeners(bool prepared);

    std::mutex listenerMutex;
    std::list<std::shared_ptr<PrepareResultDelegate>> listeners; // raw subscriptions own nothing
    std::unique_ptr<JSONSaveGameReader> reader;
    std::unique_ptr<JSONSaveGameWriter> writer;
    std::atomic<bool> prepareStarted{false};
    std::atomic<bool> writerActive{false};
    std::atomic<uint32_t> writerGeneration{0}; // a writer thread ends when a newer one starts
    std::u16string mountPath;
    std::u16string filePath;
    std::atomic<bool> prepared{false};
    std::atomic<bool> preparing{false};
    bool creatingSave = false; // prepare thread only: the empty save was written once in this prepare
    Json::Value root;
    bool dirty = false;
    std::mutex mutex; // root, dirty
    std::atomic<bool> writerHeld{false};
    std::atomic<int> writesSucceeded{0};
    std::atomic<int> writesFailed{0};
    std::atomic<int> writerPeriods{0};
};
