// SPDX-License-Identifier: Apache-2.0
#include "detection/pulse_audio_source.h"

#include <atomic>
#include <cstring>
#include <functional>
#include <optional>
#include <utility>

#include <pulse/pulseaudio.h>

#include "common/serial_queue.h"

namespace zelvo {
namespace {

// Lists, watches and records microphones over libpulse's asynchronous API. Listing, watching and
// recording each work through a PulseConnection of their own, whose constructor returns only once
// the server is ready; its lock then guards what the caller's thread and the loop thread share.
// Query callbacks store their answer on the loop thread and signal, which wakes await. A session
// needs an input, then an output, then startRunning; sound goes from the read callback through a
// pending buffer to the output's serial queue, and errors take the same queue. Teardown clears
// callbacks under the lock, then stops the loop with the lock released.
constexpr const char* kDomain = "PulseAudio";
// A tenth of a second of mono sound: 1600 samples at 16 kHz, or 3200 bytes of s16. It sets both
// the fragment size asked of the server and the size of each buffer handed on.
constexpr std::size_t kBufferSamples = kCaptureSampleRate / 10;

PlatformError pulseError(std::string description) {
    return PlatformError{kDomain, std::move(description)};
}

// A threaded main loop with one context connected to the default server.
class PulseConnection {
public:
    // Blocks until the context is ready, or throws PlatformError. The destructor does not run for
    // a constructor that throws, so each failure path frees what exists so far.
    explicit PulseConnection(const std::string& applicationName) {
        m_loop = pa_threaded_mainloop_new();
        if (!m_loop) {
            throw pulseError("Cannot create the PulseAudio main loop.");
        }
        m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), applicationName.c_str());
        if (!m_context) {
            pa_threaded_mainloop_free(m_loop);
            throw pulseError("Cannot create a PulseAudio context.");
        }
        pa_context_set_state_callback(m_context, &PulseConnection::onContextState, this);
        // A null server name means the default one. With NOAUTOSPAWN a missing daemon is an error
        // instead of being started.
        if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            // The reason is read from the context, so it has to be copied before release() drops
            // it.
            const auto why = describe();
            release();
            throw pulseError("Cannot connect to the sound server: " + why + ".");
        }
        if (pa_threaded_mainloop_start(m_loop) < 0) {
            release();
            throw pulseError("Cannot start the PulseAudio main loop.");
        }
        Lock lock(*this);
        // The state is read under the lock before each wait, so a change that came earlier is not
        // missed. Connecting passes through several states and a signal says only that something
        // changed, hence the loop.
        for (;;) {
            const auto state = pa_context_get_state(m_context);
            if (state == PA_CONTEXT_READY) {
                break;
            }
            if (!PA_CONTEXT_IS_GOOD(state)) {
                const auto why = describe();
                // Besides letting release() stop the loop, this keeps the Lock's destructor from
                // touching a loop that is already freed.
                lock.unlock();
                release();
                throw pulseError("Cannot connect to the sound server: " + why + ".");
            }
            pa_threaded_mainloop_wait(m_loop);
        }
    }

    ~PulseConnection() { release(); }
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    // Holds the main loop's lock; the loop's callbacks run under the same lock.
    class Lock {
    public:
        explicit Lock(PulseConnection& c) : m_loop(c.m_loop) { pa_threaded_mainloop_lock(m_loop); }
        ~Lock() { unlock(); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;
        // May be called early; the flag makes the destructor's second call do nothing.
        void unlock() {
            if (m_locked) {
                m_locked = false;
                pa_threaded_mainloop_unlock(m_loop);
            }
        }

    private:
        pa_threaded_mainloop* m_loop;
        bool m_locked = true;
    };

    pa_context* context() const { return m_context; }
    pa_threaded_mainloop* loop() const { return m_loop; }
    std::string describe() const { return pa_strerror(pa_context_errno(m_context)); }

    // Runs an operation to its end; the loop must be locked.
    void await(pa_operation* op) {
        // Null means the request could not be made. It is passed over in silence, so a caller that
        // depends on the answer has to check for it.
        if (!op) {
            return;
        }
        // Waiting gives up the lock, which lets the loop thread run the callback that signals. A
        // lost connection cancels the operation and signals through onContextState, so the wait
        // ends then too.
        while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
            pa_threaded_mainloop_wait(m_loop);
        }
        pa_operation_unref(op);
    }

    // Called from the loop thread with the lock held whenever the context's state changes.
    std::function<void(pa_context_state_t)> onStateChange;

