// SPDX-License-Identifier: Apache-2.0
// Filters a sound file through a speech front end as the detector would hear it (100 ms buffers, one
// filter for the whole file) and writes 16 kHz mono s16 WAV, for front_end_bench.py.
//
//     front_end_filter IN OUT speex[:denoise=1,suppress=-15,dereverb=0,agc=0,agc-level=8000]
//     front_end_filter IN OUT webrtc[:level=0..3]
//     front_end_filter IN OUT none
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "detection/speexdsp_speech_filter.h"
#include "detection/wav_file.h"
#include "detection/webrtc_speech_filter.h"

namespace {

using namespace zelvo;

// Splits "k=v,k=v" at the commas and each item at its first '=', so a value may itself hold an
// '='. Empty text gives an empty map, since the first getline already fails, and a key given twice
// keeps its last value.
std::map<std::string, std::string> options(const std::string& text) {
    std::map<std::string, std::string> out;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        auto eq = item.find('=');
        if (eq == std::string::npos) {
            throw std::invalid_argument("option without a value: " + item);
        }
        out[item.substr(0, eq)] = item.substr(eq + 1);
    }
    return out;
}

// Returns null for "none", which main takes as passing the sound through unchanged. Bad kinds,
// options and numbers come out as exceptions.
std::unique_ptr<SpeechFilter> makeFilter(const std::string& setting) {
    auto colon = setting.find(':');
    auto kind = setting.substr(0, colon);
    // Without the npos test, npos + 1 wraps to 0 and a bare "speex" would be parsed as its own
    // option list, then rejected for having no '='.
    auto opts = options(colon == std::string::npos ? "" : setting.substr(colon + 1));
    // Removes each key it looks up, so whatever is left in opts at the end is a key the chosen
    // kind doesn't know.
    auto take = [&](const std::string& key, const std::string& fallback) {
        auto it = opts.find(key);
        auto value = it == opts.end() ? fallback : it->second;
        if (it != opts.end()) {
            opts.erase(it);
        }
        return value;
    };
    std::unique_ptr<SpeechFilter> filter;
    if (kind == "speex") {
        SpeexPreprocessSettings s;
        // Only the exact text "1" switches a flag on; "true" or "yes" switches it off.
        s.denoise = take("denoise", "1") == "1";
        s.noiseSuppressDb = std::stoi(take("suppress", "-15"));
        s.dereverb = take("dereverb", "0") == "1";
        s.agc = take("agc", "0") == "1";
        s.agcLevel = std::stof(take("agc-level", "8000"));
        filter = makeSpeexSpeechFilter(s);
    } else if (kind == "webrtc") {
        filter = makeWebRtcSpeechFilter(std::stoi(take("level", "2")));
    } else if (kind != "none") {
        throw std::invalid_argument("unknown front end: " + kind);
    }
    // Also catches an option of the other kind: "webrtc:denoise=1" leaves denoise untaken and
    // throws, as does any option after "none:".
    if (!opts.empty()) {
        throw std::invalid_argument("unknown option: " + opts.begin()->first);
    }
    return filter;
}

// Lowest byte first, as WAV requires whatever the host's byte order: 16000 (0x3E80) goes out as 80
// 3E 00 00.
void put32(std::ostream& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out.put(static_cast<char>((v >> (8 * i)) & 0xFF));
    }
}

void put16(std::ostream& out, std::uint16_t v) {
    out.put(static_cast<char>(v & 0xFF));
    out.put(static_cast<char>(v >> 8));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: front_end_filter IN OUT none|speex[:k=v,...]|webrtc[:level=N]\n";
        return 2;
    }
    try {
        auto filter = makeFilter(argv[3]);
        SoundFileReader reader(argv[1]);
        AudioBuffer all;
        // A tenth of a second per read, 1600 samples at 16 kHz; an empty buffer marks the end of
        // the file.
        for (auto buffer = reader.read(kCaptureSampleRate / 10); !buffer.empty();
             buffer = reader.read(kCaptureSampleRate / 10)) {
            if (filter) {
                // Works on the buffer in place, so the insert below collects the filtered samples.
                filter->process(buffer);
            }
            all.insert(all.end(), buffer.begin(), buffer.end());
        }
        // Opened only after the whole input has been filtered, so a bad setting or an exception
        // while reading leaves an existing OUT untouched.
        std::ofstream out(argv[2], std::ios::binary);
        auto bytes = static_cast<std::uint32_t>(all.size() * 2);
        out.write("RIFF", 4);
        // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the fmt chunk and 8
        // for the data header make 36.
        put32(out, 36 + bytes);
        out.write("WAVEfmt ", 8);
        put32(out, 16);
        // Format 1 is plain PCM, followed by one channel.
        put16(out, 1);
        put16(out, 1);
        put32(out, kCaptureSampleRate);
        // Bytes per second, then bytes per frame and bits per sample; all three follow from mono
        // 16-bit samples and must change together.
        put32(out, kCaptureSampleRate * 2);
        put16(out, 2);
        put16(out, 16);
        out.write("data", 4);
        put32(out, bytes);
        for (auto s : all) {
            put16(out, static_cast<std::uint16_t>(s));
        }
        // Stream failures stick, so a failed open also shows up here.
        if (!out) {
            throw std::runtime_error(std::string("cannot write ") + argv[2]);
        }
    } catch (const std::exception& e) {
        std::cerr << "front_end_filter: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
