// The whole core in every service mode for ten simulated minutes (6460 blocks), with the
// encoder double, an importer that answers every indication and a station that sends
// every kind of station information, every output read as the exciter and the importer
// would: no error message; timing and data messages in unbroken sequence; every channel
// PDU with its control word, the audio transport PDUs valid (parity, CRC-8, locators) and
// continuing stream by stream, the importer's answers carried in order and whole, the PSD
// frames intact; every PIDS PDU with its CRC, decoding to the configured station; pool
// high-water marks still after the start, no heap growth and, once warm, no heap
// allocation at all (counted where heapCounting.h can count them, outside the sanitizers).
// The receiver keeps only what is still to be checked, so that a run of any length stays
// in flat memory.
// Under the sanitizers the run is shortened to a quarter; QM_SOAK_BLOCKS sets the blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <string>
#include <vector>

#include "audioTransportParser.h"
#include "radioCore/bufferPool.h"
#include "radioCore/sisTables.h"
#include "radioCore/siscpdParse.h"
#include "coreSoak.h"
#include "transportLayouts.h"
#include "heapCounting.h"
#include "longRuns.h"
#include "pciDeinsert.h"
#include "psdFrames.h"
#include "recordingEncoder.h"
#include "sisTestDecoder.h"

namespace {

// A block is two strobes of 2048 samples at 44100 Hz, so 6460 blocks are 6460 * 4096 / 44100 = 600
// seconds.
constexpr uint32_t tenMinutes = 6460;       // blocks
// The expected ALFN is counted on from here, one step per 16 blocks, so the time the receiver
// checks rests on this number matching the image the core starts from.
constexpr uint32_t startAlfn = 606086869;   // the INIT image's time
// The commands go out in the middle of each span, at strobes 64, 192, 320 and so on, which keeps
// them clear of the first strobes.
constexpr uint32_t statusEvery = 128;       // strobes between two status commands

// A block count from the environment is used as it stands, without the shortening that longRun
// applies. Text that is not a number reads as 0.
uint32_t soakBlocks() {
    if (const char* blocks = getenv("QM_SOAK_BLOCKS")) return static_cast<uint32_t>(strtoul(blocks, nullptr, 10));
    return static_cast<uint32_t>(longRun(tenMinutes));
}

// The control words of the four contents a PDU can have.
constexpr uint32_t wordFill = 0xC732C6, wordStreams = 0xCB1B1C, wordRls = 0x732C6C, wordStreamsRls = 0x32C6C7;
// A channel PDU is checked to hold this value in each data byte that neither the audio transport
// nor an importer answer accounts for.
constexpr uint8_t fillByte = 0x22;
// One flag can both close a PSD frame and open the next, which is why newPsdFrames keeps the last
// flag it has seen.
constexpr uint8_t psdFlag = 0x7E;
// The first sample of an analog message is its number in 15 bits.
constexpr uint32_t soakAnalogSeqMask = 0x7FFF;

// The 16-bit values of the twelve parameters the station sends, from its set-up.
uint32_t leapAlfnExpected() {
    // The leap second falls at the end of 2008, a second early (pending 19, present 18).
    tm leap{}, epoch{};
    // tm counts years from 1900 and months from 0, so 108 and 11 are December 2008.
    leap.tm_year = 108, leap.tm_mon = 11, leap.tm_mday = 31, leap.tm_hour = 23, leap.tm_min = 59, leap.tm_sec = 58;
    // The count starts at 6 January 1980, 00:00:00. The fields not set here stay zero from the
    // braces above.
    epoch.tm_year = 80, epoch.tm_mon = 0, epoch.tm_mday = 6;
    // timegm reads both times as UTC and counts no leap seconds, so the machine's time zone cannot
    // change the result: 914803198 seconds.
    const uint64_t seconds = static_cast<uint64_t>(timegm(&leap) - timegm(&epoch));
    // An ALFN step lasts 65536 samples at 44100 Hz, and adding 65535 rounds up to the first step
    // not before the leap second. 914803198 * 44100 / 65536 is 615582596.3, giving 615582597. The
    // product needs 64 bits.
    return static_cast<uint32_t>((seconds * 44100 + 65535) / 65536);
}
// The position in the list is the parameter's number, which sisMessage uses as an index, so the
// order must stay.
std::vector<uint32_t> parameterValues() {
    const uint32_t leap = leapAlfnExpected();
    // The first value is pending 19 (0x13) above present 18 (0x12). The leap ALFN is split low
    // half first: 615582597 gives 0x0B85, then 0x24B1. Version numbers sit in 5-bit fields from
    // the top bit: 0x210E is 00100 00100 00111 0, so 4.4.7. In 0xDA8A the top 11 bits are 1748,
    // which is -300 in two's complement.
    return {0x1312,       leap & 0xFFFF, leap >> 16,
            0xDA8A,       // zone -300 in 11 bits, schedule 2, observed, not active
            0x47C7,       // 'G', identity block B received, 'G'
            0x210E,       // 4.4.7 (block A of the image)
            0x0A00,       // 1.8.0
            0x00C0,       // fourth parts 0 and 3, extensions 0 and 0
            0x5A56,       // 'Z', 'V'
            0x1142,       // 2.5.1
            0x1840,       // 3.1.0
            0x481E};      // fourth parts 9 and 0, extensions 3 and 6
}

// One form for both kinds of service, so that they can be looked up in one list. Category 0 is
// audio, with programme number, programme type and processing; category 1 is data, with data type
// and MIME type in number and type, and extra left at 0.
struct serviceEntry {
    uint32_t category, access, number, type, extra;
    bool operator==(const serviceEntry& o) const {
        return category == o.category && access == o.access && number == o.number && type == o.type && extra == o.extra;
    }
};
// The main programme, the alert data service, the audio and the data services.
const std::vector<serviceEntry> servicesExpected = {
    {0, 0, 0, 7, 3}, {1, 0, 311, 0xABC, 0}, {0, 1, 1, 40, 5}, {0, 0, 2, 11, 0}, {1, 1, 310, 0x3E8, 0}, {1, 0, 5, 7, 0},
};

// Reads every output of one mode's run and keeps what must follow from block to block.
class soakReceiver {
public:
    // The mode and the layout are kept by reference and must outlive the receiver. They have to
    // describe the same mode, since stream and channel numbers from one are looked up in the
    // other.
    soakReceiver(const soakMode& mode, const modeLayout& layout)
        : mode_(mode), layout_(layout), am_(mode.cfg >= 4), params_(parameterValues()) {
        // The joiners stand in the order of layout.streams, so one index s serves joiners_,
        // mpsPdus_, framesChecked_, started_ and encodedFrames alike.
        for (const streamLayout& s : layout.streams) joiners_.emplace_back(s.seqModulo);
    }

