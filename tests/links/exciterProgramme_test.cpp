// The test exciter's decoded programme: the real encoder's frames of a two-stream layout,
// handed over as the exciter joins them (each stream in PDUs of its own, one stream
// beginning later), are paired by packet number across the numbers' wrap and decoded
// exactly as the monitor decoder decodes those pairs directly, the card's left channel
// first, also when one stream trails the other by the packet numbers and more, as the
// two-stream service modes send them; every frame not decoded is counted, apart as a gap
// in the programme or as one whose partner the exciter did not see. The core's own
// two-stream modes, fed noise that starts and stops, decode sample for sample as the core's
// monitor decoder decodes them. The WAV file can be read whole while the exciter still
// writes it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "radioCore/siscpdParse.h"
#include "radioCore/smxChanMsgs.h"
#include "codedRun.h"
#include "coreSoak.h"
#include "exciterAudio.h"
#include "exciterProgramme.h"
#include "tempDir.h"
#include "testSignals.h"
#include "wavFiles.h"

namespace {

constexpr int32_t block = RUQC_DEC_SAMPLES_PER_CHANNEL;
constexpr size_t blocks = 80;    // past the 64 packet numbers
constexpr size_t pduFrames = 8;  // frames joined per PDU

struct decoderCloser {
    void operator()(ruqcDec_t* decoder) const { ruqcDecClose(&decoder); }
};

// The pairs of the given blocks, in order, through one decoder as the monitor decoder
// decodes them, interleaved left (the coder's second channel) then right.
std::vector<int16_t> decodedDirectly(const std::vector<codedBlock>& coded, const std::vector<size_t>& pairs) {
    std::unique_ptr<ruqcDec_t, decoderCloser> decoder(ruqcDecOpen(1, 1, 0, 5));
    std::vector<int16_t> out(RUQC_DEC_OUT_SAMPLES), interleaved;
    for (size_t b : pairs) {
        const codedBlock& c = coded[b];
        ruqcDecDecode(decoder.get(), c.stream[0].data(), static_cast<uint16_t>(c.stream[0].size()), 1,
                      c.stream[1].data(), static_cast<uint16_t>(c.stream[1].size()), 1, out.data());
        for (int32_t i = 0; i < block; ++i) {
            interleaved.push_back(out[static_cast<size_t>(block + i)]);
            interleaved.push_back(out[static_cast<size_t>(i)]);
        }
    }
    return interleaved;
}

std::vector<size_t> blocksFrom(size_t first, size_t end) {
    std::vector<size_t> range;
    for (size_t b = first; b < end; ++b) range.push_back(b);
    return range;
}

// The real encoder's frames of a mono core under a stereo enhancement: two tones.
std::vector<codedBlock> codedTones(size_t frames) {
    const codedLayout& layout = codedLayouts[3];
    EXPECT_STREQ(layout.name, "monoPlusStereo");
    const int32_t samples = static_cast<int32_t>(frames) * block;
    return codedRun(layout, signalInterleaved({signalSine(440.0, 8000.0, samples, 44100.0),
                                               signalSine(1000.0, 8000.0, samples, 44100.0)}));
}

TEST(exciterProgramme, pairsTwoStreamsByPacketNumberAndDecodesThemAsTheMonitorDecoderDoes) {
    const std::vector<codedBlock> coded = codedTones(blocks);
    ASSERT_EQ(coded.size(), blocks);

    struct startCase {
        size_t first[2];  // the first block each stream's frames are seen from
    };
    for (const startCase& c : {startCase{{0, 3}}, startCase{{5, 0}}}) {
        SCOPED_TRACE(testing::Message() << "core from " << c.first[0] << ", enhanced from " << c.first[1]);
        tempDir dir;
        std::string error;
        std::optional<exciterProgramme> programme = exciterProgramme::create(dir.file("decoded.wav"), &error);
        ASSERT_TRUE(programme) << error;
        programme->restart(2, 1);
        for (size_t pdu = 0; pdu < blocks; pdu += pduFrames) {
            for (size_t stream = 0; stream < 2; ++stream) {
                std::vector<transportReassembler::frame> frames;
                for (size_t b = std::max(pdu, c.first[stream]); b < pdu + pduFrames; ++b)
                    frames.push_back({static_cast<uint32_t>(b % 64), coded[b].stream[stream]});
                ASSERT_EQ(programme->take(stream, frames), "");
            }
        }
        const size_t paired = std::max(c.first[0], c.first[1]);
        EXPECT_EQ(programme->decodedFrames(), blocks - paired);
        // The frames of the stream that began first before the other began.
        EXPECT_EQ(programme->unpairedFrames(), paired - std::min(c.first[0], c.first[1]));
        EXPECT_EQ(programme->skippedFrames(), 0u);

        std::vector<int16_t> written;
        ASSERT_TRUE(readStereoWav(dir.file("decoded.wav"), &written, &error)) << error;
        EXPECT_TRUE(written == decodedDirectly(coded, blocksFrom(paired, blocks)));
    }
}

// As MP5, MP6 and MA1 send them, the leading core comes 4 frames a PDU and the enhanced
// stream 32 frames a PDU, each PDU once the core has gone 32 frames past its last frame;
// in MA3 the core is held back and the roles turn. A frame split between two PDUs comes
// whole with the second, and a PDU held up behind larger frames comes later still: its
// frames then trail by the 64 packet numbers and more. The stream began at frame 36 of the
// leading stream, so the first trailing PDU's partners never came, but its numbers come
// again 64 frames on: a trailing frame pairs only with its own partner. A trailing PDU lost
// on the way leaves a gap of its frames, counted skipped; the frames whose partners the
// exciter did not see, before the first pair and still waiting at the end, are counted
// unpaired, at a restart too.
TEST(exciterProgramme, aStreamTrailingByThePacketNumbersAndMorePairsWithItsOwnFramesAndCountsTheRest) {
    constexpr size_t frames = 224, firstSeen = 36, leadPdu = 4, trailPdu = 32;
    constexpr size_t none = SIZE_MAX;
    const std::vector<codedBlock> coded = codedTones(frames);
    ASSERT_EQ(coded.size(), frames);
    struct trailCase {
        const char* name;
        size_t split;    // frames at a PDU's end that come with the next PDU
        size_t late;     // frames the core has gone past one PDU when a PDU comes
        size_t lostPdu;  // the trailing PDU that never comes
    };
    const trailCase cases[] = {
        {"one PDU behind", 0, 0, none},
        {"a frame split between two PDUs", 1, 0, none},
        {"held up four frames more", 1, leadPdu, none},
        {"a PDU lost", 1, leadPdu, 3},
    };
    for (const trailCase& c : cases) {
        for (size_t trailing : {1u, 0u}) {
            SCOPED_TRACE(testing::Message() << c.name << ", trailing stream " << trailing);
            tempDir dir;
            std::string error;
            std::optional<exciterProgramme> programme = exciterProgramme::create(dir.file("decoded.wav"), &error);
            ASSERT_TRUE(programme) << error;
            programme->restart(2, trailing);
            const size_t leading = 1 - trailing;
            // A PDU's frames from `from` up to `to`.
            const auto pduOf = [&](size_t stream, size_t from, size_t to) {
                std::vector<transportReassembler::frame> pdu;
                for (size_t f = from; f < to; ++f)
                    pdu.push_back({static_cast<uint32_t>(f % 64), coded[f].stream[stream]});
                return pdu;
            };
            std::vector<size_t> trailed;  // trailing frames sent, in order
            size_t pdu = 0;               // the next trailing PDU
            for (size_t f = firstSeen; f < frames; f += leadPdu) {
                ASSERT_EQ(programme->take(leading, pduOf(leading, f, f + leadPdu)), "");
                for (; pdu * trailPdu + 2 * trailPdu + c.late <= f + leadPdu; ++pdu) {
                    if (pdu == c.lostPdu) continue;
                    const size_t from = std::max(pdu * trailPdu, c.split) - c.split;
                    const size_t to = (pdu + 1) * trailPdu - c.split;
                    ASSERT_EQ(programme->take(trailing, pduOf(trailing, from, to)), "");
                    for (size_t g = from; g < to; ++g) trailed.push_back(g);
                }
            }
            std::vector<size_t> pairs;
            std::copy_if(trailed.begin(), trailed.end(), std::back_inserter(pairs),
                         [&](size_t f) { return f >= firstSeen; });
            ASSERT_FALSE(pairs.empty());
            const size_t lost = c.lostPdu == none ? 0 : trailPdu;
            EXPECT_EQ(programme->decodedFrames(), pairs.size());
            EXPECT_EQ(programme->skippedFrames(), lost);
            EXPECT_EQ(programme->unpairedFrames(), firstSeen + (frames - 1 - pairs.back()));
            std::vector<int16_t> written;
            ASSERT_TRUE(readStereoWav(dir.file("decoded.wav"), &written, &error)) << error;
            EXPECT_TRUE(written == decodedDirectly(coded, pairs)) << "a frame paired with another's partner";
            EXPECT_EQ(programme->uncleanFrames(), 0u);
            ASSERT_TRUE(programme->trailingLag());
            EXPECT_EQ(programme->trailingLag()->most, 2 * trailPdu - 1 + c.split + c.late);

            const uint64_t unpaired = programme->unpairedFrames();
            programme->restart(2, trailing);
            EXPECT_EQ(programme->unpairedFrames(), unpaired) << "the frames waiting at the restart";
        }
    }
}

// The two-stream service modes with the bytes the exporter gives them by default.
const soakMode twoStreamModes[] = {
    {"MP5", 2, 5, {{SMX_P1, 573, 0}, {SMX_P2, 13661, 0}}, false, true},
    {"MP6", 3, 6, {{SMX_P1, 1149, 0}, {SMX_P2, 9053, 0}}, false, true},
    {"MA1", 4, 1, {{SMX_P1, 466, 0}, {SMX_P3, 2997, 0}}, true, true},
    {"MA3", 5, 2, {{SMX_P1, 466, 0}, {SMX_P3, 3747, 0}}, true, true},
};

// Noise that starts and stops each second: silence drains a stream's waiting frames and
// noise fills them again, so that the trailing stream's lag moves by a few frames.
stereoSignal noiseBursts(int32_t samples) {
    constexpr int32_t second = 44100;
    stereoSignal noise{signalWhiteNoise(11, 30000.0, samples), signalWhiteNoise(12, 30000.0, samples)};
    for (int32_t i = 0; i < samples; ++i) {
        if ((i / second) % 2 == 0) continue;
        noise.left[static_cast<size_t>(i)] = 0.0f;
        noise.right[static_cast<size_t>(i)] = 0.0f;
    }
    return noise;
}

// A stereo sample as the card's digital audio word packs it: the right in the low half.
uint32_t cardWord(float left, float right) {
    const auto half = [](float v) {
        return static_cast<uint16_t>(static_cast<int16_t>(std::lround(std::clamp(v, -32767.0f, 32767.0f))));
    };
    return static_cast<uint32_t>(half(left)) << 16 | half(right);
}

// The whole core in each two-stream mode, its data messages read as the exciter reads them
// from the first: every pair decodes as the core's monitor decoder decoded it when it was
// coded, sample for sample from the first frame on (a frame paired with another's partner,
// or a pair left out, would part the two), and every frame of either stream is decoded or
// counted unpaired.
class coreProgramme : public testing::TestWithParam<size_t> {};

TEST_P(coreProgramme, decodesEveryPairAsTheCoresMonitorAndCountsEveryOtherFrame) {
    constexpr int32_t strobes = 256;  // twelve seconds, six bursts of noise
    const soakMode& mode = twoStreamModes[GetParam()];
    siscpd_parseReset();
    coreSoak soak(mode);
    ASSERT_EQ(soak.start(), "");
    tempDir dir;
    std::string error;
    std::optional<exciterProgramme> programme = exciterProgramme::create(dir.file("decoded.wav"), &error);
    ASSERT_TRUE(programme) << error;
    exciterAudio audio;
    audio.decodeInto(&*programme);

    const stereoSignal noise = noiseBursts(strobes * block);
    std::vector<uint8_t> words(4 * block);
    std::vector<int16_t> monitored;  // interleaved left then right, as the WAV file holds it
    for (int32_t n = 0; n < strobes; ++n) {
        for (int32_t i = 0; i < block; ++i) {
            const auto at = static_cast<size_t>(n * block + i);
            const uint32_t word = cardWord(noise.left[at], noise.right[at]);
            memcpy(words.data() + 4 * i, &word, 4);
        }
        soak.digitalSamples(words.data());
        ASSERT_EQ(soak.strobe(), 1) << "strobe " << n;
        for (const coreMsg& m : soak.messages()) {
            if (m.outputTo == EEXPX_TO_MONITOR_AUDIO) {
                for (int32_t i = 0; i < block; ++i) {
                    uint32_t word;
                    memcpy(&word, m.body.data() + MPS_AUDIO_HDR_SIZE + 4 * i, 4);
                    monitored.push_back(static_cast<int16_t>(word >> 16));
                    monitored.push_back(static_cast<int16_t>(word & 0xFFFF));
                }
            }
            if (m.outputTo != EEXPX_TO_EXCITER || m.msgId != (mode.analog ? EEX_DATA_CMD_AM_ID : EEX_DATA_CMD_FM_ID))
                continue;
            exciterPacket packet;
            packet.bytes = m.body;
            packet.clMsg = m.msgId;
            packet.clLen = static_cast<uint32_t>(m.body.size());
            ASSERT_EQ(audio.take(packet), "") << "strobe " << n;
        }
    }
    EXPECT_EQ(soak.close(), 1);

    ASSERT_EQ(audio.streams().size(), 2u);
    const uint64_t decoded = programme->decodedFrames();
    ASSERT_GT(decoded, 0u);
    std::vector<int16_t> written;
    ASSERT_TRUE(readStereoWav(dir.file("decoded.wav"), &written, &error)) << error;
    ASSERT_EQ(written.size(), decoded * 2 * block);
    ASSERT_LE(written.size(), monitored.size());
    const auto parted = std::mismatch(written.begin(), written.end(), monitored.begin());
    EXPECT_TRUE(parted.first == written.end())
        << "the programme parts from the monitor's at frame " << (parted.first - written.begin()) / (2 * block);
    EXPECT_EQ(programme->skippedFrames(), 0u);
    EXPECT_EQ(audio.streams()[0].frames + audio.streams()[1].frames, 2 * decoded + programme->unpairedFrames());
    ASSERT_TRUE(programme->trailingLag());
    printf("%s: %llu pairs, the trailing stream %llu to %llu frames behind\n", mode.name,
           static_cast<unsigned long long>(decoded), static_cast<unsigned long long>(programme->trailingLag()->least),
           static_cast<unsigned long long>(programme->trailingLag()->most));
}

INSTANTIATE_TEST_SUITE_P(twoStreamModes, coreProgramme, testing::Range<size_t>(0, std::size(twoStreamModes)),
                         [](const testing::TestParamInfo<size_t>& info) {
                             return std::string(twoStreamModes[info.param].name);
                         });

TEST(exciterProgramme, aFrameOfAStreamTheModeDoesNotCarryIsReported) {
    tempDir dir;
    std::string error;
    std::optional<exciterProgramme> programme = exciterProgramme::create(dir.file("decoded.wav"), &error);
    ASSERT_TRUE(programme) << error;
    programme->restart(1, 1);
    EXPECT_EQ(programme->take(1, {{0, {1, 2, 3}}}), "a frame of stream 1, which the mode does not carry");
    EXPECT_FALSE(exciterProgramme::create(dir.file("no/such/dir.wav"), &error));
    EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
}

}  // namespace
