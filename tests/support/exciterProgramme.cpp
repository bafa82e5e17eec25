// Decoding the received programme to a WAV file; see the header.
#include "exciterProgramme.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace {

constexpr int32_t wavRate = 44100;
// Frames of the leading stream kept while their partners are awaited: as many as there are
// packet numbers, so that a number names one waiting frame; the oldest beyond that is given up.
constexpr size_t longestWait = 64;

}  // namespace

std::optional<exciterProgramme> exciterProgramme::create(const std::string& wavPath, std::string* error) {
    std::optional<stereoWavWriter> wav = stereoWavWriter::create(wavPath, wavRate, error);
    if (!wav) return std::nullopt;
    return exciterProgramme(std::move(*wav));
}

void exciterProgramme::restart(size_t streams, size_t trailingStream) {
    streams_ = streams;
    trailing_ = trailingStream;
    leading_.clear();
    // As the exporter's own monitor decoder is opened.
    decoder_.reset(ruqcDecOpen(1, 1, 0, 5));
    sinceRestart_ = 0;
}

std::string exciterProgramme::take(size_t stream, const transportReassembler::frame& frame) {
    if (stream >= streams_) return "a frame of stream " + std::to_string(stream) + ", which the mode does not carry";
    if (frame.bytes.size() > std::numeric_limits<uint16_t>::max())
        return "a frame of " + std::to_string(frame.bytes.size()) + " bytes, more than the decoder takes";
    if (streams_ == 1) return decode(frame.bytes, nullptr);
    if (stream == trailing_) return pairWithLeading(frame);
    leading_.push_back(frame);
    if (leading_.size() > longestWait) leading_.pop_front();
    return {};
}

// Core and enhanced frames of one block carry the same packet number. The partner of a
// trailing frame is the waiting leading frame of its number; older leading frames lost
// theirs, and a trailing frame without one had it go by before the stream began.
std::string exciterProgramme::pairWithLeading(const transportReassembler::frame& trailing) {
    const auto partner = std::find_if(leading_.begin(), leading_.end(),
                                      [&](const transportReassembler::frame& f) { return f.seqNo == trailing.seqNo; });
    if (partner == leading_.end()) return {};
    leading_.erase(leading_.begin(), partner);
    const transportReassembler::frame leading = std::move(leading_.front());
    leading_.pop_front();
    const bool coreTrails = trailing_ == 0;
    return coreTrails ? decode(trailing.bytes, &leading.bytes) : decode(leading.bytes, &trailing.bytes);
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
    if (outputFault_.empty()) wav_.append(interleaved, RUQC_DEC_SAMPLES_PER_CHANNEL, &outputFault_);
    return {};
}
