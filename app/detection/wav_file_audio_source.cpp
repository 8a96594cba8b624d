// SPDX-License-Identifier: Apache-2.0
#include "detection/wav_file_audio_source.h"

#include <atomic>
#include <stdexcept>

#include "common/serial_queue.h"
#include "detection/wav_file.h"

namespace zelvo {
namespace {

// Plays a sound file through the capture interfaces. makeInput opens the file and wraps its reader
// in an input; the session takes that input and one output, and startRunning queues the first task
// on the output's queue. Each task reads one buffer of 1600 samples, hands it on and queues the
// next, until the end, an error or a stop. The session and its tasks share a Playback, whose flag
// is how a stop reaches them.
constexpr std::size_t kBufferSamples = kCaptureSampleRate / 10;

class WavInput final : public CaptureInput {
public:
    WavInput(MicrophoneDevice device, std::shared_ptr<SoundFileReader> reader)
        : m_device(std::move(device)), m_reader(std::move(reader)) {}
    const MicrophoneDevice& device() const override { return m_device; }
    std::shared_ptr<SoundFileReader> reader() const { return m_reader; }

private:
    MicrophoneDevice m_device;
    std::shared_ptr<SoundFileReader> m_reader;
};

// Shared with the queued reading tasks, which may outlive the session.
struct Playback {
    std::shared_ptr<SoundFileReader> reader;
    CaptureOutput output;
    // Also set at the end and on a read error. Atomic because stopRunning may be called from a
    // thread other than the queue's.
    std::atomic<bool> stopped{false};
};

// The tasks hold the playback by shared_ptr but the queue by reference, so the queue must outlive
// them. At most one of onEnd and onError is called, and no buffer follows it.
void playNext(const std::shared_ptr<Playback>& playback, SerialQueue& queue) {
    if (playback->stopped) {
        return;
    }
    // The file is read as it is played, a buffer at a time, so memory stays the same for any length.
    AudioBuffer buffer;
    try {
        buffer = playback->reader->read(kBufferSamples);
    } catch (const std::exception& e) {
        playback->stopped = true;
        if (playback->output.onError) {
            playback->output.onError(PlatformError{"WAV", e.what()});
        }
        return;
    }
    if (buffer.empty()) {
        playback->stopped = true;
        if (playback->output.onEnd) {
            playback->output.onEnd();
        }
        return;
    }
    if (playback->output.onBuffer) {
        playback->output.onBuffer(buffer);
    }
    // One buffer per task, so that stop() on the same queue gets its turn between buffers.
    queue.async([playback, &queue] { playNext(playback, queue); });
}

class WavSession final : public CaptureSession {
public:
    ~WavSession() override { stopRunning(); }
    bool canAddInput(const CaptureInput& input) override {
        // addInput casts to WavInput without a check of its own, so callers ask here first.
        return !m_input && dynamic_cast<const WavInput*>(&input) != nullptr;
    }
    void addInput(std::unique_ptr<CaptureInput> input) override {
        m_input.reset(dynamic_cast<WavInput*>(input.release()));
    }
    bool canAddOutput() override { return m_input != nullptr && !m_queue; }
    void setOutput(CaptureOutput output, SerialQueue& queue) override {
        m_output = std::move(output);
        m_queue = &queue;
    }
    void startRunning() override {
        // m_playback is never cleared, so a second start does nothing, even after a stop.
        if (m_playback || !m_input || !m_queue) {
            return;
        }
        m_playback = std::make_shared<Playback>();
        m_playback->reader = m_input->reader();
        m_playback->output = m_output;
        SerialQueue& queue = *m_queue;
        queue.async([playback = m_playback, &queue] { playNext(playback, queue); });
    }
    void stopRunning() override {
        if (m_playback) {
            // Only raises the flag, without waiting: called from outside the queue, a buffer
            // already being read may still be delivered.
            m_playback->stopped = true;
        }
    }

private:
    std::unique_ptr<WavInput> m_input;
    CaptureOutput m_output;
    SerialQueue* m_queue = nullptr;
    std::shared_ptr<Playback> m_playback;
};

}  // namespace

WavFileAudioSource::WavFileAudioSource(std::string path) : m_path(std::move(path)) {}

std::vector<MicrophoneDevice> WavFileAudioSource::microphones() {
    return {MicrophoneDevice{"BuiltInMicrophoneDevice", "Recording " + m_path}};
}

std::unique_ptr<CaptureInput> WavFileAudioSource::makeInput(const MicrophoneDevice& device) {
    try {
        auto reader = std::make_shared<SoundFileReader>(m_path);
        // Stays 0 when the header does not tell the length.
        m_durationSeconds = static_cast<double>(reader->totalSamples()) / kCaptureSampleRate;
        return std::make_unique<WavInput>(device, std::move(reader));
    } catch (const std::exception& e) {
        throw PlatformError{"WAV", e.what()};
    }
}

std::unique_ptr<CaptureSession> WavFileAudioSource::makeSession() {
    return std::make_unique<WavSession>();
}

}  // namespace zelvo