    // Must run before strobeOutput of the same strobe: a PDU can be matched only against answers
    // already queued. Each channel's queue keeps the order in which the answers were given.
    void answered(const std::vector<coreSoak::answer>& answers) {
        for (const coreSoak::answer& a : answers) importer_[a.chan].queue.push_back(a);
    }

    // The monitor decoder's audio of strobe n's digital block: the block's own header and
    // sequence number with 2048 decoded stereo words.
    static std::string monitorAudio(const coreMsg& m, uint32_t n) {
        if (m.body.size() != MPS_AUDIO_HDR_SIZE + 4 * MPS_DIGITAL_SAMPLES) return "monitor audio size";
        // The message's sequence number has 16 bits, so strobe 65536 is 0 again. The header word
        // checked next holds the full count.
        if (m.seq != static_cast<uint16_t>(n)) return "monitor audio of another block";
        if (wordAt(m.body, MPS_AUDIO_WORDS + 12) != n) return "monitor audio header";
        return {};
    }

    // The output of strobe n: the calls of its digital audio, analog audio and importer
    // answers. Analog audio also travels in data messages of its own, without channels.
    std::string strobeOutput(const std::vector<coreMsg>& out, uint32_t n) {
        // Messages are checked in the order the core sent them, and that order matters: the timing
        // message moves blocks_ on, so a data message or importer indication after it is held to
        // the new block's ALFN and block number.
        uint32_t timing = 0, blockData = 0, monitored = 0;
        for (const coreMsg& m : out) {
            std::string p;
            if (m.outputTo == EEXPX_TO_EXCITER && m.msgId == CORE_TIMING_MSG_ID) {
                p = timingMessage(m, n);
                ++timing;
            } else if (m.outputTo == EEXPX_TO_EXCITER && (m.msgId == EEX_DATA_CMD_FM_ID || m.msgId == EEX_DATA_CMD_AM_ID)) {
                p = dataMessage(m);
                // Messages with analog audio alone are left out of this count, since several of
                // them may come in one strobe.
                blockData += carriesChannels(m) ? 1 : 0;
            } else if (m.outputTo == EEXPX_TO_IMPORTER_DATA && m.msgId == EEXPX_SMX_MSG_CHAN_DATA_IND_ID) {
                p = importerIndication(m);
            } else if (m.outputTo == EEXPX_TO_MONITOR_AUDIO && m.msgId == EEXPX_MPS_MSG_AUDIO_DIG_PCM_ID) {
                p = monitorAudio(m, n);
                ++monitored;
            } else {
                p = "unexpected message id " + std::to_string(m.msgId) + " to " + std::to_string(m.outputTo);
            }
            if (!p.empty()) return p;
        }
        if (monitored != 1) return "not one monitor audio message for the digital audio";
        if (timing > 1) return "two timing messages in one strobe";
        if (blockData > 1) return "two data messages with channels in one strobe";
        // The odd strobe completes a block of two. A timing message in an even strobe is not
        // refused here, but it would put blocks_ off the strobes / 2 that expectComplete demands.
        if (n % 2 == 1 && timing != 1) return "no timing message for the block";
        return {};
    }

    // A status command is answered by exactly one message. Its id picks the row below that gives
    // the body's size and the byte offset of the result word, which must be 1.
    std::string statusOutput(const std::vector<coreMsg>& out, uint32_t msgId) const {
        struct reply {
            uint32_t id;
            size_t size;
            size_t resultAt;
        };
        // The result is the first word in three of the replies and the last one in the MPS status,
        // at byte 1296 of 1300.
        const reply replies[] = {{EEXPX_CORE_MSG_EMB_EXP_STATE_ID, 856, 0},
                                 {EEXPX_SIS_MSG_STATUS, 40, 0},
                                 {EEXPX_SMX_MSG_STATUS_ID, SMX_STATUS_SIZE, 0},
                                 {EEXPX_MPS_MSG_STATUS_ID, 1300, 1296}};
        if (out.size() != 1) return "status command answered with " + std::to_string(out.size()) + " messages";
        for (const reply& r : replies) {
            if (r.id != msgId) continue;
            const coreMsg& m = out.front();
            if (m.msgId != msgId || m.outputTo != EEXPX_TO_EXPORTER || m.body.size() != r.size) return "status reply";
            if (wordAt(m.body, r.resultAt) != 1) return "status reply result";
        }
        return {};
    }