private:
    static void onContextState(pa_context* context, void* self) {
        auto* connection = static_cast<PulseConnection*>(self);
        if (connection->onStateChange) {
            connection->onStateChange(pa_context_get_state(context));
        }
        pa_threaded_mainloop_signal(connection->m_loop, 0);
    }

    // A second call finds m_loop null and does nothing. The state callback goes before the
    // disconnect, so closing on purpose does not reach onStateChange as a lost server. Stopping
    // joins the loop thread, so the lock must be free by then and this must not run on that
    // thread.
    void release() {
        if (!m_loop) {
            return;
        }
        pa_threaded_mainloop_lock(m_loop);
        if (m_context) {
            pa_context_set_state_callback(m_context, nullptr, nullptr);
            pa_context_disconnect(m_context);
            pa_context_unref(m_context);
            m_context = nullptr;
        }
        pa_threaded_mainloop_unlock(m_loop);
        pa_threaded_mainloop_stop(m_loop);
        pa_threaded_mainloop_free(m_loop);
        m_loop = nullptr;
    }

    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
};

// Lives on the stack of listMicrophones and is filled through a raw pointer, so the operation must
// have ended before that function returns.
struct SourceListing {
    PulseConnection* connection;
    std::vector<MicrophoneDevice> devices;
};

// Copies the value, which the property list owns. A missing list or key gives an empty string, so
// a source without these properties counts as neither built in nor a headset.
std::string property(const pa_proplist* properties, const char* key) {
    const char* value = properties ? pa_proplist_gets(properties, key) : nullptr;
    return value ? value : "";
}

// Runs once per source with eol 0, then a last time with eol nonzero: positive at the end of the
// list, negative on failure. The info is valid only during the call, so its strings are copied.
void collectSource(pa_context*, const pa_source_info* info, int eol, void* userdata) {
    auto* listing = static_cast<SourceListing*>(userdata);
    // A source that monitors a sink carries what the speakers play; a real input has the invalid
    // index here.
    if (eol == 0 && info && info->monitor_of_sink == PA_INVALID_INDEX) {
        const std::string formFactor = property(info->proplist, PA_PROP_DEVICE_FORM_FACTOR);
        const std::string bus = property(info->proplist, PA_PROP_DEVICE_BUS);
        listing->devices.push_back({info->name ? info->name : "", info->description ? info->description : "",
                                    isBuiltInSource(formFactor, bus), isHeadsetSource(formFactor, bus)});
    }
    if (eol != 0) {
        pa_threaded_mainloop_signal(listing->connection->loop(), 0);
    }
}

struct DefaultSource {
    PulseConnection* connection;
    std::string name;
};

void collectDefaultSource(pa_context*, const pa_server_info* info, void* userdata) {
    auto* query = static_cast<DefaultSource*>(userdata);
    // A failed query comes with a null info and leaves the name empty.
    if (info && info->default_source_name) {
        query->name = info->default_source_name;
    }
    pa_threaded_mainloop_signal(query->connection->loop(), 0);
}

std::vector<MicrophoneDevice> listMicrophones(PulseConnection& connection) {
    SourceListing listing{&connection, {}};
    DefaultSource fallback{&connection, {}};
    PulseConnection::Lock lock(connection);
    auto* op = pa_context_get_source_info_list(connection.context(), &collectSource, &listing);
    if (!op) {
        throw pulseError("Cannot list the microphones: " + connection.describe() + ".");
    }
    connection.await(op);
    // Without an answer no source is marked: the automatic choice then takes only a built-in one.
    connection.await(pa_context_get_server_info(connection.context(), &collectDefaultSource, &fallback));
    // Marking waits until both answers are in. If the server's default is a monitor, collectSource
    // has left it out and no device is marked.
    for (auto& device : listing.devices) {
        device.isDefault = !fallback.name.empty() && device.uniqueID == fallback.name;
    }
    return listing.devices;
}

