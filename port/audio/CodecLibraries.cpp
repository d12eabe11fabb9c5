/*
 * Fills a table of entry points for each decoding library on first request and hands out that
 * shared table.
 */
#include "port/audio/CodecLibraries.h"

namespace port::audio
{

namespace
{
bool bindSndFile(port::sys::SharedLibrary& lib, SndFile& api)
{
    return LS_SNDFILE_FUNCTIONS(LS_LIBRARY_BIND) true;
}

bool bindMpg123(port::sys::SharedLibrary& lib, Mpg123& api)
{
    return LS_MPG123_FUNCTIONS(LS_LIBRARY_BIND) true;
}
} // namespace

const SndFile* sndFile(std::string* why)
{
    // Allocated and not deleted, so the table stays valid while other statics are destroyed.
    static auto* lazy = new port::sys::LazyLibrary<SndFile>({"libsndfile.so.1"}, &bindSndFile);
    return lazy->get(why);
}

const Mpg123* mpg123(std::string* why)
{
    static auto* lazy = new port::sys::LazyLibrary<Mpg123>({"libmpg123.so.0"}, &bindMpg123);
    return lazy->get(why);
}

} // namespace port::audio
