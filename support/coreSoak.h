// The whole core driven as the exporter drives it, for the soak test and the benchmark
// that runs it at length: per service mode an INIT image whose channels the main programme
// service shares with an importer, a station that sends every kind of station
// information, one digital audio message per strobe (in the AM hybrid and all-digital
// configurations with the two analog messages that come with it), and an importer that
// answers every indication in the next call. Header-only so that the benchmark uses it too.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "radioCore/bufferPool.h"
#include "radioCore/coretx.h"
#include "radioCore/eexpx.h"
#include "radioCore/mpstx.h"
#include "radioCore/sistcm.h"
#include "radioCore/smxtx.h"
#include "coreIo.h"
#include "heapUse.h"
#include "importerSide.h"
#include "sisTestRecords.h"

// A channel's bytes for the main programme service and for the importer.
struct soakChannel {
    int32_t chan;
    int32_t mps;
    int32_t aas;
};

struct soakMode {
    const char* name;
    uint32_t cfg;      // primaryCarrierCfg
    int32_t srvMode;   // the number every data message carries
    std::vector<soakChannel> channels;
    bool analog;       // two analog messages come with every digital one
    bool shortName;    // the short name on air; else the universal name and the slogan
};

inline const std::vector<soakMode> soakModes = {
    {"MP1", 1, 1, {{SMX_P1, 18011, 258}}, false, true},
    {"MP2", 1, 2, {{SMX_P1, 18011, 0}, {SMX_P3, 0, 285}}, false, false},
    {"MP3", 1, 3, {{SMX_P1, 18011, 0}, {SMX_P3, 0, 573}}, false, true},
    {"MP11", 1, 11, {{SMX_P1, 18011, 0}, {SMX_P3, 0, 573}, {SMX_P4, 0, 573}}, false, false},
    {"MP5", 2, 5, {{SMX_P1, 500, 73}, {SMX_P2, 13661, 0}, {SMX_P3, 0, 573}}, false, true},
    {"MP6", 3, 6, {{SMX_P1, 1149, 0}, {SMX_P2, 9000, 53}}, false, false},
    {"MA1", 4, 1, {{SMX_P1, 466, 0}, {SMX_P3, 2400, 597}}, true, true},
    {"MA3", 5, 2, {{SMX_P1, 466, 0}, {SMX_P3, 3747, 0}}, true, false},
    {"MA5", 6, 4, {{SMX_P1, 500, 60}}, false, true},
    {"MA9", 7, 8, {{SMX_P1, 500, 60}}, false, false},
};

// What the station sends: the INIT image's texts and the set-up commands' values.
namespace soakStation {
constexpr char country[] = "US";
constexpr uint32_t fccId = 0x1234;
constexpr char shortName[] = "WXYZ";
constexpr char unvName[] = "ZOVARAVU-FM";
constexpr char longName[] = "Zovaravu Radio, the sound of the valley";
constexpr char slogan[] = "All the valley's music, all day long";
constexpr char message[] = "Traffic on the valley road: slow near the bridge";
constexpr uint8_t messagePriority = 1;
constexpr int32_t progType = 7;
constexpr int32_t processing = 3;
constexpr int32_t presentLeapSeconds = 18;
constexpr int32_t pendingLeapSeconds = 19;
constexpr int32_t timeZone = -300;
constexpr int32_t dstSchedule = 2;
constexpr gpsLocation_t location = {33, 45.0f, 'S', {}, 151, 12.5f, 'W', {}, 500.0f, 0};
constexpr sisAudioService_t audio[2] = {{1, 40, 5, 1, {}}, {2, 11, 0, 0, {}}};
constexpr sisDataService_t data[2] = {{310, 0x3E8, 1, {}}, {5, 7, 0, {}}};
constexpr sisEasServiceInfo_t alertService = {311, 0xABC, 0, {}};
constexpr char version1[] = "2.5.1.9";
constexpr uint8_t ext1 = 3;
constexpr char version2[] = "3.1";
constexpr char code[] = "ZV";
constexpr uint8_t ext2 = 6;
// The PSD payload, with bytes the framing must escape.
inline const std::vector<uint8_t> psd = {'Z', 'o', 'v', 'a', 0x7E, 'r', 'a', 0x7D, 'v', 'u', ' ', 'F', 'M'};

struct entry {
    int32_t n, first, second;
};
// Every payload within one AM frame (8 blocks); the short name and the universal name
// exclude each other, so a mode sends one of them.
constexpr entry shortNameSchedule[8] = {{2, 1, 0}, {1, 2, -1}, {2, 3, 9}, {1, 7, -1},
                                        {2, 4, 8}, {1, 2, -1}, {2, 9, 0}, {1, 7, -1}};
constexpr entry unvNameSchedule[8] = {{2, 9, 0}, {1, 5, -1}, {2, 3, 9}, {1, 7, -1},
                                      {2, 4, 8}, {1, 6, -1}, {1, 2, -1}, {2, 8, 8}};
}  // namespace soakStation

