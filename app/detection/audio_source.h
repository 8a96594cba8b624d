// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "detection/detection_error.h"

namespace zelvo {

class SerialQueue;

// Captured sound: 16 kHz mono signed 16-bit samples, about 100 ms per buffer.
constexpr int kCaptureSampleRate = 16000;
using AudioBuffer = std::vector<std::int16_t>;

// A microphone as the sound server lists it. On PulseAudio uniqueID is the source name and
// localizedName its description ("Built-in Audio Analog Stereo").
struct MicrophoneDevice {
    std::string uniqueID;
    std::string localizedName;
    // The server itself says the microphone is part of the machine (PulseAudio: device.form_factor
    // "internal"), whatever its description says ("Tiger Lake-LP Smart Sound Technology Digital Microphone").
    bool isBuiltIn = false;
    // A headset's or hands-free microphone (PulseAudio: device.form_factor headset, handsfree or
    // headphone, or any Bluetooth source): the AirPods among them. Never offered as a choice.
    bool isHeadset = false;
    // The sound server's default capture source: what the automatic choice takes when the machine
    // has no microphone of its own (a desktop PC with a USB one).
    bool isDefault = false;
    friend bool operator==(const MicrophoneDevice&, const MicrophoneDevice&) = default;
};

// The microphone opened as a capture input, not yet recording.
class CaptureInput {
public:
    virtual ~CaptureInput() = default;
    virtual const MicrophoneDevice& device() const = 0;
};

// Where captured buffers go. Every handler is called on the queue given to setOutput, one at a time.
struct CaptureOutput {
    std::function<void(const AudioBuffer&)> onBuffer;
    // A finite source (a file) has delivered its last buffer; live capture never ends by itself.
    std::function<void()> onEnd;
    // The server went away or the source disappeared while recording.
    std::function<void(const PlatformError&)> onError;
};

// One recording from one input to one output.
class CaptureSession {
public:
    virtual ~CaptureSession() = default;
    virtual bool canAddInput(const CaptureInput& input) = 0;
    virtual void addInput(std::unique_ptr<CaptureInput> input) = 0;
    virtual bool canAddOutput() = 0;
    // queue must outlive the session; nothing is delivered after stopRunning returns, apart from tasks
    // already posted to the queue.
    virtual void setOutput(CaptureOutput output, SerialQueue& queue) = 0;
    virtual void startRunning() = 0;
    // Safe to call twice and before startRunning.
    virtual void stopRunning() = 0;
};

// Keeps a watch on the capture sources; destroying it ends the watch, with no call after.
class MicrophoneWatch {
public:
    virtual ~MicrophoneWatch() = default;
    // False once the connection to the sound server is lost: no further change will be reported.
    virtual bool isWatching() const = 0;
};

// The capture service: which microphones exist, and sessions that record from them.
class AudioSource {
public:
    virtual ~AudioSource() = default;
    // The capture microphones in the server's order (monitors of outputs are not microphones).
    // Throws PlatformError when the server cannot be reached.
    virtual std::vector<MicrophoneDevice> microphones() = 0;
    // Throws PlatformError when the device cannot be opened.
    virtual std::unique_ptr<CaptureInput> makeInput(const MicrophoneDevice& device) = 0;
    virtual std::unique_ptr<CaptureSession> makeSession() = 0;
};

}  // namespace zelvo
