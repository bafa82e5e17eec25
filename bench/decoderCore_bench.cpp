// The monitor decoder's core path on one stereo frame coded by the encoder's stages (noise,
// or a burst for eight short windows, at 278 bytes): parsing the element, dequantisation,
// and synthesis of both channels (a copy of the spectrum back in, then transform, window and
// overlap-add).
#include <benchmark/benchmark.h>

#include "quantRig.h"
#include "coreDecoderRig.h"
#include "encodedFrame.h"

#include "decoder/streamStorage.h"

#include <vector>

namespace {

constexpr int32_t FRAME_BITS = 278 * 8;

// A stream-1 frame of mode 2: the first long frame, or the first eight-short one.
std::vector<uint8_t> stereoFrame(bool eightShort) {
    quantRig rig(2, FRAME_BITS, 2);
    coreDecoderRig probe;
    for (uint32_t f = 0;; ++f) {
        const std::vector<float> x = psyNoise(f, f % 4 == 3 ? 0.5f : 0.02f);
        const std::vector<float> y = psyNoise(f + 100, 0.02f);
        rig.psy.frame(x, y);
        rig.code(FRAME_BITS);
        const encodedFrame frame = writeRigFrame(rig);
        if (f >= 2 && (rig.psy.coreOut[0].windowSequence == 2) == eightShort) return frame.bytes;
    }
}

struct stereoDecode {
    coreDecoderRig rig{2};
    std::vector<uint8_t> bytes;
    explicit stereoDecode(bool eightShort) : bytes(stereoFrame(eightShort)) {}
    void parse() {
        rig.feed(0, bytes);
        rig.streams[0].readBits(3);
        rig.pair1.decode(rig.format);
    }
};

void parseFrame(benchmark::State& state) {
    stereoDecode d(state.range(0) != 0);
    for (auto _ : state) {
        d.parse();
        benchmark::DoNotOptimize(d.rig.pair1.stream(1).quantised(0));
    }
}

void dequantise(benchmark::State& state) {
    stereoDecode d(state.range(0) != 0);
    d.parse();
    for (auto _ : state) {
        d.rig.pair1.stream(0).inverseQuantise();
        d.rig.pair1.stream(1).inverseQuantise();
        benchmark::DoNotOptimize(d.rig.pair1.stream(1).spectrum(0));
    }
}

void synthesise(benchmark::State& state) {
    stereoDecode d(state.range(0) != 0);
    d.parse();
    CChannelStream* streams[2] = {};
    d.rig.pair1.finish(false, streams, false);
    CStreamStorage saved[2];
    for (int32_t c = 0; c < 2; ++c) saved[c].construct(d.rig.coreIcs, c).copyFrom(*streams[c]);
    std::vector<float> overlap[2] = {std::vector<float>(1024, 0.0f), std::vector<float>(1024, 0.0f)};
    std::vector<float> pcm(2048);
    for (auto _ : state) {
        for (int32_t c = 0; c < 2; ++c) {
            streams[c]->copyFrom(*saved[c].stream());
            streams[c]->synthesise(overlap[c].data(), pcm.data() + c, 2);
        }
        benchmark::DoNotOptimize(pcm.data());
    }
}

BENCHMARK(parseFrame)->ArgName("short")->Arg(0)->Arg(1);
BENCHMARK(dequantise)->ArgName("short")->Arg(0)->Arg(1);
BENCHMARK(synthesise)->ArgName("short")->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
