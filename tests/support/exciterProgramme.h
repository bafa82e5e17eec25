// The received programme as a listener would hear it: the frames the exciter joined from the
// core and enhanced streams, paired by their packet numbers, decoded by the monitor decoder
// and written to a 44.1 kHz stereo WAV file. One stream of a pair always trails the other,
// by up to 63 frames (a stream sent once per L1 frame carries its 32 frames one frame
// after they were coded; a held-back core comes later still): the 64 packet numbers alone
// cannot tell an early partner from a late one, the stream that trails can.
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

    // A service mode with one stream (the core) or two (core and enhanced, the second
    // arriving after its partner in the first) begins: the decoder starts afresh and frames
    // still unpaired are dropped.
    void restart(size_t streams, size_t trailingStream);
    // One frame of stream 0 (core) or 1 (enhanced). Empty, or what went wrong.
    std::string take(size_t stream, const transportReassembler::frame& frame);

    uint64_t decodedFrames() const { return decoded_; }
    // Frames after the first that the decoder did not return clean.
    uint64_t uncleanFrames() const { return unclean_; }
    // The WAV file's own fault, not the stream's: empty while the file takes every frame.
    // The first write that fails ends the file (see stereoWavWriter); decoding goes on.
    const std::string& outputFault() const { return outputFault_; }
    // Frames the WAV file holds.
    uint64_t writtenFrames() const { return wav_.frames(); }

private:
    struct decoderCloser {
        void operator()(ruqcDec_t* decoder) const { ruqcDecClose(&decoder); }
    };
    explicit exciterProgramme(stereoWavWriter wav) : wav_(std::move(wav)) {}
    std::string pairWithLeading(const transportReassembler::frame& trailing);
    std::string decode(const std::vector<uint8_t>& core, const std::vector<uint8_t>* enhanced);

    stereoWavWriter wav_;
    std::unique_ptr<ruqcDec_t, decoderCloser> decoder_;
    size_t streams_ = 0;
    size_t trailing_ = 1;
    // Frames of the leading stream whose partners have not come yet, oldest first.
    std::deque<transportReassembler::frame> leading_;
    uint64_t decoded_ = 0;
    uint64_t sinceRestart_ = 0;
    uint64_t unclean_ = 0;
    std::string outputFault_;
};