    // After the last block: what every run must have carried.
    void expectComplete(uint32_t strobes) const {
        EXPECT_EQ(blocks_, strobes / 2);
        for (size_t s = 0; s < layout_.streams.size(); ++s) {
            EXPECT_GT(mpsPdus_[s], 4u) << "audio transport PDUs of stream " << layout_.streams[s].stream;
            // Frames must outnumber PDUs, so a stream that yields one frame or less per PDU on
            // average fails even though each frame matched.
            EXPECT_GT(framesChecked_[s], mpsPdus_[s]) << "frames joined on stream " << s;
        }
        for (const soakChannel& c : mode_.channels) {
            if (c.aas == 0) continue;
            const importerChannel& i = importer_[c.chan];
            EXPECT_GT(i.carried, 4u) << "importer PDUs on channel " << c.chan;
            // Some answers are still in the core's buffering when the run stops. A longer queue
            // means that answers were taken in but not sent on.
            EXPECT_LE(i.queue.size(), 20u) << "importer answers that never went out on channel " << c.chan;
        }
        EXPECT_GT(psdFrames_, 4u);
        // Four analog messages are due per block. The 8 that may be missing are added on the left,
        // so that nothing is subtracted from an unsigned count: for 6460 blocks at least 25832 of
        // 25840 must have come.
        if (mode_.analog) {
            // All but the few before the output starts and the one left waiting at the end.
            EXPECT_GE(analogCarried_ + 8, 4 * blocks_);
        }
        // Every kind of station information came back whole, more than once.
        EXPECT_GE(delivered_.stationId, 2u);
        // Counts the short name and the universal name together, as parsed raises the same counter
        // for both.
        EXPECT_GE(delivered_.name, 2u);
        EXPECT_GE(delivered_.longName, 2u);
        EXPECT_GE(delivered_.alfn, 2u);
        EXPECT_GE(delivered_.location, 2u);
        EXPECT_GE(delivered_.message, 2u);
        // This is a total, 12 for the six entries, and could be reached by a few entries repeated.
        // The loop below therefore asks for each entry by itself.
        EXPECT_GE(delivered_.services, 2u * servicesExpected.size());
        for (size_t e = 0; e < servicesExpected.size(); ++e) EXPECT_TRUE(servicesSeen_[e]) << "service entry " << e;
        // The slogan is demanded of the modes on the universal-name schedule alone.
        if (!mode_.shortName) {
            EXPECT_GE(delivered_.slogan, 2u);
        }
        for (uint32_t i = 0; i < 12; ++i) EXPECT_GT(paramsSeen_[i], 0u) << "parameter " << i;
        EXPECT_EQ(testTexts_.longName, expectedLongName());
        EXPECT_EQ(testTexts_.stationMsg, soakStation::message);
        const siscpdParseStats_t stats = siscpd_parseStats();
        // Together the two conditions mean that the core's parser took each PDU it was given. They
        // count from the reset at the start of the test.
        EXPECT_EQ(stats.errors, 0u);
        EXPECT_EQ(stats.accepted, stats.parsed);
    }

private:
    struct importerChannel {
        // Answers given but not yet seen in a PDU, the oldest in front.
        std::deque<coreSoak::answer> queue;
        // Set by the first answer found in a PDU. Until then a PDU without the front answer is
        // accepted, as the core is still filling its buffers; afterwards it is an error.
        bool started = false;
        uint32_t carried = 0;
        uint16_t indSeq = 0;
    };
    struct deliveries {
        uint32_t stationId = 0, name = 0, longName = 0, alfn = 0, location = 0, message = 0, services = 0, slogan = 0;
    };

    // Block number within the current ALFN, 0 to 15. With blocks_ at 35 it is 3, and alfn() is
    // startAlfn + 2. Both move only when a timing message has been checked.
    uint32_t block() const { return blocks_ % 16; }
    uint32_t alfn() const { return startAlfn + blocks_ / 16; }
    // Without a short name the station's long name is expected to be the slogan, cut to
    // SIS_LONG_NAME_MAX characters.
    std::string expectedLongName() const {
        return mode_.shortName ? soakStation::longName : std::string(soakStation::slogan).substr(0, SIS_LONG_NAME_MAX);
    }
    // Gives null for a channel the mode does not use; callers turn that into an error before they
    // read from it.
    const soakChannel* channel(int32_t chan) const {
        for (const soakChannel& c : mode_.channels) {
            if (c.chan == chan) return &c;
        }
        return nullptr;
    }

