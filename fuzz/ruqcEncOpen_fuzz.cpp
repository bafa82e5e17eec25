// Open arguments and blocks of PCM from arbitrary bytes: frame sizes, channel modes, the
// bandwidth request, the SBR or the core-only open, and the sample counts of each call. Every open returns a handle or
// null, every encode returns, and the byte counts stay within the buffers.
#include "encoder/interface/ruqcEnc.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct byteReader {
    const uint8_t* data;
    size_t size;
    template <typename T>
    T take() {
        T value{};
        const size_t n = size < sizeof value ? size : sizeof value;
        std::memcpy(&value, data, n);
        data += n;
        size -= n;
        return value;
    }
};

// Sizes mostly near the ranges the encoder admits, now and then anything at all.
int32_t frameSize(byteReader& in) {
    const auto raw = in.take<int16_t>();
    return (raw & 0x4000) ? raw : static_cast<int32_t>(raw & 0x3ff);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    byteReader in{data, size};
    int32_t maxBytes[2] = {frameSize(in), frameSize(in)};
    int32_t bytes[2] = {frameSize(in), frameSize(in)};
    int32_t modes[2] = {in.take<int8_t>(), in.take<int8_t>()};
    float bandwidth = in.take<float>();
    const int32_t flags = in.take<int8_t>();
    const uint8_t flag = in.take<uint8_t>();
    const bool coreOnly = (in.take<uint8_t>() & 7) == 7;
    int32_t delay = 0;
    ruqcEnc_t* encoder = coreOnly ? ruqcEncOpenCoreOnly(bytes[0], &bandwidth, flag, &delay)
                                  : ruqcEncOpen(maxBytes, bytes, modes, &bandwidth, flags, flag, &delay);
    if (encoder == nullptr) return 0;

    std::vector<uint8_t> frames[2] = {std::vector<uint8_t>(8192), std::vector<uint8_t>(8192)};
    uint8_t* out[2] = {frames[0].data(), frames[1].data()};
    int32_t capacity[2] = {8192, 8192};
    std::vector<int16_t> pcm(RUQC_ENC_MAX_SAMPLES + 2);
    for (int32_t call = 0; call < 6 && in.size > 0; ++call) {
        // Counts up to a little beyond the most a call takes, and the samples themselves.
        const int32_t perChannel = in.take<uint16_t>() % (RUQC_ENC_MAX_SAMPLES / 2 + 2);
        const size_t sampleBytes = in.size < pcm.size() * 2 ? in.size : pcm.size() * 2;
        std::memset(pcm.data(), 0, pcm.size() * 2);
        std::memcpy(pcm.data(), in.data, sampleBytes);
        in.data += sampleBytes;
        in.size -= sampleBytes;
        int32_t written[2] = {-1, -1};
        int32_t zeros[2] = {};
        int32_t stats[3][2] = {};
        const int32_t result = ruqcEncEncode(encoder, pcm.data(), perChannel, out, capacity, written, zeros, zeros,
                                             stats[0], stats[1], stats[2]);
        if (result != 0 && result != 1) std::abort();
        for (int32_t s = 0; s < 2; ++s)
            if (written[s] < 0 || written[s] > capacity[s]) std::abort();
    }
    char version[RUQC_ENC_VERSION_SIZE];
    int32_t channels[2];
    if (ruqcEncGetVersion(encoder, version) != 1 || ruqcEncGetNumChannels(encoder, channels) != 1) std::abort();
    if (ruqcEncClose(encoder) != 1) std::abort();
    return 0;
}
