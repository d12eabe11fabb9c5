#pragma once
// The mixer's outputs that run on their own: the SDL audio device and the real-time null output.
// Each pulls from Mixer::mix on its own thread until destroyed.
#include <memory>
#include <string>

namespace port::audio
{

class Mixer;

class OutputDriver
{
public:
    virtual ~OutputDriver() = default;
    virtual void start() {}
};

// Opens the default device in stereo float, silent until start(). sampleRate is the wish in and the
// device's rate out.
std::unique_ptr<OutputDriver> openDeviceOutput(Mixer& mixer, int* sampleRate, int bufferFrames,
                                               std::string* why);
std::unique_ptr<OutputDriver> startNullOutput(Mixer& mixer, int sampleRate, int channels);

} // namespace port::audio