// Reports sources coming and going and the server's default changing, from the loop thread.
class PulseMicrophoneWatch final : public MicrophoneWatch {
public:
    // onChange runs on the loop thread with the lock held, so it delays the connection's other
    // callbacks while it runs and must not destroy the watch, whose destructor stops that very
    // thread.
    PulseMicrophoneWatch(const std::string& applicationName, std::function<void()> onChange)
        : m_onChange(std::move(onChange)), m_connection(applicationName) {
        PulseConnection::Lock lock(m_connection);
        m_connection.onStateChange = [this](pa_context_state_t state) {
            // The flag limits the loss to one report. It is cleared first, so isWatching is
            // already false when asked from within onChange.
            if (!PA_CONTEXT_IS_GOOD(state) && m_isWatching) {
                m_isWatching = false;
                m_onChange();  // what is listed now (likely nothing) is for the caller to find out
            }
        };
        pa_context_set_subscribe_callback(m_connection.context(), &PulseMicrophoneWatch::onEvent, this);
        const auto mask =
            static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER);
        auto* op =
            pa_context_subscribe(m_connection.context(), mask, &PulseMicrophoneWatch::onSubscribed, this);
        m_connection.await(op);
        // A refused subscription still completes its operation, so the server's verdict has to be
        // read from m_subscribed, which onSubscribed sets before it signals.
        if (!op || !m_subscribed) {
            const auto why = m_connection.describe();
            detach();  // no callback may reach this half-made watch while its members go
            throw pulseError("Cannot watch the microphones: " + why + ".");
        }
    }

    ~PulseMicrophoneWatch() override {
        // Taking the lock waits out a callback in progress. It is released at the end of this
        // body, before m_connection's destructor stops the loop.
        PulseConnection::Lock lock(m_connection);
        detach();
    }
    PulseMicrophoneWatch(const PulseMicrophoneWatch&) = delete;
    PulseMicrophoneWatch& operator=(const PulseMicrophoneWatch&) = delete;

    bool isWatching() const override { return m_isWatching; }

private:
    // The loop must be locked.
    void detach() {
        pa_context_set_subscribe_callback(m_connection.context(), nullptr, nullptr);
        m_connection.onStateChange = nullptr;
    }

    static void onSubscribed(pa_context*, int success, void* self) {
        auto* watch = static_cast<PulseMicrophoneWatch*>(self);
        watch->m_subscribed = success != 0;
        pa_threaded_mainloop_signal(watch->m_connection.loop(), 0);
    }

    // A source's own changes (volume, suspended or running) are not reported: they fire all the time
    // while recording and change nothing about which microphones exist.
    static void onEvent(pa_context*, pa_subscription_event_type_t event, std::uint32_t, void* self) {
        // One number packs what changed and how: 0x21 is a source (1) removed (0x20) and is
        // reported, 0x11 is a source changed (0x10) and is not. Monitors count as sources here, so
        // onChange can come with the list of microphones unchanged.
        const auto facility = event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const auto type = event & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        const bool sourceCameOrWent =
            facility == PA_SUBSCRIPTION_EVENT_SOURCE && type != PA_SUBSCRIPTION_EVENT_CHANGE;
        if (sourceCameOrWent || facility == PA_SUBSCRIPTION_EVENT_SERVER) {
            static_cast<PulseMicrophoneWatch*>(self)->m_onChange();
        }
    }

    std::function<void()> m_onChange;
    PulseConnection m_connection;  // after m_onChange: its loop thread stops before the callback goes
    // Written on the loop thread and read by isWatching without the lock, hence atomic.
    std::atomic<bool> m_isWatching{true};
    bool m_subscribed = false;
};

class PulseInput final : public CaptureInput {
public:
    explicit PulseInput(MicrophoneDevice device) : m_device(std::move(device)) {}
    const MicrophoneDevice& device() const override { return m_device; }

private:
    MicrophoneDevice m_device;
};

class PulseSession final : public CaptureSession {
public:
    explicit PulseSession(std::string applicationName) : m_applicationName(std::move(applicationName)) {}
    ~PulseSession() override { stopRunning(); }

