// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "detection/audio_source.h"
#include "detection/recognizer.h"

namespace zelvo {

// Cleans captured sound before it is recognised (noise suppression, dereverberation). A filter keeps
// state from buffer to buffer, so each stream of sound gets its own.
class SpeechFilter {
public:
    virtual ~SpeechFilter() = default;
    // Filters in place: the buffer keeps its length, whatever it is. The sound may come out later by a
    // fixed number of samples, the same for every buffer (delaySamples).
    virtual void process(AudioBuffer& buffer) = 0;
    virtual std::size_t delaySamples() const = 0;
};

// A filter that works on frames of one length. A buffer of any length is given back at once with the same
// length, the sound one frame late (the frame not yet complete cannot give its samples yet), plus
// whatever delay the frame processing has of its own.
class FramedSpeechFilter : public SpeechFilter {
public:
    void process(AudioBuffer& buffer) final;
    std::size_t delaySamples() const final { return m_frame.size() + m_ownDelay; }

protected:
    explicit FramedSpeechFilter(std::size_t frameSamples, std::size_t ownDelaySamples = 0);
    virtual void processFrame(std::span<std::int16_t> frame) = 0;

private:
    std::vector<std::int16_t> m_frame;
    std::size_t m_filled = 0;
    std::size_t m_ownDelay;
    std::deque<std::int16_t> m_out;
};

using SpeechFilterFactory = std::function<std::unique_ptr<SpeechFilter>()>;

// A recogniser that hears every appended buffer through a filter of its own per request; everything
// else is the wrapped recogniser's.
class FilteringRecognizer final : public Recognizer {
public:
    FilteringRecognizer(std::unique_ptr<Recognizer> inner, SpeechFilterFactory makeFilter);

    bool isAvailable() override { return m_inner->isAvailable(); }
    bool supportsOnDeviceRecognition() override { return m_inner->supportsOnDeviceRecognition(); }
    std::unique_ptr<RecognitionRequest> makeRequest(RecognitionSettings settings) override;
    std::unique_ptr<RecognitionTask> recognitionTask(RecognitionRequest& request,
                                                     RecognitionResultHandler handler) override;

private:
    std::unique_ptr<Recognizer> m_inner;
    SpeechFilterFactory m_makeFilter;
};

// The factory's recognisers, each wrapped in a FilteringRecognizer; a locale without one stays without.
RecognizerFactory withSpeechFilter(RecognizerFactory factory, SpeechFilterFactory makeFilter);

}  // namespace zelvo
