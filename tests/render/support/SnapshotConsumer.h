#pragma once
// The render side of a two-thread test: runs the commands the owner thread queues and takes every
// snapshot of one tree until asked to stop. A test derives from it and checks each applied snapshot
// in EntryChanges, on the render thread.
#include "render/Context.h"
#include "render/tree/TreeNode.h"

#include <deque>
#include <mutex>
#include <thread>

namespace LsTest
{

class SnapshotConsumer : public Lodestone::Render::ThreadCommandQueue,
                         public Lodestone::Render::ContextImpl::RenderNotify
{
public:
    using Command = Lodestone::Ptr<Lodestone::Render::ThreadCommand>;

    SnapshotConsumer() : RenderNotify(this) {}
    ~SnapshotConsumer() override { ReleaseAllContexts(); }

    // Once the render thread has left, commands run on the caller's thread.
    void QueueRenderCommand(const Command& cmd) override
    {
        {
            std::lock_guard<std::mutex> lock(QueueLock);
            if (!Stopped)
            {
                Commands.push_back(cmd);
                return;
            }
        }
        cmd->Execute();
    }
    void FillRenderInterfaces(Interfaces& out) override { out = Interfaces(); }

    // The render thread's body.
    void Run(Lodestone::Render::ContextImpl::DisplayHandle<Lodestone::Render::TreeRoot> handle)
    {
        for (;;)
        {
            std::deque<Command> run;
            bool stop;
            {
                std::lock_guard<std::mutex> lock(QueueLock);
                run.swap(Commands);
                stop = StopRequested;
            }
            for (auto& c : run)
                c->Execute();
            // Once asked to stop, the owner has captured its last frame: one more pass takes it.
            const bool taken = handle.NextCapture(this);
            if (stop) break;
            if (!taken) std::this_thread::yield();
        }
        std::lock_guard<std::mutex> lock(QueueLock);
        Stopped = true;
        for (auto& c : Commands)
            c->Execute();
        Commands.clear();
    }
    void RequestStop()
    {
        std::lock_guard<std::mutex> lock(QueueLock);
        StopRequested = true;
    }

private:
    std::mutex QueueLock;
    std::deque<Command> Commands;
    bool StopRequested = false;
    bool Stopped = false;
};

} // namespace LsTest