    // Takes a single input, and only of the kind that makeInput returns.
    bool canAddInput(const CaptureInput& input) override {
        return !m_device && dynamic_cast<const PulseInput*>(&input) != nullptr;
    }
    // Only the device's record is kept; the input itself is freed on return.
    void addInput(std::unique_ptr<CaptureInput> input) override { m_device = input->device(); }
    bool canAddOutput() override { return m_device.has_value() && !m_queue; }
    void setOutput(CaptureOutput output, SerialQueue& queue) override {
        m_output = std::move(output);
        // Not owned: the queue must stay alive while the session can still post buffers or errors
        // to it.
        m_queue = &queue;
    }

    void startRunning() override {
        if (m_connection || !m_device || !m_queue) {
            return;
        }
        try {
            m_connection = std::make_unique<PulseConnection>(m_applicationName);
        } catch (const PlatformError& error) {
            // m_connection is still null here, so startRunning may be called again. The stream
            // failures below leave the connection in place, and a new start then needs stopRunning
            // first.
            report(error);
            return;
        }
        PulseConnection::Lock lock(*m_connection);
        // The loop thread is already running, so the handler may only be set under the lock.
        m_connection->onStateChange = [this](pa_context_state_t state) {
            if (!PA_CONTEXT_IS_GOOD(state)) {
                report(pulseError("The sound server went away: " + m_connection->describe() + "."));
            }
        };
        const pa_sample_spec spec{PA_SAMPLE_S16LE, static_cast<std::uint32_t>(kCaptureSampleRate), 1};
        m_stream = pa_stream_new(m_connection->context(), "Call detection", &spec, nullptr);
        if (!m_stream) {
            report(pulseError("Cannot create a recording stream: " + m_connection->describe() + "."));
            return;
        }
        pa_stream_set_read_callback(m_stream, &PulseSession::onReadable, this);
        pa_stream_set_state_callback(m_stream, &PulseSession::onStreamState, this);
        pa_buffer_attr attributes;
        std::memset(&attributes, 0xff, sizeof attributes);  // (uint32_t)-1: the server's default
        attributes.fragsize = static_cast<std::uint32_t>(kBufferSamples * sizeof(std::int16_t));
        // DONT_MOVE: when the microphone goes, recording ends with an error instead of moving to another
        // source the user did not choose.
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
        // Success means only that the request went out; a refusal by the server arrives later in
        // onStreamState.
        if (pa_stream_connect_record(m_stream, m_device->uniqueID.c_str(), &attributes, flags) < 0) {
            report(pulseError("Cannot record from " + m_device->localizedName + ": " +
                              m_connection->describe() + "."));
        }
    }

    void stopRunning() override {
        if (!m_connection) {
            return;
        }
        {
            // Callbacks are cleared before the disconnect, or an intended stop would be reported
            // as a microphone that went away. The stream is let go while its context exists, and
            // the block ends the lock before the loop is stopped.
            PulseConnection::Lock lock(*m_connection);
            m_connection->onStateChange = nullptr;
            if (m_stream) {
                pa_stream_set_read_callback(m_stream, nullptr, nullptr);
                pa_stream_set_state_callback(m_stream, nullptr, nullptr);
                pa_stream_disconnect(m_stream);
                pa_stream_unref(m_stream);
                m_stream = nullptr;
            }
        }
        m_connection.reset();  // stops the loop thread: no callback runs after this
    }

private:
    // Loop thread, lock held.
    static void onReadable(pa_stream* stream, std::size_t, void* self) {
        auto* session = static_cast<PulseSession*>(self);
        const void* data = nullptr;
        std::size_t bytes = 0;
        while (pa_stream_readable_size(stream) > 0) {
            if (pa_stream_peek(stream, &data, &bytes) < 0) {
                session->report(pulseError("Recording failed: " + session->m_connection->describe() + "."));
                return;
            }
            // With zero bytes there is no fragment to drop. A hole has a size but no data and must
            // be dropped like any fragment, or the next peek would return it again.
            if (bytes == 0) {
                break;
            }
            if (data) {  // a hole (data absent) is skipped
                const auto* samples = static_cast<const std::int16_t*>(data);
                session->m_pending.insert(session->m_pending.end(), samples,
                                          samples + bytes / sizeof(std::int16_t));
            }
            pa_stream_drop(stream);
        }
        // Fragments need not match the buffer size: with 2000 samples pending and 1600 to a
        // buffer, one buffer goes out and 400 wait for the next call.
        while (session->m_pending.size() >= kBufferSamples) {
            AudioBuffer buffer(session->m_pending.begin(),
                               session->m_pending.begin() + static_cast<std::ptrdiff_t>(kBufferSamples));
            session->m_pending.erase(
                session->m_pending.begin(),
                session->m_pending.begin() + static_cast<std::ptrdiff_t>(kBufferSamples));
            // The task owns its handler and samples and does not refer to the session, which may
            // be gone when the queue gets to it.
            if (auto handler = session->m_output.onBuffer) {
                session->m_queue->async(
                    [handler = std::move(handler), buffer = std::move(buffer)] { handler(buffer); });
            }
        }
    }