// The mode's INIT image: strobes from the digital audio, the channels sized and active,
// and the station. With the universal name the long-name message carries the slogan.
inline coreInitImage soakImage(const soakMode& mode) {
    coreInitImage image;
    image.u32(coreInitImage::CORE_CFG, mode.cfg).byte(coreInitImage::CORE_STROBE_LOCKED, 1);
    image.u32(coreInitImage::SMX_DELAY, 1);
    for (const soakChannel& c : mode.channels) {
        const auto chan = static_cast<uint32_t>(c.chan);
        image.byte(coreInitImage::SMX_ACT + chan, 1);
        image.u32(coreInitImage::SMX_CFG + 8 * chan, static_cast<uint32_t>(c.mps));
        image.u32(coreInitImage::SMX_CFG + 8 * chan + 4, static_cast<uint32_t>(c.aas));
    }
    image.byte(coreInitImage::SIS_COUNTRY, soakStation::country[0]).byte(coreInitImage::SIS_COUNTRY + 1, soakStation::country[1]);
    image.u32(coreInitImage::SIS_FCC, soakStation::fccId);
    image.text(coreInitImage::SIS_SHORT_NAME, 8, soakStation::shortName);
    image.text(coreInitImage::SIS_UNV_NAME, 16, soakStation::unvName);
    image.text(coreInitImage::SIS_LONG, 96, soakStation::longName);
    image.byte(coreInitImage::SIS_SLOGAN_BOTH, mode.shortName ? 0 : 1);
    image.text(coreInitImage::SIS_SLOGAN, 100, soakStation::slogan);
    image.byte(coreInitImage::SIS_MSG_PRIORITY, soakStation::messagePriority);
    image.text(coreInitImage::SIS_MSG, 196, soakStation::message);
    const soakStation::entry* schedule = mode.shortName ? soakStation::shortNameSchedule : soakStation::unvNameSchedule;
    for (uint32_t block = 0; block < SIS_MAX_BLOCKS; ++block) {
        const soakStation::entry& e = schedule[block % 8];
        setSisEntry(image, block, e.n, e.first, e.second);
    }
    image.u32(coreInitImage::MPS_PROG_TYPE, soakStation::progType).u32(coreInitImage::MPS_PROC_INFO, soakStation::processing);
    image.u32(coreInitImage::MPS_DECODE, 1);  // the monitor decoder runs on every block
    return image;
}

// The bytes of the importer's answer `number` on a channel, and of its RLS part.
constexpr uint32_t SOAK_RLS_BYTES = 8;
inline uint8_t soakImporterByte(int32_t chan, uint32_t number, uint32_t i) {
    return static_cast<uint8_t>(number * 13 + i * 7 + static_cast<uint32_t>(chan) * 29 + 1);
}
inline uint8_t soakRlsByte(int32_t chan, uint32_t number, uint32_t i) {
    return static_cast<uint8_t>(0x80 + number * 3 + i + static_cast<uint32_t>(chan));
}

