// Decoding the received programme to a WAV file; see the header.
#include "exciterProgramme.h"

#include <limits>
#include <vector>

namespace {

constexpr int32_t wavRate = 44100;
constexpr uint32_t packetNumbers = 64;
// Frames of one stream kept while the other's partner is awaited: more means that stream
// has stopped, and its oldest frame is given up.
constexpr size_t longestWait = 64;

// Whether packet number a comes before b, the numbers wrapping at 64.
bool comesBefore(uint32_t a, uint32_t b) {
    const uint32_t ahead = (b + packetNumbers - a) % packetNumbers;
    return ahead != 0 && ahead < packetNumbers / 2;
}

}  // namespace

std::optional<exciterProgramme> exciterProgramme::create(const std::string& wavPath, std::string* error) {
    std::optional<stereoWavWriter> wav = stereoWavWriter::create(wavPath, wavRate, error);
    if (!wav) return std::nullopt;
    return exciterProgramme(std::move(*wav));
}

void exciterProgramme::restart(size_t streams) {
    streams_ = streams;
    for (auto& frames : waiting_) frames.clear();
    // As the exporter's own monitor decoder is opened.
    decoder_.reset(ruqcDecOpen(1, 1, 0, 5));
    sinceRestart_ = 0;
}

std::string exciterProgramme::take(size_t stream, const transportReassembler::frame& frame) {
    if (stream >= streams_) return "a frame of stream " + std::to_string(stream) + ", which the mode does not carry";
    if (frame.bytes.size() > std::numeric_limits<uint16_t>::max())
        return "a frame of " + std::to_string(frame.bytes.size()) + " bytes, more than the decoder takes";
    if (streams_ == 1) return decode(frame.bytes, nullptr);
    std::deque<transportReassembler::frame>& frames = waiting_[stream];
    frames.push_back(frame);
    if (frames.size() > longestWait) frames.pop_front();
    return decodeReadyPairs();
}

// Core and enhanced frames of one block carry the same packet number; a frame whose partner
// went by unseen (the streams' first PDUs need not begin at the same frame) is dropped.
std::string exciterProgramme::decodeReadyPairs() {
    std::deque<transportReassembler::frame>& core = waiting_[0];
    std::deque<transportReassembler::frame>& enhanced = waiting_[1];
    while (!core.empty() && !enhanced.empty()) {
        const uint32_t c = core.front().seqNo, e = enhanced.front().seqNo;
        if (c == e) {
            const std::string fault = decode(core.front().bytes, &enhanced.front().bytes);
            core.pop_front();
            enhanced.pop_front();
            if (!fault.empty()) return fault;
        } else if (comesBefore(c, e)) {
            core.pop_front();
        } else {
            enhanced.pop_front();
        }
    }
    return {};
}

std::string exciterProgramme::decode(const std::vector<uint8_t>& core, const std::vector<uint8_t>* enhanced) {
    if (!decoder_) return "the monitor decoder cannot be opened";
    int16_t out[RUQC_DEC_OUT_SAMPLES];
    const int32_t status = ruqcDecDecode(decoder_.get(), core.data(), static_cast<uint16_t>(core.size()), 1,
                                         enhanced ? enhanced->data() : nullptr,
                                         enhanced ? static_cast<uint16_t>(enhanced->size()) : 0, enhanced ? 1 : 0, out);
    if (status != RUQC_DEC_OK && sinceRestart_ > 0) ++unclean_;
    ++sinceRestart_;
    ++decoded_;
    // The card's left sample travels as the coder's second channel, its right as the first.
    int16_t interleaved[RUQC_DEC_OUT_SAMPLES];
    for (int32_t i = 0; i < RUQC_DEC_SAMPLES_PER_CHANNEL; ++i) {
        interleaved[2 * i] = out[RUQC_DEC_SAMPLES_PER_CHANNEL + i];
        interleaved[2 * i + 1] = out[i];
    }
    std::string error;
    if (!wav_.append(interleaved, RUQC_DEC_SAMPLES_PER_CHANNEL, &error)) return error;
    return {};
}
