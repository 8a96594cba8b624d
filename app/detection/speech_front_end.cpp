// SPDX-License-Identifier: Apache-2.0
#include "detection/speech_front_end.h"

#include <algorithm>
#include <utility>

namespace zelvo {
namespace {

// Puts a sound filter between the code that appends audio and a wrapped recogniser.
// withSpeechFilter wraps a recogniser factory; the FilteringRecognizer it yields makes a new
// filter for each request, and append passes on a filtered copy of the buffer. recognitionTask
// unwraps such a request, so that the inner recogniser gets back the object it made itself.
// FramedSpeechFilter adapts filters with a fixed frame length to buffers of any length by queueing
// their output behind one frame of silence.
class FilteredRequest final : public RecognitionRequest {
public:
    FilteredRequest(std::unique_ptr<RecognitionRequest> inner, std::unique_ptr<SpeechFilter> filter)
        : m_inner(std::move(inner)), m_filter(std::move(filter)) {}

    void append(const AudioBuffer& buffer) override {
        m_scratch.assign(buffer.begin(), buffer.end());
        m_filter->process(m_scratch);
        m_inner->append(m_scratch);
    }
    void endAudio() override { m_inner->endAudio(); }

    RecognitionRequest& inner() { return *m_inner; }

private:
    std::unique_ptr<RecognitionRequest> m_inner;
    std::unique_ptr<SpeechFilter> m_filter;
    AudioBuffer m_scratch;
};

}  // namespace

FramedSpeechFilter::FramedSpeechFilter(std::size_t frameSamples, std::size_t ownDelaySamples)
    : m_frame(frameSamples, 0), m_ownDelay(ownDelaySamples), m_out(frameSamples, 0) {}

// Between calls, the queued output and the samples waiting in m_frame add up to one frame. With
// frames of 160 and buffers of 100, the first call leaves 60 queued and 100 waiting; the second
// completes a frame, gives out 100 of the 220 queued, and leaves 120 and 40.
void FramedSpeechFilter::process(AudioBuffer& buffer) {
    for (auto sample : buffer) {
        m_frame[m_filled++] = sample;
        if (m_filled == m_frame.size()) {
            processFrame(m_frame);
            m_out.insert(m_out.end(), m_frame.begin(), m_frame.end());
            m_filled = 0;
        }
    }
    // The frame's delay plus every whole frame is queued: more than the buffer holds.
    std::copy_n(m_out.begin(), buffer.size(), buffer.begin());
    m_out.erase(m_out.begin(), m_out.begin() + static_cast<std::ptrdiff_t>(buffer.size()));
}

FilteringRecognizer::FilteringRecognizer(std::unique_ptr<Recognizer> inner, SpeechFilterFactory makeFilter)
    : m_inner(std::move(inner)), m_makeFilter(std::move(makeFilter)) {}

std::unique_ptr<RecognitionRequest> FilteringRecognizer::makeRequest(RecognitionSettings settings) {
    auto inner = m_inner->makeRequest(std::move(settings));
    if (!inner) {
        return nullptr;
    }
    return std::make_unique<FilteredRequest>(std::move(inner), m_makeFilter());
}

std::unique_ptr<RecognitionTask> FilteringRecognizer::recognitionTask(RecognitionRequest& request,
                                                                      RecognitionResultHandler handler) {
    // A request made elsewhere is the wrapped recogniser's to judge.
    auto* filtered = dynamic_cast<FilteredRequest*>(&request);
    return m_inner->recognitionTask(filtered ? filtered->inner() : request, std::move(handler));
}

RecognizerFactory withSpeechFilter(RecognizerFactory factory, SpeechFilterFactory makeFilter) {
    return [factory = std::move(factory), makeFilter = std::move(makeFilter)](
               const std::string& localeIdentifier) -> std::unique_ptr<Recognizer> {
        auto inner = factory(localeIdentifier);
        if (!inner) {
            return nullptr;
        }
        // makeFilter is copied, not moved, because the returned factory can be called again for
        // another locale.
        return std::make_unique<FilteringRecognizer>(std::move(inner), makeFilter);
    };
}

}  // namespace zelvo
