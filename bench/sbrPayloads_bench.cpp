// SBR parsing and envelope/noise decoding per frame: a stream-1 payload of a coupled single
// element (two FIXFIX envelopes of 16 bands, 3 noise bands, 1.5 dB steps) and its decoding.
#include "decoder/core/bufferBitReader.h"
#include "decoder/sbr/sbrEnvelopeDecoder.h"
#include "decoder/sbr/sbrPayloads.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

class benchTarget final : public SbrPayloadTarget {
public:
    // The order matters for bs_amp_res: it is set after the initialisation, so it ends at 0
    // whatever that call writes into the header.
    benchTarget() {
        for (SbrFrameData& d : data) {
            d.header.noiseBandCount = 3;
            initSbrFrameData(&d, 8, 16, 64, 16);
            d.header.bs_amp_res = 0;
        }
    }
    SbrFrameData& frameData(int32_t channel) override { return data[channel]; }
    int32_t& headerState(int32_t channel) override { return states[channel]; }
    bool resetChannel(int32_t) override { return true; }
    bool channelInitialised(int32_t) override { return true; }
    PsDataReader* psReader() override { return nullptr; }
    bool stereoEnhancement() override { return false; }

    SbrFrameData data[CHANNELS];
    // Both channels start with a valid header state because the payload brings no header of its
    // own that could establish one.
    int32_t states[CHANNELS] = {SBR_HEADER_VALID, SBR_HEADER_VALID};
};

// Extension type 13, no header, then the element: start values of 30 and small deltas.
std::vector<uint8_t> payloadStream() {
    // These groups make 22 bits. The two envelopes add 74 and the noise part 11, 107 in all. The
    // spaces only separate fields and are removed before packing.
    std::string bits = "1101" "0" "0 1" "00 01 1" "0 0 0 0" "01 10 00";
    // One 7-bit start value and 15 two-bit deltas cover the 16 bands, 37 bits per envelope.
    const std::string envelope = "0011110" + std::string(15 * 2, '0');  // start 30, deltas of 0 ("00")
    bits += envelope + envelope;
    bits += "00110" "00" "00" "0" "0";  // noise: start 6, zero deltas; no sinusoids, no extension
    bits.erase(std::remove(bits.begin(), bits.end(), ' '), bits.end());
    // Fills the last byte with zeros: 107 bits leave 3 over, so 5 are added, giving 14 bytes. The
    // outer remainder keeps a length that is already a multiple of 8 from gaining a whole byte.
    bits.append((8 - bits.size() % 8) % 8, '0');
    std::vector<uint8_t> bytes;
    // Each group of eight characters is read as a binary number, first character highest; the
    // stream's first byte is 11010010, or 210.
    for (std::size_t i = 0; i < bits.size(); i += 8) bytes.push_back(static_cast<uint8_t>(std::stoi(bits.substr(i, 8), nullptr, 2)));
    return bytes;
}

void parseOneFrame(benchTarget& target, CBufferBitReader& stream, CSbrPayloadList& list,
                   const std::vector<uint8_t>& bytes) {
    // Rewinding first lets the same bytes be parsed on every pass, so no pass depends on where the
    // previous one stopped reading.
    stream.reset();
    int32_t remaining = static_cast<int32_t>(bytes.size());
    stream.feed(bytes.data(), remaining, &remaining);
    list.startFrame();
    list.setElementType(SBR_ELEMENT_SCE);
    // The argument is evaluated before the call, so the four type bits (1101, or 13) are already
    // consumed when the list takes the payload at the stream's position.
    list.addSbrPayload(static_cast<int32_t>(stream.readBits(4)));
    benchmark::DoNotOptimize(parseSbrPayloads(target, list));
}

void BM_SbrParsePerFrame(benchmark::State& state) {
    const std::vector<uint8_t> bytes = payloadStream();
    auto target = std::make_unique<benchTarget>();
    auto stream = std::make_unique<CBufferBitReader>();
    auto list = std::make_unique<CSbrPayloadList>();
    list->init(stream.get(), 0);
    for (auto _ : state) parseOneFrame(*target, *stream, *list, bytes);
    // Read after the loop, so it gives the size of the entry from the last frame parsed.
    state.counters["bits"] = static_cast<double>(list->entry(0).bitCount);
}
BENCHMARK(BM_SbrParsePerFrame);

void BM_SbrDecodePerFrame(benchmark::State& state) {
    const std::vector<uint8_t> bytes = payloadStream();
    auto target = std::make_unique<benchTarget>();
    auto stream = std::make_unique<CBufferBitReader>();
    auto list = std::make_unique<CSbrPayloadList>();
    list->init(stream.get(), 0);
    // Kept outside the loop, so what decoding leaves here for one frame is there for the next, as
    // in a running decoder.
    SbrPrevData previous[2] = {};
    for (auto _ : state) {
        // Decoding works in place on the target's frame data, so each pass needs freshly parsed
        // values; decoding twice without a parse would start from its own output. The parse stays
        // outside the timed part.
        state.PauseTiming();
        parseOneFrame(*target, *stream, *list, bytes);
        state.ResumeTiming();
        decodeSbrData(&target->data[0], &previous[0], nullptr, nullptr);
        benchmark::DoNotOptimize(target->data[0].envelope[0]);
    }
}
BENCHMARK(BM_SbrDecodePerFrame);

}  // namespace

BENCHMARK_MAIN();