    // The body repeats four words of the audio message, so its byte 12 is that message's word 7.
    // In strobe 1 the number found there must be 0, that of the strobe before.
    std::string timingMessage(const coreMsg& m, uint32_t n) {
        if (m.body.size() != CORE_TIMING_MSG_BODY) return "timing message of " + std::to_string(m.body.size()) + " bytes";
        if (m.seq != timingSeq_++) return "timing sequence broken at " + std::to_string(m.seq);
        // Words 4 to 7 of the audio message before this call: word 7 is its number.
        if (wordAt(m.body, 12) != n - 1) return "timing message words of another audio message";
        ++blocks_;
        return {};
    }

    // Each channel numbers its indications separately. The bytes asked for must be the channel's
    // whole importer budget, and the time given must be the block the receiver has counted to.
    std::string importerIndication(const coreMsg& m) {
        const SMX_CHAN_IND_t ind = smxChanInd_load(m.body.data());
        const soakChannel* c = channel(ind.chanId);
        if (!c || c->aas == 0) return "indication to the importer for channel " + std::to_string(ind.chanId);
        importerChannel& i = importer_[ind.chanId];
        if (m.seq != i.indSeq++) return "importer indication sequence broken";
        if (ind.size != c->aas) return "importer asked for " + std::to_string(ind.size) + " bytes";
        if (static_cast<uint32_t>(ind.alfn) != alfn() || static_cast<uint32_t>(ind.blockCount) != block())
            return "importer indication for another block";
        return {};
    }

    // The channel lengths are 32-bit words from byte 20 of the header. The size test comes first
    // in the condition, so a short body is never read past its end.
    static bool carriesChannels(const coreMsg& m) {
        for (uint32_t c = 0; c < SMX_NUM_CHANNELS; ++c)
            if (m.body.size() >= EEX_DATA_CMD_HDR_SIZE && wordAt(m.body, 20 + 4 * c) != 0) return true;
        return false;
    }

    // The body is the header, the analog audio, then the channels in rising order. Word 0 is the
    // service mode, word 4 the analog length and the words from byte 20 the channel lengths; at
    // walks through these parts. Messages with and without channels share one sequence, so each
    // must pass here.
    std::string dataMessage(const coreMsg& m) {
        if (m.msgId != (am_ ? EEX_DATA_CMD_AM_ID : EEX_DATA_CMD_FM_ID)) return "data message of the other band";
        if (m.seq != dataSeq_++) return "data message sequence broken at " + std::to_string(m.seq);
        const std::vector<uint8_t>& b = m.body;
        if (b.size() < EEX_DATA_CMD_HDR_SIZE) return "short data message";
        if (static_cast<int32_t>(wordAt(b, 0)) != mode_.srvMode) return "data message of service mode " + std::to_string(wordAt(b, 0));
        const uint32_t analog = wordAt(b, 16);
        size_t at = EEX_DATA_CMD_HDR_SIZE + analog;
        if (at > b.size()) return "analog audio past the body";
        if (analog != 0) {
            const std::string p = analogAudio(b.data() + EEX_DATA_CMD_HDR_SIZE, analog);
            if (!p.empty()) return p;
        }
        for (uint32_t c = 0; c < SMX_NUM_CHANNELS; ++c) {
            const uint32_t length = wordAt(b, 20 + 4 * c);
            if (length == 0) continue;
            const bool pids = c == SMX_PIDS;
            // Channels from 4 up, other than PIDS, have no entry in pduBytes. Their expected
            // length is 0, so any bytes on them are refused by the next line.
            const uint32_t expected = pids ? SMX_PIDS_BYTES : c < 4 ? static_cast<uint32_t>(layout_.pduBytes[c]) : 0;
            if (length != expected) return "channel " + std::to_string(c) + " of " + std::to_string(length) + " bytes";
            if (at + length > b.size()) return "channel past the body";
            const std::vector<uint8_t> pdu(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + length));
            const std::string p = pids ? pidsPdu(pdu) : channelPdu(static_cast<int32_t>(c), pdu);
            if (!p.empty()) return "channel " + std::to_string(c) + ": " + p;
            at += length;
        }
        // Bytes left over belong to no length in the header, so a wrong length shows even when
        // each part by itself passed.
        if (at != b.size()) return "data message longer than its parts";
        return {};
    }

    // The first sample gives the message's number, and from it the whole message is computed again
    // and compared sample by sample.
    std::string analogAudio(const uint8_t* audio, uint32_t bytes) {
        if (!mode_.analog || bytes != 2 * SOAK_ANALOG_SAMPLES) return "analog audio of " + std::to_string(bytes) + " bytes";
        int16_t first;
        memcpy(&first, audio, 2);
        const auto seq = static_cast<uint32_t>(first);
        // After number 0x7FFF comes 0. The first message may have any number, as some can be
        // dropped before the output starts.
        if (analogCarried_ && seq != ((lastAnalog_ + 1) & soakAnalogSeqMask)) return "analog audio lost or out of order";
        for (uint32_t i = 0; i < SOAK_ANALOG_SAMPLES; ++i) {
            int16_t s;
            memcpy(&s, audio + 2 * i, 2);
            if (s != soakAnalogSample(seq, i)) return "analog sample " + std::to_string(i) + " changed";
        }
        lastAnalog_ = seq;
        ++analogCarried_;
        return {};
    }