// Sample i of analog message seq: the message's number and the sample's place, so that
// the audio the data messages carry tells which message it came from.
inline int16_t soakAnalogSample(uint32_t seq, uint32_t i) { return static_cast<int16_t>((seq + i) & 0x7FFF); }
constexpr uint32_t SOAK_ANALOG_SAMPLES = 1024;

class coreSoak {
public:
    struct answer {
        int32_t chan;
        uint32_t number;  // of the channel's answers, from 0
        std::vector<uint8_t> stream;
        std::vector<uint8_t> rls;
    };

    explicit coreSoak(const soakMode& mode) : mode_(mode), digital_(MPS_AUDIO_HDR_SIZE + 4 * MPS_DIGITAL_SAMPLES) {
        const uint32_t header[8] = {MPS_DIGITAL_SAMPLES, 0, 0, 0, 0x11, 0x22, 0x33, 0};
        memcpy(digital_.data(), header, sizeof header);
        for (size_t i = MPS_AUDIO_HDR_SIZE; i < digital_.size(); ++i) digital_[i] = static_cast<uint8_t>(i * 7);
    }
    ~coreSoak() {
        if (open_) close();
    }
    coreSoak(const coreSoak&) = delete;
    coreSoak& operator=(const coreSoak&) = delete;

    // INIT, the station's set-up commands and the PSD: empty, or what went wrong. The
    // image is the mode's unless given.
    std::string start() { return start(soakImage(mode_)); }
    std::string start(const coreInitImage& image) {
        coreIoBuilder init(0);
        init.add(EEXPX_TO_EXPORTER, EEXPX_CORE_MSG_INIT, image.bytes);
        if (call(init) != 1 || out_.io()->handle != 1) return "INIT refused";
        open_ = true;
        timeInfo_t time{};
        time.pendingLeapSeconds = soakStation::pendingLeapSeconds;
        time.presentLeapSeconds = soakStation::presentLeapSeconds;
        time.timeZone = soakStation::timeZone;
        time.dstObserved = 1;
        time.dstSchedule = soakStation::dstSchedule;
        time.lock = 1;
        time.location = soakStation::location;
        serviceInfo_t services{};
        services.numAudio = 2;
        memcpy(services.audio, soakStation::audio, sizeof soakStation::audio);
        services.numData = 2;
        memcpy(services.data, soakStation::data, sizeof soakStation::data);
        idInfo_t id{};
        memcpy(id.version1, soakStation::version1, sizeof soakStation::version1);
        id.ext1 = soakStation::ext1;
        id.valid1 = 1;
        memcpy(id.version2, soakStation::version2, sizeof soakStation::version2);
        memcpy(id.code, soakStation::code, 2);
        id.ext2 = soakStation::ext2;
        id.valid2 = 1;
        const struct {
            uint32_t msgId;
            std::vector<uint8_t> body;
        } commands[] = {
            {EEXPX_SIS_MSG_SET_TIME_INFO, bytesOf(time)},
            {EEXPX_SIS_MSG_SET_STATION_ALL_SERVICE_INFO, bytesOf(services)},
            {EEXPX_SIS_MSG_SET_EAS_SERVICE_INFO, bytesOf(soakStation::alertService)},
            {EEXPX_SIS_MSG_SET_ID_INFO, bytesOf(id)},
        };
        for (const auto& c : commands) {
            coreIoBuilder in;
            in.add(EEXPX_TO_EXPORTER, c.msgId, c.body);
            if (call(in) != 1 || !repliedOne(c.msgId, 0)) return "command " + std::to_string(c.msgId) + " refused";
        }
        std::vector<uint8_t> psdBody(4 + soakStation::psd.size());
        const auto psdLength = static_cast<uint32_t>(soakStation::psd.size());
        memcpy(psdBody.data(), &psdLength, 4);
        memcpy(psdBody.data() + 4, soakStation::psd.data(), soakStation::psd.size());
        coreIoBuilder psd;
        psd.add(EEXPX_TO_EXCITER, EEXPX_MPS_MSG_ID3_PSD_ID, psdBody);
        if (call(psd) != 1 || !messages_.empty()) return "PSD refused";
        heapChangingCalls_ = 0;
        heapGrowth_ = 0;
        heapAllocationsMade_ = 0;
        coreSeconds_ = 0;
        memset(poolPeaks_, 0, sizeof poolPeaks_);
        return {};
    }

