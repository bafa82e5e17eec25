// The received programme as a listener would hear it: the frames the exciter joined from the
// core and enhanced streams, paired by their packet numbers, decoded by the monitor decoder
// and written to a 44.1 kHz stereo WAV file. One stream of a pair always trails the other:
// a stream sent once per L1 frame carries its 32 frames a whole L1 frame after they were
// coded, and a frame split between two PDUs or waiting behind its stream's larger frames
// comes later still, so that the oldest frames of a trailing PDU lag about 64 frames, at
// times a few more: as many as there are packet numbers. A number alone may therefore name
// two waiting frames; the order of the frames does not. Once a pair is made, the partner of
// each later trailing frame is the first waiting frame of its number after the last partner.
// The first pair is found from the newest frame of a trailing PDU, whose partner is the
// newest waiting frame of its number (it lags by less than the numbers: a PDU's frames are
// consecutive), the frames before it lining up behind.
// Every frame of either stream that is not decoded is counted, as a gap in the programme
// (skipped) or as one whose partner lies outside what the exciter saw (unpaired): the frames
// taken add up to the decoded frames times the streams, plus the unpaired and the skipped.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audioTransportParser.h"
#include "decoder/interface/ruqcDec.h"
#include "wavFiles.h"

class exciterProgramme {
public:
    // Empty with *error set when the file cannot be created.
    static std::optional<exciterProgramme> create(const std::string& wavPath, std::string* error);

    // A service mode with one stream (the core) or two (core and enhanced, the second
    // arriving after its partner in the first) begins: the decoder starts afresh and the
    // frames still waiting for their partners are counted unpaired.
    void restart(size_t streams, size_t trailingStream);
    // The frames of stream 0 (core) or 1 (enhanced) joined from one PDU, in order. Empty,
    // or what went wrong.
    std::string take(size_t stream, const std::vector<transportReassembler::frame>& frames);

    uint64_t decodedFrames() const { return decoded_; }
    // Frames after the first that the decoder did not return clean.
    uint64_t uncleanFrames() const { return unclean_; }
    // Frames of either stream given up once the programme had begun (their partners did
    // not come), and frames more than the decoder takes, with their partners: each a gap
    // in the programme.
    uint64_t skippedFrames() const { return skipped_; }
    // Frames whose partners the exciter did not see: before a stream's first pair (the
    // partners went before the stream began) and waiting at its end (at a restart, or now).
    uint64_t unpairedFrames() const { return unpaired_ + leading_.size(); }
    // How many frames of the leading stream had come after a trailing frame's partner when
    // it was paired, least and most over the pairs so far; empty before the first pair.
    struct lagRange {
        uint64_t least;
        uint64_t most;
    };
    const std::optional<lagRange>& trailingLag() const { return lag_; }
    // The WAV file's own fault, not the stream's: empty while the file takes every frame.
    // The first write that fails ends the file (see stereoWavWriter); decoding goes on.
    const std::string& outputFault() const { return outputFault_; }
    // Frames the WAV file holds.
    uint64_t writtenFrames() const { return wav_.frames(); }

private:
    struct decoderCloser {
        void operator()(ruqcDec_t* decoder) const { ruqcDecClose(&decoder); }
    };
    using waitingFrames = std::deque<transportReassembler::frame>;

    explicit exciterProgramme(stereoWavWriter wav) : wav_(std::move(wav)) {}
    void awaitPartner(const transportReassembler::frame& leading);
    // `later`: frames of the same PDU that come after this one.
    std::string pairWithLeading(const transportReassembler::frame& trailing, size_t later);
    // The waiting frame of the trailing frame's number that is its partner, or the end.
    waitingFrames::iterator partnerOf(const transportReassembler::frame& trailing, size_t later);
    void giveUp(uint64_t frames);
    void noteLag(uint64_t framesSince);
    std::string decode(const std::vector<uint8_t>& core, const std::vector<uint8_t>* enhanced);

    stereoWavWriter wav_;
    std::unique_ptr<ruqcDec_t, decoderCloser> decoder_;
    size_t streams_ = 0;
    size_t trailing_ = 1;
    // Frames of the leading stream whose partners have not come yet, oldest first.
    waitingFrames leading_;
    // The oldest waiting frame is the one after the last partner: the pairs follow on.
    bool followsLastPair_ = false;
    uint64_t decoded_ = 0;
    uint64_t sinceRestart_ = 0;
    uint64_t unclean_ = 0;
    uint64_t skipped_ = 0;
    uint64_t unpaired_ = 0;
    std::optional<lagRange> lag_;
    std::string outputFault_;
};