    // A channel PDU: the MPS's transport PDU, then the importer's stream, fill, the
    // importer's RLS bytes, each as the control word says.
    std::string channelPdu(int32_t chan, const std::vector<uint8_t>& pdu) {
        // Splits the control word's bits from the data bytes. The offsets below count in the data
        // alone, while the control word check at the end needs the size of the PDU as sent.
        const pciFound found = pciDeinsert(pdu);
        const std::vector<uint8_t>& data = found.data;
        size_t at = 0, end = data.size();
        bool streams = false, rls = false;
        const soakChannel* c = channel(chan);
        if (!c) return "a PDU on a channel the mode does not use";
        for (size_t s = 0; s < layout_.streams.size(); ++s) {
            if (layout_.streams[s].chan != chan) continue;
            transportPdu t;
            // This first parse runs over the whole audio budget only to read the header and the
            // locators, so its result is ignored. The transport PDU may be shorter than the
            // budget, and its true length is known only from these fields.
            parseTransportPdu(data.data(), static_cast<size_t>(c->mps), layout_.streams[s].locatorBits, &t);
            // A locator points at a packet's last byte, so the PDU ends one past the last locator:
            // 499 there means 500 bytes. Without packets it ends with the byte at ancDataLoc. The
            // parse over exactly this length decides whether a PDU is present.
            const size_t used = t.locators.empty() ? t.control.ancDataLoc + 1u : t.locators.back() + 1u;
            const bool present = used <= static_cast<size_t>(c->mps) &&
                                 parseTransportPdu(data.data(), used, layout_.streams[s].locatorBits, &t).empty();
            // Before the first PDU the audio part is still empty, so at stays 0 and the bytes must
            // pass as fill or as an importer answer. Once the stream has begun, a gap is an error.
            if (!present) {
                if (mpsPdus_[s]) return "no audio transport PDU after the stream began";
                break;
            }
            const std::string p = joiners_[s].take(t);
            if (!p.empty()) return "transport: " + p;
            const std::string frames = newFrames(s);
            if (!frames.empty()) return frames;
            // Programme data is gathered from stream 0 alone; bytes of a second stream would break
            // up its frames.
            if (layout_.streams[s].stream == 0) {
                psdStream_.insert(psdStream_.end(), t.psd.begin(), t.psd.end());
                const std::string psd = newPsdFrames();
                if (!psd.empty()) return psd;
            }
            ++mpsPdus_[s];
            at = used;
            streams = true;
        }
        importerChannel& i = importer_[chan];
        // Only the front answer is tried, which is what proves the order: an answer sent early
        // fails to match, and so does one sent twice.
        if (c->aas != 0 && !i.queue.empty()) {
            const coreSoak::answer& a = i.queue.front();
            // The stream bytes must follow the audio directly and the RLS bytes must end the PDU.
            // The length test stands first because the comparisons after it read as far as the
            // answer's size. An answer with neither part matches as well and leaves the queue.
            const bool carried = at + a.stream.size() <= end &&
                                 std::equal(a.stream.begin(), a.stream.end(), data.begin() + static_cast<long>(at)) &&
                                 std::equal(a.rls.begin(), a.rls.end(), data.end() - static_cast<long>(a.rls.size()));
            if (carried) {
                at += a.stream.size();
                end -= a.rls.size();
                streams = streams || !a.stream.empty();
                rls = !a.rls.empty();
                i.started = true;
                ++i.carried;
                i.queue.pop_front();
            } else if (i.started) {
                return "importer answer " + std::to_string(a.number) + " not carried";
            }
        }
        // Both ends have been moved in by what was recognised, so this covers the gap between the
        // streams and the RLS bytes, or the entire PDU when nothing was found.
        for (size_t k = at; k < end; ++k) {
            if (data[k] != fillByte) return "byte " + std::to_string(k) + " is not fill";
        }
        // The control word must fit what was really found: audio alone gives wordStreams, an RLS
        // part alone wordRls, both wordStreamsRls and neither wordFill.
        const uint32_t word = streams ? (rls ? wordStreamsRls : wordStreams) : (rls ? wordRls : wordFill);
        if (found.word != pciWordBits(word, pdu.size())) return "control word of other content";
        return {};
    }

    // Every frame joined back equals, byte for byte, the next frame the encoder returned;
    // frames encoded before the first PDU was sent are skipped. Checked frames are dropped.
    std::string newFrames(size_t s) {
        // encodedFrames lies outside this class and is filled while the encoder double runs. The
        // reference matters: dropping a frame here shortens the record itself and keeps it from
        // growing with the run.
        frameRecord& encoded = encodedFrames[s];
        for (const transportReassembler::frame& f : joiners_[s].frames()) {
            // The skip happens once per stream. If it were repeated, a lost frame later on would
            // be passed over instead of reported. If no encoded frame matches, the record ends up
            // empty and the next line fails.
            if (!started_[s]) {
                while (!encoded.empty() && !encoded.frontEquals(f.bytes)) encoded.popFront();
                started_[s] = true;
            }
            if (encoded.empty() || !encoded.frontEquals(f.bytes)) return "a frame lost or changed";
            encoded.popFront();
            ++framesChecked_[s];
        }
        // The joiner keeps its place in the stream but lets go of the finished frames, which would
        // otherwise be checked again at the next PDU.
        joiners_[s].forgetFrames();
        return {};
    }