    // One strobe: digital audio message n (counting strobes from 0, its word 7 is n), the
    // analog messages, and the importer's answers to the indications of the strobe before,
    // each in a call of its own as the core thread passes them. The first result other than
    // 1, else 1; the output of all the calls in messages().
    int strobe() {
        std::vector<coreMsg> output;
        int result = 1;
        auto pass = [&](uint32_t outputTo, uint32_t msgId, const std::vector<uint8_t>& body, uint16_t seq) {
            coreIoBuilder in;
            in.add(outputTo, msgId, body, seq);
            const int r = call(in);
            if (result == 1) result = r;
            output.insert(output.end(), messages_.begin(), messages_.end());
        };
        const uint32_t n = strobes_++;
        memcpy(digital_.data() + MPS_AUDIO_WORDS + 12, &n, 4);
        pass(EEXPX_TO_EXCITER, EEXPX_MPS_MSG_AUDIO_DIG_PCM_ID, digital_, static_cast<uint16_t>(n));
        if (mode_.analog) {
            for (int k = 0; k < 2; ++k) {
                const uint32_t seq = analogSeq_++;
                pass(EEXPX_TO_EXCITER, EEXPX_MPS_MSG_AUDIO_ANLG_PCM_ID, analogBody(seq), static_cast<uint16_t>(seq));
            }
        }
        answered_.clear();
        const std::vector<importerIndication> due = std::move(pending_);
        pending_.clear();
        for (const importerIndication& i : due) {
            answer a{i.ind.chanId, answers_[i.ind.chanId]++, {}, {}};
            const uint32_t rls = static_cast<uint32_t>(i.ind.size) > SOAK_RLS_BYTES ? SOAK_RLS_BYTES : 0;
            a.stream.resize(static_cast<uint32_t>(i.ind.size) - rls);
            for (uint32_t b = 0; b < a.stream.size(); ++b) a.stream[b] = soakImporterByte(a.chan, a.number, b);
            a.rls.resize(rls);
            for (uint32_t b = 0; b < rls; ++b) a.rls[b] = soakRlsByte(a.chan, a.number, b);
            pass(EEXPX_TO_IMPORTER_DATA, EEXPX_SMX_MSG_CHAN_DATA_RSP_ID, smxRspBody(i.ind, {{1, a.stream}}, a.rls), i.seq);
            answered_.push_back(std::move(a));
        }
        messages_ = std::move(output);
        wellFormed_ = importerIndicationsOf(messages_, &pending_) && wellFormed_;
        return result;
    }

    // The samples of the digital audio messages from the next strobe on: 2048 words, the
    // left sample in bits 16-31 as the card packs them.
    void digitalSamples(const uint8_t* words) {
        memcpy(digital_.data() + MPS_AUDIO_HDR_SIZE, words, 4 * MPS_DIGITAL_SAMPLES);
    }

    // A call with status command k of the rotation: the core's state, the station
    // information's, the multiplexer's and the main programme service's status.
    static constexpr uint32_t STATUS_COMMANDS = 4;
    static uint32_t statusId(uint32_t k) {
        const uint32_t ids[STATUS_COMMANDS] = {EEXPX_CORE_MSG_EMB_EXP_STATE_ID, EEXPX_SIS_MSG_STATUS,
                                               EEXPX_SMX_MSG_STATUS_ID, EEXPX_MPS_MSG_STATUS_ID};
        return ids[k % STATUS_COMMANDS];
    }
    int status(uint32_t k) {
        coreIoBuilder in;
        in.add(EEXPX_TO_EXPORTER, statusId(k), std::vector<uint8_t>(4, 0), static_cast<uint16_t>(k));
        return call(in);
    }

