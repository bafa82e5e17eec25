// The received programme as a listener would hear it: the frames the exciter joined from the
// core and enhanced streams, paired by their packet numbers, decoded by the monitor decoder
// and written to a 44.1 kHz stereo WAV file.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "audioTransportParser.h"
#include "decoder/interface/ruqcDec.h"
#include "wavFiles.h"

class exciterProgramme {
public:
    // Empty with *error set when the file cannot be created.
    static std::optional<exciterProgramme> create(const std::string& wavPath, std::string* error);

    // A service mode with one stream (the core) or two (core and enhanced) begins: the
    // decoder starts afresh and frames still unpaired are dropped.
    void restart(size_t streams);
    // One frame of stream 0 (core) or 1 (enhanced). Empty, or what went wrong.
    std::string take(size_t stream, const transportReassembler::frame& frame);

    uint64_t decodedFrames() const { return decoded_; }
    // Frames after the first that the decoder did not return clean.
    uint64_t uncleanFrames() const { return unclean_; }

private:
    struct decoderCloser {
        void operator()(ruqcDec_t* decoder) const { ruqcDecClose(&decoder); }
    };
    explicit exciterProgramme(stereoWavWriter wav) : wav_(std::move(wav)) {}
    std::string decodeReadyPairs();
    std::string decode(const std::vector<uint8_t>& core, const std::vector<uint8_t>* enhanced);

    stereoWavWriter wav_;
    std::unique_ptr<ruqcDec_t, decoderCloser> decoder_;
    size_t streams_ = 0;
    std::deque<transportReassembler::frame> waiting_[2];
    uint64_t decoded_ = 0;
    uint64_t sinceRestart_ = 0;
    uint64_t unclean_ = 0;
};