    // The PSD frames the stream holds whole: each the station's payload, numbered on from
    // the one before. Only the frame still open is kept.
    std::string newPsdFrames() {
        const auto lastFlag = std::find(psdStream_.rbegin(), psdStream_.rend(), psdFlag);
        // No flag yet means no complete frame; the bytes stay for the next PDU.
        if (lastFlag == psdStream_.rend()) return {};
        // base() of a reverse iterator points one past its element, so going back one gives the
        // flag itself.
        const auto open = lastFlag.base() - 1;
        std::vector<uint16_t> seqs;
        // The range takes in the last flag, because it closes the last complete frame.
        const auto payloads = psdPayloads(std::vector<uint8_t>(psdStream_.begin(), open + 1), &seqs);
        // The flag itself stays as the opening of the next frame. The frames were copied out
        // above, so the erase does not affect them.
        psdStream_.erase(psdStream_.begin(), open);
        for (size_t i = 0; i < payloads.size(); ++i) {
            if (payloads[i] != soakStation::psd) return "PSD frame " + std::to_string(psdFrames_) + " changed";
            // The numbers have 16 bits and go from 65535 to 0, hence the cast before comparing.
            // The first frame sets the start.
            if (psdFrames_ && seqs[i] != static_cast<uint16_t>(lastPsdSeq_ + 1)) return "PSD frame lost";
            lastPsdSeq_ = seqs[i];
            ++psdFrames_;
        }
        return {};
    }

    // Checks one PIDS PDU twice: its bits and messages with the independent decoder, then the same
    // bytes with the core's own parser, so an error shared by the core's encoder and parser still
    // shows.
    std::string pidsPdu(const std::vector<uint8_t>& pdu) {
        const sisTestPdu d = sisTestDecode(pdu.data());
        if (!d.crcOk) return "CRC";
        if (d.type != 0 || d.reserved != 0 || !d.paddingZero || d.timeLocked != 1) return "PDU bits";
        // In AM a PDU's place is counted in pairs of blocks, which gives 8 places per ALFN instead
        // of 16.
        const uint32_t b = am_ ? block() / 2 : block();
        uint32_t a = alfn();
        // Each PDU has 2 ALFN bits. The 16 places in FM cover all 32 bits, the 8 in AM only 16, so
        // AM sends the high half when the ALFN is a multiple of 4 and the low half otherwise. In
        // FM, block 5 at startAlfn takes bits 10 and 11: (606086869 >> 10) & 3 = 1.
        if (am_ && a % 4 == 0) a >>= 16;
        if (d.alfnBits != ((a >> (2 * b)) & 3u)) return "ALFN bits";
        // The schedule has eight entries, so FM runs through it twice in one ALFN and AM once.
        const soakStation::entry& e = (mode_.shortName ? soakStation::shortNameSchedule : soakStation::unvNameSchedule)[b % 8];
        // Turns a schedule payload number into the message number on air. The two differ from 5
        // on: payloads 5 and 6 both travel as message 8, and 7, 8 and 9 as 5, 6 and 7.
        const uint32_t msgIdOf[] = {0, 1, 2, 3, 4, 8, 8, 5, 6, 7};
        std::vector<uint32_t> ids, expected = {msgIdOf[e.first]};
        if (e.n == 2) expected.push_back(msgIdOf[e.second]);
        for (const sisTestMsg& m : d.messages) {
            ids.push_back(m.msgId);
            const std::string p = sisMessage(m);
            if (!p.empty()) return p;
        }
        // Number and order must both agree, so a message missing, added or swapped is caught here.
        if (ids != expected) return "messages other than the schedule's";
        return parsed(pdu, e);
    }

    // One message as the independent decoder reads it.
    std::string sisMessage(const sisTestMsg& m) {
        switch (m.msgId) {
        case SIS_TEST_STATION_ID:
            if (sisTestCountry(m) != soakStation::country || sisTestFccId(m) != soakStation::fccId) return "station id";
            break;
        case SIS_TEST_SHORT_NAME:
            if (sisTestShortName(m) != soakStation::shortName) return "short name";
            break;
        case SIS_TEST_ALFN:
            if (m.field(0, 32) != alfn()) return "ALFN message";
            break;
        case SIS_TEST_PARAMETER:
            // The number comes from the PDU and has 6 bits, so up to 63; the range test must stand
            // before it is used as an index into the twelve values.
            if (m.field(0, 6) >= 12 || m.field(6, 16) != params_[m.field(0, 6)]) return "parameter " + std::to_string(m.field(0, 6));
            ++paramsSeen_[m.field(0, 6)];
            break;
        default: break;
        }
        // Longer texts are spread over several messages and are put together here. A text still
        // empty has not come in yet and is not compared; once there, it is compared after each
        // further message.
        testTexts_.take(m);
        if (!testTexts_.longName.empty() && testTexts_.longName != expectedLongName()) return "long name " + testTexts_.longName;
        if (!testTexts_.stationMsg.empty() && (testTexts_.stationMsg != soakStation::message || !testTexts_.stationMsgChecksumOk))
            return "station message " + testTexts_.stationMsg;
        if (!testTexts_.unvName.empty() && testTexts_.unvName != soakStation::unvName) return "universal name";
        if (!testTexts_.slogan.empty() && testTexts_.slogan != soakStation::slogan) return "slogan";
        return {};
    }