    int close() {
        coreIoBuilder in(1);
        in.add(EEXPX_TO_EXPORTER, EEXPX_CORE_MSG_CLOSE);
        open_ = false;
        return call(in);
    }

    const std::vector<coreMsg>& messages() const { return messages_; }
    // Every output so far could be read, its indications to the importer included.
    bool wellFormed() const { return wellFormed_; }
    const std::vector<answer>& answered() const { return answered_; }
    uint32_t strobes() const { return strobes_; }
    // Calls since start() after which the heap held more or less than before, and the net
    // change (heapMark::held); the allocations they made.
    uint32_t heapChangingCalls() const { return heapChangingCalls_; }
    int64_t heapGrowth() const { return heapGrowth_; }
    uint64_t heapAllocationsMade() const { return heapAllocationsMade_; }
    // The highest high-water mark of each pool seen after a call since start(). The core
    // resets the marks itself every 10000 calls, so they are sampled after every call.
    const uint32_t* poolPeaks() const { return poolPeaks_; }
    // Seconds spent in eexpx_process since start().
    double coreSeconds() const { return coreSeconds_; }

private:
    int call(coreIoBuilder& in) {
        EEXPX_IO_t* io = in.io();
        const heapMark before = heapNow();
        const auto started = std::chrono::steady_clock::now();
        const int result = eexpx_process(io, out_.io());
        coreSeconds_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const heapMark after = heapNow();
        heapGrowth_ += after.held - before.held;
        heapChangingCalls_ += after.held != before.held ? 1 : 0;
        heapAllocationsMade_ += after.allocations - before.allocations;
        bpStat_t pools{};
        bp_stat(&pools);
        for (uint32_t pool = 0; pool < BP_NUM_POOLS; ++pool) {
            if (pools.hwm[pool] > poolPeaks_[pool]) poolPeaks_[pool] = pools.hwm[pool];
        }
        wellFormed_ = readCoreMessages(out_.io(), &messages_) && wellFormed_;
        return result;
    }

    // A reply of the command's id whose result word (at byte `at`) is 1.
    bool repliedOne(uint32_t msgId, size_t at) const {
        for (const coreMsg& m : messages_) {
            if (m.msgId == msgId) return wordAt(m.body, at) == 1;
        }
        return false;
    }

    static std::vector<uint8_t> analogBody(uint32_t seq) {
        std::vector<uint8_t> body(MPS_AUDIO_HDR_SIZE + 2 * SOAK_ANALOG_SAMPLES, 0);
        const uint32_t header[4] = {SOAK_ANALOG_SAMPLES, 0, 0, 1};  // mono
        memcpy(body.data(), header, sizeof header);
        for (uint32_t i = 0; i < SOAK_ANALOG_SAMPLES; ++i) {
            const int16_t sample = soakAnalogSample(seq, i);
            memcpy(body.data() + MPS_AUDIO_HDR_SIZE + 2 * i, &sample, 2);
        }
        return body;
    }

    const soakMode& mode_;
    coreOutputArea out_;
    std::vector<coreMsg> messages_;
    std::vector<uint8_t> digital_;
    std::vector<importerIndication> pending_;
    std::vector<answer> answered_;
    uint32_t answers_[SMX_NUM_CHANNELS] = {};
    uint32_t strobes_ = 0;
    uint32_t analogSeq_ = 0;
    bool open_ = false;
    bool wellFormed_ = true;
    uint32_t heapChangingCalls_ = 0;
    int64_t heapGrowth_ = 0;
    uint64_t heapAllocationsMade_ = 0;
    double coreSeconds_ = 0;
    uint32_t poolPeaks_[BP_NUM_POOLS] = {};
};
