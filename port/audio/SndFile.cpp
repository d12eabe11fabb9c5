/*
 * Loads libsndfile on the first call and hands every caller the same table of its functions.
 */
#include "port/audio/SndFile.h"

namespace port::audio
{

namespace
{
bool bindAll(port::sys::SharedLibrary& lib, SndFile& api)
{
    return LS_SNDFILE_FUNCTIONS(LS_LIBRARY_BIND) true;
}
} // namespace

const SndFile* sndFile(std::string* why)
{
    static port::sys::LazyLibrary<SndFile> lazy({"libsndfile.so.1"}, &bindAll);
    return lazy.get(why);
}

} // namespace port::audio
