#pragma once
// The fixture of the load tests: an XML rig whose loader opens files through the opener the test
// chooses, a temporary folder for the files, a task manager on request, and frames run until every
// queued request and load task has finished.
#include "tests/fx/as2/XMLFixture.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace LsTest::AS2
{

class LoadFixture : public XMLFixture
{
protected:
    void SetUp() override
    {
        XMLFixture::SetUp();
        std::string pattern = (std::filesystem::temp_directory_path() / "as2load-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        Dir = pattern;
        Ptr<FileOpener> opener;
        opener.Adopt(MakeOpener());
        X->Rig.TheLoader.SetState(State_FileOpener, opener.GetPtr());
    }
    void TearDown() override
    {
        X.reset();
        std::error_code ec;
        std::filesystem::remove_all(Dir, ec);
        XMLFixture::TearDown();
    }
    // The opener of the rig's loader; one reference for the caller.
    virtual FileOpener* MakeOpener() { return new FileOpener; }
    void UseTaskManager()
    {
        Ptr<TaskManager> manager;
        manager.Adopt(new TaskManager());
        X->Rig.Movie->GetStateBagImpl()->SetState(State_TaskManager, manager.GetPtr());
    }
    // Frames until nothing is queued and no load task is left (bounded).
    void RunLoads()
    {
        MovieImpl* movie = X->Rig.Movie;
        for (int i = 0; i < 2000; ++i)
        {
            movie->ProcessLoadQueue();
            if (!movie->LoadTasksHead && !movie->LoadQueueHead) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ADD_FAILURE() << "loads did not finish";
    }

    std::filesystem::path Dir;
};

} // namespace LsTest::AS2
