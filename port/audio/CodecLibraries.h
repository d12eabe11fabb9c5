#pragma once
// The decoding libraries, opened on the first sound that needs one: the sound-file library (WAV,
// AIFF, FLAC, Ogg Vorbis and the WAV capture, with its codec libraries behind it) and the MPEG audio
// library. A program that plays no sound loads neither.
#include "port/sys/Library.h"

#include <mpg123.h>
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

// Some of these names are the header's macros for the entry points of this build's file offsets.
#define LS_MPG123_FUNCTIONS(X)                                                                       \
    X(mpg123_init)                                                                                   \
    X(mpg123_new)                                                                                    \
    X(mpg123_delete)                                                                                 \
    X(mpg123_param)                                                                                  \
    X(mpg123_replace_reader_handle)                                                                  \
    X(mpg123_open_handle)                                                                            \
    X(mpg123_close)                                                                                  \
    X(mpg123_strerror)                                                                               \
    X(mpg123_getformat)                                                                              \
    X(mpg123_format_none)                                                                            \
    X(mpg123_format)                                                                                 \
    X(mpg123_getstate)                                                                               \
    X(mpg123_length)                                                                                 \
    X(mpg123_scan)                                                                                   \
    X(mpg123_seek)                                                                                   \
    X(mpg123_read)

struct Mpg123
{
    LS_MPG123_FUNCTIONS(LS_LIBRARY_ENTRY)
};

// Null when the library cannot be loaded; *why (when given) then says why.
const SndFile* sndFile(std::string* why = nullptr);
const Mpg123* mpg123(std::string* why = nullptr);

} // namespace port::audio
