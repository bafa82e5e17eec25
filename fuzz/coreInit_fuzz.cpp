// Arbitrary INIT images for the core: the input overlays a valid image from its start
// (bytes past its 852 are ignored). An image the core accepts is run for seventeen blocks
// of digital audio (and the analog audio of the AM hybrid and all-digital
// configurations), with strobe messages too unless the image locks the strobes to the
// audio, then closed: CLOSE must succeed. After an image the core refused, a new INIT of a
// valid image must work (after an accepted one, the next input's INIT shows it). Every
// output must be well formed, and a failed call must hold nothing but the error message. The core's codecs are the test doubles: the real encoder's and decoder's
// handling of what an image configures has targets of its own (ruqcEncOpen_fuzz and the
// decoder targets), and their real work on seventeen blocks would make each input cost a
// fifth of a second. Each INIT builds and zeroes the core's three megabytes of buffer
// pools, by design once per instance: a small quarantine keeps the sanitizer from taking
// fresh pages for every one of them.
#include <cstring>
#include <vector>

#include "radioCore/bufferPool.h"
#include "radioCore/eexpx.h"
#include "coreIo.h"
#include "coreLink/coreGlue.h"
#include "tests/doubles/codecDoubles.h"

namespace {

void check(bool condition) {
    if (!condition) __builtin_trap();
}

void discard(const char*) {}

bool poolsOpen() {
    bpStat_t stat;
    bp_stat(&stat);
    return stat.isOpen != 0;  // the pools live exactly as long as the instance
}

constexpr uint32_t strobes = 34;  // a frame begins within them
constexpr uint32_t analogSamples = 1024;

std::vector<uint8_t> audioBody(uint32_t samples, uint32_t bytesPerSample, bool mono) {
    std::vector<uint8_t> body(MPS_AUDIO_HDR_SIZE + size_t{samples} * bytesPerSample, 0x31);
    const uint32_t header[4] = {samples, 0, 0, mono ? 1u : 0u};
    memcpy(body.data(), header, sizeof header);
    return body;
}

// One call; checks what every output must be.
int call(coreIoBuilder& in, coreOutputArea& out) {
    out.poison();
    const int result = eexpx_process(in.io(), out.io());
    check(result == 1 || result == 2);
    std::vector<coreMsg> messages;
    check(readCoreMessages(out.io(), &messages));
    if (result == 2 && out.io()->handle == 0 && !messages.empty()) {
        check(messages.size() == 1 && messages[0].msgId == EEXPX_CORE_MSG_ERROR_ID);
    }
    return result;
}

int init(const std::vector<uint8_t>& image, coreOutputArea& out) {
    coreIoBuilder in(0);
    in.add(EEXPX_TO_EXPORTER, EEXPX_CORE_MSG_INIT, image);
    return call(in, out);
}

void closeAndCheck(coreOutputArea& out) {
    coreIoBuilder in(1);
    in.add(EEXPX_TO_EXPORTER, EEXPX_CORE_MSG_CLOSE);
    check(call(in, out) == 1);
    check(out.io()->numMsg == 0);
    check(!poolsOpen());
}

void run(const coreInitImage& image, coreOutputArea& out) {
    uint32_t cfg = 0;
    memcpy(&cfg, image.bytes.data() + coreInitImage::CORE_CFG, 4);
    const bool analog = cfg == AM_HYBRID || cfg == AM_ALL_DIGITAL;
    const bool strobeLocked = image.bytes[coreInitImage::CORE_STROBE_LOCKED] == 1;
    static const std::vector<uint8_t> digital = audioBody(MPS_DIGITAL_SAMPLES, 4, false);
    static const std::vector<uint8_t> analogAudio = audioBody(analogSamples, 2, true);
    for (uint32_t n = 0; n < strobes; ++n) {
        coreIoBuilder in;
        in.add(EEXPX_TO_EXCITER, EEXPX_MPS_MSG_AUDIO_DIG_PCM_ID, digital, static_cast<uint16_t>(n));
        if (!strobeLocked) in.add(EEXPX_TO_EXPORTER, EEXPX_CORE_MSG_STROBE);
        call(in, out);
        for (uint32_t k = 0; analog && k < 2; ++k) {
            coreIoBuilder a;
            a.add(EEXPX_TO_EXCITER, EEXPX_MPS_MSG_AUDIO_ANLG_PCM_ID, analogAudio, static_cast<uint16_t>(2 * n + k));
            call(a, out);
        }
        coreIoBuilder empty(1);
        call(empty, out);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (setCoreLogSink(discard), codecDouble::reset(), true);
    static coreOutputArea out;
    (void)quiet;
    coreInitImage image;
    memcpy(image.bytes.data(), data, size < coreInitImage::SIZE ? size : coreInitImage::SIZE);

    if (init(image.bytes, out) == 1) {
        check(out.io()->handle == 1);
        run(image, out);
        closeAndCheck(out);
    } else {
        check(out.io()->handle == 0 && !poolsOpen());
        check(init(coreInitImage().bytes, out) == 1);
        closeAndCheck(out);
    }
    return 0;
}