    static void onStreamState(pa_stream* stream, void* self) {
        auto* session = static_cast<PulseSession*>(self);
        const auto state = pa_stream_get_state(stream);
        if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
            // Losing the server ends the stream as well, so the context's state decides which of
            // the two to name.
            const auto context = pa_context_get_state(session->m_connection->context());
            if (!PA_CONTEXT_IS_GOOD(context)) {
                session->report(
                    pulseError("The sound server went away: " + session->m_connection->describe() + "."));
            } else {
                session->report(pulseError("The microphone " + session->m_device->localizedName +
                                           " is no longer available."));
            }
        }
    }

    // Reports the first failure only, on the output's queue.
    void report(const PlatformError& error) {
        // The flag needs no lock of its own: callers hold the loop's lock, except after a failed
        // connection, when there is no loop thread.
        if (m_reported) {
            return;
        }
        m_reported = true;
        if (auto handler = m_output.onError) {
            m_queue->async([handler = std::move(handler), error] { handler(error); });
        }
    }

    std::string m_applicationName;
    std::optional<MicrophoneDevice> m_device;
    CaptureOutput m_output;
    SerialQueue* m_queue = nullptr;
    std::unique_ptr<PulseConnection> m_connection;
    pa_stream* m_stream = nullptr;
    AudioBuffer m_pending;
    bool m_reported = false;
};

}  // namespace

// "internal" on "pci" gives true, "internal" on "bluetooth" false. No source can pass both this
// test and isHeadsetSource.
bool isBuiltInSource(std::string_view formFactor, std::string_view bus) {
    // A Bluetooth device is never part of the machine, whatever form factor it claims.
    return formFactor == "internal" && bus != "bluetooth";
}

bool isHeadsetSource(std::string_view formFactor, std::string_view bus) {
    return bus == "bluetooth" || formFactor == "headset" || formFactor == "handsfree" ||
           formFactor == "headphone";
}

PulseAudioSource::PulseAudioSource(std::string applicationName)
    : m_applicationName(std::move(applicationName)) {}

// Connects anew for each call and blocks until the server has answered; PlatformError passes
// through to the caller.
std::vector<MicrophoneDevice> PulseAudioSource::microphones() {
    PulseConnection connection(m_applicationName);
    return listMicrophones(connection);
}

std::unique_ptr<MicrophoneWatch> PulseAudioSource::watchMicrophones(std::function<void()> onChange) {
    return std::make_unique<PulseMicrophoneWatch>(m_applicationName, std::move(onChange));
}

std::unique_ptr<CaptureInput> PulseAudioSource::makeInput(const MicrophoneDevice& device) {
    // The source may have gone between the listing and now.
    PulseConnection connection(m_applicationName);
    for (const auto& present : listMicrophones(connection)) {
        if (present.uniqueID == device.uniqueID) {
            // The record from the fresh listing is used, so its name and default mark are current,
            // not those the caller held.
            return std::make_unique<PulseInput>(present);
        }
    }
    throw pulseError("The microphone " + device.localizedName + " is no longer available.");
}

std::unique_ptr<CaptureSession> PulseAudioSource::makeSession() {
    // Nothing connects to the server until startRunning.
    return std::make_unique<PulseSession>(m_applicationName);
}

}  // namespace zelvo
