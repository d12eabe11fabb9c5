#pragma once
// Image files loaded as movies: the task that reads the image and turns the movie data into a
// one-frame movie showing it (MovieDataContent::InitImageMovie), then finishes the definition's binding.
//
// Errors: an unreadable image or a failed set-up ends the binding with BindState_Error; the content is
// Finished either way, so nobody waits forever.
// Threading: runs once, on a task thread or on the loading caller's.
#include "fx/load/ImageResource.h"
#include "fx/load/MovieData.h"
#include "fx/load/Task.h"
#include "kernel/File.h"

#include <cstdint>

namespace Lodestone::Fx
{

class MovieDef;

class ImageMovieLoadTask final : public Task
{
public:
    ImageMovieLoadTask(LoadStates* states, MovieData* data, MovieDef* def, File* file, uint32_t fileFormat);
    ~ImageMovieLoadTask() override;

    // The definition is made after the task (the loader makes both); set before Execute.
    void SetMovieDef(MovieDef* def);
    void Execute() override;
    // The image resource once made; null before or when reading failed.
    ImageResource* GetImageResource() const { return pImage.GetPtr(); }

private:
    // Ends the load for every waiter; without their end states set, content and binding end in Error.
    void Finish(bool statesSet);

    Ptr<MovieData> pMovieData;
    Ptr<MovieDef> pMovieDef;
    Ptr<File> pFile;
    uint32_t FileFormat;
    Ptr<ImageResource> pImage;
};

} // namespace Lodestone::Fx