    // The PDU through the core's own parser: what it delivers is the configured station.
    std::string parsed(const std::vector<uint8_t>& pdu, const soakStation::entry& e) {
        siscpdRecord_t r;
        if (siscpd_parse(pdu.data(), &r) != 1) return "refused by the parser";
        // Checks the count first, so plid[1] is read only when the schedule has a second payload.
        if (r.payloads.noOfPlids != e.n || r.payloads.plid[0] != e.first || (e.n == 2 && r.payloads.plid[1] != e.second))
            return "parser's payload list";
        for (int32_t k = 0; k < r.payloads.noOfPlids; ++k) {
            switch (r.payloads.plid[k]) {
            case SIS_PL_STATION_ID:
                if (memcmp(r.countryCode, soakStation::country, 2) != 0 || r.fccId != soakStation::fccId) return "parsed station id";
                ++delivered_.stationId;
                break;
            case SIS_PL_SHORT_NAME:
                if (strcmp(r.stnNameShort.name, soakStation::shortName) != 0) return "parsed short name";
                ++delivered_.name;
                break;
            case SIS_PL_TIME:
                if (r.alfn != alfn()) return "parsed ALFN";
                ++delivered_.alfn;
                break;
            case SIS_PL_SERVICE:
                // Type 0 means that this PDU tells nothing of the main programme, which is normal
                // since the services take turns.
                if (r.serviceInfo.mpsProgramType != 0 && (r.serviceInfo.mpsProgramType != soakStation::progType ||
                                                          r.serviceInfo.mpsAudioProcessing != soakStation::processing))
                    return "parsed main programme";
                break;
            default: break;
            }
        }
        // From here on the fields are checked by content and not by payload: a text of several
        // parts counts as delivered in the PDU where its field is filled.
        const std::string entries = parsedServices(r.serviceInfo);
        if (!entries.empty()) return entries;
        if (r.stnNameLong[0]) {
            if (r.stnNameLong != expectedLongName()) return std::string("parsed long name ") + r.stnNameLong;
            ++delivered_.longName;
        }
        if (r.unvStnNameShort.name[0]) {
            if (strcmp(r.unvStnNameShort.name, soakStation::unvName) != 0) return "parsed universal name";
            ++delivered_.name;
        }
        if (r.slogan.name[0]) {
            if (strcmp(r.slogan.name, soakStation::slogan) != 0) return "parsed slogan";
            ++delivered_.slogan;
        }
        if (r.stationMsg.msg[0]) {
            if (strcmp(r.stationMsg.msg, soakStation::message) != 0 || r.stationMsg.priority != soakStation::messagePriority ||
                r.stationMsg.encode != SIS_ENCODE_8BIT)
                return "parsed station message";
            ++delivered_.message;
        }
        // A hemisphere that is not zero marks a record with a location. Degrees and minutes are
        // joined before comparing, so that 40 degrees 59.9999 minutes and 41 degrees count as
        // close. The tolerance is 1/8192 degree, but the altitude must be exact.
        if (r.location.lonHemisphere) {
            const gpsLocation_t& l = r.location;
            const gpsLocation_t& s = soakStation::location;
            if (l.latHemisphere != s.latHemisphere || l.lonHemisphere != s.lonHemisphere ||
                std::abs(l.latDegrees + l.latMinutes / 60.0 - (s.latDegrees + s.latMinutes / 60.0)) > 1.0 / 8192 ||
                std::abs(l.lonDegrees + l.lonMinutes / 60.0 - (s.lonDegrees + s.lonMinutes / 60.0)) > 1.0 / 8192 ||
                l.altitude != 496.0f)
                return "parsed location";
            ++delivered_.location;
        }
        // The leap ALFN comes in two halves, parameters 1 and 2, so it is compared only when the
        // second is marked. Parameter 3 is the time zone.
        const sisParams_t& p = r.sisParams;
        if ((p.enable[2] && p.leapAlfn != leapAlfnExpected()) || (p.enable[3] && p.timeZone != soakStation::timeZone))
            return "parsed parameters";
        return {};
    }

    // Brings the parser's three kinds of service into the form of servicesExpected, with the main
    // programme as audio number 0. Each entry must be found there in all its fields; order and
    // repeats do not matter, as the entries come round again during the run.
    std::string parsedServices(const serviceInfo_t& s) {
        std::vector<serviceEntry> entries;
        if (s.mpsProgramType) entries.push_back({0, 0, 0, static_cast<uint32_t>(s.mpsProgramType), static_cast<uint32_t>(s.mpsAudioProcessing)});
        for (int32_t i = 0; i < s.numAudio; ++i) {
            const sisAudioService_t& a = s.audio[i];
            entries.push_back({0, a.caLevel, static_cast<uint32_t>(a.progNum), static_cast<uint32_t>(a.progType),
                               static_cast<uint32_t>(a.processingInfo)});
        }
        for (int32_t i = 0; i < s.numData; ++i) {
            const sisDataService_t& d = s.data[i];
            entries.push_back({1, d.caLevel, static_cast<uint32_t>(d.dataType), static_cast<uint32_t>(d.mimeType), 0});
        }
        for (const serviceEntry& e : entries) {
            if (std::find(servicesExpected.begin(), servicesExpected.end(), e) == servicesExpected.end())
                return "a service entry not configured";
            // The position in servicesExpected serves as the index, so servicesSeen_ must have
            // that list's size.
            servicesSeen_[static_cast<size_t>(std::find(servicesExpected.begin(), servicesExpected.end(), e) -
                                              servicesExpected.begin())] = true;
            ++delivered_.services;
        }
        return {};
    }

