// The main programme service through the core entry with the real encoder: INIT for
// configuration 1, PSD and digital audio message by message, and the P1 PDUs of the data
// messages read as a receiver would: the PDU control word taken out, the audio transport
// parsed (parity, CRC-8 per packet, locators), the encoder's frames (each read back as a
// frame when it was made) joined back byte for byte, and the PSD frames carrying the
// payload that went in.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "audioTransportParser.h"
#include "radioCore/mpstx.h"
#include "radioCore/smxChanMsgs.h"
#include "radioCore/ruqenc.h"
#include "coreHarness.h"
#include "coreResponders.h"
#include "pciDeinsert.h"
#include "psdFrames.h"
#include "ruqcEncParseSetup.h"
#include "smxSetup.h"

#include "encoder/ruqcEnc.h"
#include "encoder/ruqcEncoder.h"

namespace {

constexpr uint32_t mpsBytesP1 = 18011;  // the default allocation of MP1

std::vector<uint8_t> digitalAudio(uint32_t n) {
    std::vector<uint8_t> body(MPS_AUDIO_HDR_SIZE + 4 * MPS_DIGITAL_SAMPLES);
    const uint32_t header[8] = {MPS_DIGITAL_SAMPLES, 0, 0, 0, 0x11, 0x22, 0x33, 0x44 + n};
    memcpy(body.data(), header, sizeof header);
    for (size_t i = MPS_AUDIO_HDR_SIZE; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i + n);
    return body;
}

// The transport PDU at the start of a channel's bytes: its extent is where its last packet
// ends, which its own locators tell.
std::string parseMpsPdu(const std::vector<uint8_t>& bytes, transportPdu* pdu) {
    const std::string first = parseTransportPdu(bytes.data(), mpsBytesP1, 16, pdu);
    if (first.empty() || pdu->locators.empty()) return first;
    return parseTransportPdu(bytes.data(), pdu->locators.back() + 1, 16, pdu);
}

// Stream 1's frames as the encoder returned them, and those the frame reader refused.
std::vector<std::vector<uint8_t>> encodedFrames;
std::vector<std::string> unreadFrames;

int32_t readingEncode(ruqcEnc_t* encoder, int16_t pcm[], int32_t samplesPerChannel, uint8_t* outBuf[2],
                      int32_t outCapacity[2], int32_t outBytes[2], int32_t stats1[2], int32_t stats2[2],
                      int32_t stats3[2], int32_t stats4[2], int32_t stats5[2]) {
    const int32_t result = ruqcEncEncode(encoder, pcm, samplesPerChannel, outBuf, outCapacity, outBytes, stats1,
                                         stats2, stats3, stats4, stats5);
    if (outBytes[0] > 0) {
        encodedFrames.emplace_back(outBuf[0], outBuf[0] + outBytes[0]);
        parsedFrame frame;
        std::string error;
        const frameParseSetup setup = ruqcEncParseSetup(*reinterpret_cast<const ruqcEncoder*>(encoder), 0);
        if (!parseCoreFrame(encodedFrames.back(), 8 * outBytes[0], setup, &frame, &error))
            unreadFrames.push_back(error);
    }
    return result;
}

const ruqencEncoderOps_t readingOps = {ruqcEncOpen, readingEncode, ruqcEncClose, ruqcEncGetVersion,
                                       ruqcEncGetNumChannels};

struct readingEncoder {
    readingEncoder() { ruqenc_useEncoderOps(&readingOps); }
    ~readingEncoder() { ruqenc_useEncoderOps(nullptr); }
};

TEST(mpsEndToEnd, p1PdusCarryTheFramesAndThePsd) {
    const readingEncoder encoder;
    coreInitImage image;  // configuration 1, FM hybrid MP1
    image.byte(coreInitImage::CORE_STROBE_LOCKED, 1);
    coreSession core;
    ASSERT_EQ(core.init(image), 1);

    const std::vector<uint8_t> psd = {'Z', 'o', 'v', 'a', 0x7E, 'r', 'a', 0x7D, 'v', 'u'};
    std::vector<uint8_t> psdBody(4 + psd.size());
    const uint32_t psdLength = static_cast<uint32_t>(psd.size());
    memcpy(psdBody.data(), &psdLength, 4);
    memcpy(psdBody.data() + 4, psd.data(), psd.size());
    coreIoBuilder first;
    first.add(EEXPX_TO_EXCITER, EEXPX_MPS_MSG_ID3_PSD_ID, psdBody);
    ASSERT_EQ(core.call(first), 1);

    transportReassembler joiner(2);
    std::vector<uint8_t> psdStream;
    size_t dataMessages = 0, p1Pdus = 0;
    uint32_t lastAudioWord = 0;
    // Six frames of sixteen blocks, two audio messages (one strobe each) a block.
    for (uint32_t n = 0; n < 6 * 16 * 2; ++n) {
        coreIoBuilder in;
        in.add(EEXPX_TO_EXCITER, EEXPX_MPS_MSG_AUDIO_DIG_PCM_ID, digitalAudio(n), static_cast<uint16_t>(n));
        ASSERT_EQ(core.call(in), 1) << "message " << n;
        for (const coreMsg& m : core.messages()) {
            // The timing message carries words 4 to 7 of the last audio message before it.
            if (m.msgId == 12 && n > 0) {
                EXPECT_EQ(bodyWord(m.body, 12), static_cast<int32_t>(lastAudioWord));
            }
        }
        lastAudioWord = 0x44 + n;
        const coreMsg* data = findDataCmd(core.messages());
        if (!data) continue;
        ++dataMessages;
        const EEX_DATA_CMD_t header = eexDataCmd_load(data->body.data());
        EXPECT_EQ(header.priSrvMode, 1);
        const int32_t p1Len = header.chanLen[SMX_P1];
        if (p1Len == 0) continue;
        ASSERT_EQ(p1Len, 18272);
        const size_t at = EEX_DATA_CMD_HDR_SIZE + static_cast<size_t>(header.anlgAudioLen);
        ASSERT_LE(at + static_cast<size_t>(p1Len), data->body.size());
        const pciFound found = pciDeinsert(std::vector<uint8_t>(data->body.begin() + at, data->body.begin() + at + p1Len));
        EXPECT_EQ(found.word, pciWordBits(0xCB1B1C, 18272)) << "MPS bytes alone";
        transportPdu pdu;
        ASSERT_EQ(parseMpsPdu(found.data, &pdu), "") << "P1 PDU " << p1Pdus;
        ASSERT_EQ(joiner.take(pdu), "") << "P1 PDU " << p1Pdus;
        EXPECT_EQ(pdu.control.codecMode, 0u);
        EXPECT_EQ(pdu.hdrExp, (std::vector<uint8_t>{0x90, 0xA0, 0x00})) << "programme type 0";
        psdStream.insert(psdStream.end(), pdu.psd.begin(), pdu.psd.end());
        ++p1Pdus;
    }
    EXPECT_EQ(dataMessages, 6u * 16u) << "one data message a block";
    EXPECT_GE(p1Pdus, 5u) << "one P1 PDU a frame once the first is encoded";

    // The encoder's frames, each a frame the reader reads, joined back byte for byte and
    // in order.
    EXPECT_GE(encodedFrames.size(), p1Pdus * 32);
    EXPECT_EQ(unreadFrames, std::vector<std::string>{});
    const auto& sent = encodedFrames;
    size_t next = 0;
    for (const auto& got : joiner.frames()) {
        while (next < sent.size() && sent[next] != got.bytes) ++next;
        ASSERT_LT(next, sent.size()) << "a joined frame the encoder never made";
        ++next;
    }
    EXPECT_GE(joiner.frames().size(), p1Pdus * 28);

    std::vector<uint16_t> seqs;
    const auto payloads = psdPayloads(psdStream, &seqs);
    ASSERT_GT(payloads.size(), 20u);
    for (size_t i = 0; i < payloads.size(); ++i) {
        EXPECT_EQ(payloads[i], psd) << "frame " << i;
        if (i) {
            EXPECT_EQ(seqs[i], seqs[i - 1] + 1);
        }
    }
    EXPECT_EQ(seqs.front(), 0u) << "the first PDU begins with the first frame";
}

}  // namespace
