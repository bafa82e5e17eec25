// Decoding the received programme to a WAV file; see the header.
#include "exciterProgramme.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace {

constexpr int32_t wavRate = 44100;
// Frames of the leading stream kept while their partners are awaited: two rounds of the
// packet numbers, twice the lag the trailing stream keeps; the oldest beyond that is given up.
constexpr size_t longestWait = 128;

}  // namespace

std::optional<exciterProgramme> exciterProgramme::create(const std::string& wavPath, std::string* error) {
    std::optional<stereoWavWriter> wav = stereoWavWriter::create(wavPath, wavRate, error);
    if (!wav) return std::nullopt;
    return exciterProgramme(std::move(*wav));
}

void exciterProgramme::restart(size_t streams, size_t trailingStream) {
    streams_ = streams;
    trailing_ = trailingStream;
    unpaired_ += leading_.size();
    leading_.clear();
    followsLastPair_ = false;
    // As the exporter's own monitor decoder is opened.
    decoder_.reset(ruqcDecOpen(1, 1, 0, 5));
    sinceRestart_ = 0;
}

std::string exciterProgramme::take(size_t stream, const std::vector<transportReassembler::frame>& frames) {
    if (stream >= streams_) return "a frame of stream " + std::to_string(stream) + ", which the mode does not carry";
    std::string fault;
    for (size_t i = 0; i < frames.size(); ++i) {
        std::string problem;
        if (streams_ == 1) {
            problem = decode(frames[i].bytes, nullptr);
        } else if (stream == trailing_) {
            problem = pairWithLeading(frames[i], frames.size() - 1 - i);
        } else {
            awaitPartner(frames[i]);
        }
        if (fault.empty()) fault = problem;
    }
    return fault;
}

void exciterProgramme::awaitPartner(const transportReassembler::frame& leading) {
    leading_.push_back(leading);
    if (leading_.size() <= longestWait) return;
    leading_.pop_front();
    giveUp(1);
    followsLastPair_ = false;
}

// Core and enhanced frames of one block carry the same packet number. Waiting frames
// before the partner lost theirs; a trailing frame without one had it go by unseen.
std::string exciterProgramme::pairWithLeading(const transportReassembler::frame& trailing, size_t later) {
    const waitingFrames::iterator partner = partnerOf(trailing, later);
    if (partner == leading_.end()) {
        giveUp(1);
        return {};
    }
    const auto before = static_cast<uint64_t>(partner - leading_.begin());
    giveUp(before);
    noteLag(leading_.size() - 1 - before);
    const transportReassembler::frame leading = std::move(*partner);
    leading_.erase(leading_.begin(), partner + 1);
    followsLastPair_ = true;
    const bool coreTrails = trailing_ == 0;
    return coreTrails ? decode(trailing.bytes, &leading.bytes) : decode(leading.bytes, &trailing.bytes);
}

// Once the pairs follow on, the first waiting frame of the number is the partner, however
// far the trailing stream has fallen behind. Otherwise (a stream's first pair, or the first
// after frames were given up at the limit) the partner is the newest waiting frame of the
// number that leaves room behind it for the partners of the PDU's later frames.
exciterProgramme::waitingFrames::iterator exciterProgramme::partnerOf(const transportReassembler::frame& trailing,
                                                                      size_t later) {
    const auto sameNumber = [&](const transportReassembler::frame& f) { return f.seqNo == trailing.seqNo; };
    if (followsLastPair_) return std::find_if(leading_.begin(), leading_.end(), sameNumber);
    if (later >= leading_.size()) return leading_.end();
    const auto newest =
        std::find_if(leading_.rbegin() + static_cast<std::ptrdiff_t>(later), leading_.rend(), sameNumber);
    return newest == leading_.rend() ? leading_.end() : std::prev(newest.base());
}

void exciterProgramme::giveUp(uint64_t frames) {
    if (sinceRestart_ > 0) {
        skipped_ += frames;
    } else {
        unpaired_ += frames;
    }
}

void exciterProgramme::noteLag(uint64_t framesSince) {
    if (!lag_) {
        lag_ = lagRange{framesSince, framesSince};
        return;
    }
    lag_->least = std::min(lag_->least, framesSince);
    lag_->most = std::max(lag_->most, framesSince);
}

std::string exciterProgramme::decode(const std::vector<uint8_t>& core, const std::vector<uint8_t>* enhanced) {
    const uint64_t frames = enhanced ? 2 : 1;
    if (!decoder_) {
        skipped_ += frames;
        return "the monitor decoder cannot be opened";
    }
    const size_t bytes = std::max(core.size(), enhanced ? enhanced->size() : 0);
    if (bytes > std::numeric_limits<uint16_t>::max()) {
        skipped_ += frames;
        return "a frame of " + std::to_string(bytes) + " bytes, more than the decoder takes";
    }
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