    const soakMode& mode_;
    const modeLayout& layout_;
    const bool am_;
    const std::vector<uint32_t> params_;
    // Blocks begun, counted by the timing messages. The expected ALFN, block number and schedule
    // place all follow from it.
    uint32_t blocks_ = 0;
    // These counters have the width of the messages' own sequence field, so they wrap together in
    // runs beyond 65536 messages.
    uint16_t timingSeq_ = 0;
    uint16_t dataSeq_ = 0;
    std::vector<transportReassembler> joiners_;
    // Two places, so a layout may have at most two streams.
    size_t framesChecked_[2] = {};
    uint32_t mpsPdus_[2] = {};
    bool started_[2] = {};
    importerChannel importer_[SMX_NUM_CHANNELS];
    std::vector<uint8_t> psdStream_;  // from the flag of the frame still open
    uint32_t psdFrames_ = 0;
    uint16_t lastPsdSeq_ = 0;
    // Has a meaning only once analogCarried_ is above 0.
    uint32_t lastAnalog_ = 0;
    uint32_t analogCarried_ = 0;
    sisTestTexts testTexts_;
    deliveries delivered_;
    // Written with round brackets to give the number of elements; in braces the size would be
    // taken as a single element.
    std::vector<bool> servicesSeen_ = std::vector<bool>(servicesExpected.size());
    uint32_t paramsSeen_[12] = {};
};

// The parameter is an index and not a mode, because it picks from both soakModes and layouts,
// which must be in the same order.
class coreSoakTest : public testing::TestWithParam<size_t> {};

// Each strobe's answers are queued, its messages checked, and now and then a status command
// follows. The locals are destroyed in reverse order, so the encoder double outlasts the core that
// uses it.
TEST_P(coreSoakTest, tenSimulatedMinutes) {
    const soakMode& mode = soakModes[GetParam()];
    // The parser's state is not part of the objects built here, so what the mode before left in it
    // must go before the first PDU.
    siscpd_parseReset();
    const recordingEncoder encoder;
    coreSoak soak(mode);
    ASSERT_EQ(soak.start(), "");
    soakReceiver receiver(mode, layouts[GetParam()]);

    const uint32_t strobes = 2 * soakBlocks();
    // The pools settle once the importer's buffering is full and every status command has
    // been answered once.
    const uint32_t warmUp = std::max(strobes / 4, (coreSoak::STATUS_COMMANDS + 1) * statusEvery);
    // Filled once, at the end of the warm-up. QM_SOAK_BLOCKS must therefore give at least warmUp
    // strobes, or the comparison after the loop has nothing to compare with. In the ten-minute run
    // a quarter of the strobes is 3230.
    std::vector<uint32_t> settled;
    uint64_t allocationsAtWarmUp = 0;
    for (uint32_t n = 0; n < strobes; ++n) {
        ASSERT_EQ(soak.strobe(), 1) << "strobe " << n;
        ASSERT_TRUE(soak.wellFormed()) << "strobe " << n;
        receiver.answered(soak.answered());
        ASSERT_EQ(receiver.strobeOutput(soak.messages(), n), "") << "strobe " << n;
        // Comes after strobeOutput, because soak.messages() then holds the status reply in place
        // of the strobe's output. The commands take turns by k, which rises by one every 128
        // strobes.
        if (n % statusEvery == statusEvery / 2) {
            const uint32_t k = n / statusEvery;
            ASSERT_EQ(soak.status(k), 1) << "status " << k;
            ASSERT_EQ(receiver.statusOutput(soak.messages(), coreSoak::statusId(k)), "") << "status " << k;
        }
        // At this point exactly warmUp strobes are done. The high-water marks are copied, as the
        // pools go on updating their own.
        if (n + 1 == warmUp) {
            settled.assign(soak.poolPeaks(), soak.poolPeaks() + BP_NUM_POOLS);
            allocationsAtWarmUp = soak.heapAllocationsMade();
        }
    }
    EXPECT_EQ(std::vector<uint32_t>(soak.poolPeaks(), soak.poolPeaks() + BP_NUM_POOLS), settled)
        << "the pools' high-water marks after the start, pool by pool";
    EXPECT_EQ(soak.heapGrowth(), 0);
    EXPECT_EQ(soak.heapChangingCalls(), 0u);
    // Only the difference counts: allocations during the start and the warm-up are allowed.
    EXPECT_EQ(soak.heapAllocationsMade() - allocationsAtWarmUp, 0u) << "heap allocations after the warm-up";
    receiver.expectComplete(soak.strobes());
    EXPECT_EQ(soak.close(), 1);
}

// The mode's name becomes part of the test's name, so a failure shows the mode and a single one
// can be picked with a filter. The names must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(everyServiceMode, coreSoakTest, testing::Range<size_t>(0, soakModes.size()),
                         [](const testing::TestParamInfo<size_t>& info) { return std::string(soakModes[info.param].name); });

}  // namespace
