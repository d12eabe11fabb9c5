#pragma once
// The sound-file library (WAV, AIFF, FLAC, Ogg Vorbis decoding and the WAV capture) with its codec
// libraries, opened on the first file that needs it.
#include "port/sys/Library.h"

#include <sndfile.h>

#include <string>

namespace port::audio
{

#define LS_SNDFILE_FUNCTIONS(X)                                                                      \
    X(sf_open)                                                                                       \
    X(sf_open_virtual)                                                                               \
    X(sf_close)                                                                                      \
    X(sf_error)                                                                                      \
    X(sf_strerror)                                                                                   \
    X(sf_readf_float)                                                                                \
    X(sf_writef_float)                                                                               \
    X(sf_seek)

struct SndFile
{
    LS_SNDFILE_FUNCTIONS(LS_LIBRARY_ENTRY)
};

// Null when the library cannot be loaded; *why (when given) then says why.
const SndFile* sndFile(std::string* why = nullptr);

} // namespace port::audio
