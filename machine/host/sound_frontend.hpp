// What the host does with the sound: the --wav file, the sound track of a
// --record video (its bytes handed on as they are played, for the recorder
// to encode while it records), and the real-time output through the host's
// audio device.
#pragma once

#include <memory>
#include <string>

#include "machine.hpp"
#include "wav_writer.hpp"

namespace pel {

class AudioOutput;
class Pc;
struct HostOptions;

class SoundFrontend {
public:
    SoundFrontend(Pc& pc, const HostOptions& opt);
    ~SoundFrontend();
    SoundFrontend(const SoundFrontend&) = delete;
    SoundFrontend& operator=(const SoundFrontend&) = delete;

    // Where the recording's sound track goes: the bytes a WAV file of the
    // run would hold, in its format; set before start().
    void recordTrackTo(WavWriter::Stream out) { trackOut_ = std::move(out); }
    // Opens the WAV files and, for a run that is not headless, the audio
    // device.  False with a message in `err`.
    bool start(std::string& err);
    // The machine has ended: the sound device stops and the files are
    // completed at the final virtual time.  Returns the errors met, one a
    // line (empty: none).
    std::string finish();
    // An audio device is open and its consumption paces virtual time.
    bool pacing() const { return audio_ != nullptr; }
    // The machine is behind the sound device (its queue runs low).
    bool behind() const;

private:
    Pc& pc_;
    const HostOptions& opt_;
    std::unique_ptr<WavWriter> wav_, track_;
    WavWriter::Stream trackOut_;
    std::unique_ptr<AudioOutput> audio_;
};

}  // namespace pel
