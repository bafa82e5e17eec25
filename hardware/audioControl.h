// The audio control: the one object of the exporter that moves audio between the card's
// four audio DMA engines, the core and the RTP streams. It owns a fixed pool of DMA
// blocks in six lists, keeps the capture engines supplied and the playback engines fed,
// cuts the captured streams into PCM messages for the core aligned on the card's 24-bit
// counters, plays the analog input back (with the diversity delay) and replaces the
// digital playback by silence, a tone, a pulse or the received RTP stream on request.
// Its per-pass service applies the audio settings, publishes the levels and the audio
// status, and watches the diversity delay, the blend, the block pool and the captures'
// flow: a capture that delivers nothing is reported and the captures restarted. Main
// thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "config/exporterPorts.h"
#include "hardware/audioBlockList.h"
#include "hardware/audioStatusRecord.h"
#include "hardware/pcmMessage.h"
#include "hardware/subsystemHandles.h"
#include "rtp/rtpSink.h"
#include "rtp/rtpSource.h"
#include "services/faultEpisode.h"
#include "services/timeStamp.h"
#include "services/trace.h"

class ErrTrcLog;
class audioFaultReporter;
class coreInputPort;
class exporterPciInterface;
class sharedStatusMem;
class videvi_config;

class audioControl {
public:
    static constexpr int poolBlocks = 4000;
    static constexpr int digitalSamples = 2048;  // per digital PCM message
    static constexpr int analogSamples = 1024;   // per analog PCM message
    static constexpr uint16_t rtpPort = exporterPorts::rtpReceive;
    static constexpr uint32_t noHeaderSeen = 9999;
    static constexpr int32_t rtpCommitSamples = 512;  // the feed commits beyond this many
    // The transmitter's destination until the first service pass applies the configured
    // one: a private address, so nothing leaves the unit before then.
    static constexpr const char* firstRtpDestination = "10.254.254.254";

    enum list : int {
        freeBlocks,
        analogCaptureBlocks,
        analogDiversityBlocks,
        digitalCaptureBlocks,
        analogPlaybackBlocks,
        digitalPlaybackBlocks,
        listCount,
    };
    enum audioEngine : int { analogCaptureEngine = 0, analogPlaybackEngine = 1, digitalCaptureEngine = 2, digitalPlaybackEngine = 3 };
    // Values of the monitor source item.
    enum monitor : int {
        monitorOff = 0,
        monitorDigital = 1,
        monitorLiveAnalog = 2,
        monitorDelayedAnalog = 3,
        monitorTone = 4,
        monitorPulse = 5,
        monitorRtp = 6,
    };

    audioControl();
    // The RTP streams are stopped (if the program has not done so) before they go; the
    // blocks and their DMA buffers are left to the process's end.
    ~audioControl();
    audioControl(const audioControl&) = delete;
    audioControl& operator=(const audioControl&) = delete;

    // Once, from main, after the card, the configuration, the core library and the shared
    // memory exist: the pool, the capture engines primed with captures off, the
    // diversity registers, the message records, and both RTP streams started. 0, or -1
    // when a stream could not start (the stream has said why).
    int audioCtlInit(const subsystemHandles& handles, audioFaultReporter* faults, traceLevel* level);
    // One pass of the main loop: settings applied on change, routing at most every
    // 10 ms, levels every 100 ms, status, fault 22 and blend every 500 ms. 0; nothing
    // before audioCtlInit.
    int service();
    // The console's block counts and the RTP transmitter's status; returns the length.
    int audioCtlStatus(char* buffer, int size);
    // Stops and joins the RTP receive and transmit threads; the program calls it in its
    // shutdown, before the object is destroyed.
    void stopStreams();
    // The captures started again, as the program's start starts them, over the card's
    // renewed DMA engines (a DMA master reset with fresh engine records): every block back
    // in the free list, the streams at their start, and the captures switched on by the
    // next pass. For the console's DMA reset and for captures found standing still;
    // nothing before audioCtlInit.
    void restartCaptures();

    // Block engine.
    int allocAudioBlocks(int count);
    // Offers the source list's blocks to the engine and collects its finished ones into
    // the destination list, making what the card wrote visible when synchronising.
    // Returns the number of blocks collected.
    int cycleDmaEngine(int engine, list source, list destination, bool synchronise);
    void audioRouting();
    void reclaimAllBlocks();

    // Observation, for the console and the tests.
    int listSize(list which) const { return lists_[which].size(); }
    // Every block of the pool that is not lost: those of the six lists, those the four
    // engines hold and those the two streams are reading.
    int totalBlocks() const;
    int blocksInEngines() const;
    uint32_t lastDigitalHeaderIndex() const { return digital_.headerIndex; }
    const pcmMessage& digitalMessage() const { return digitalMsg_; }
    const pcmMessage& analogMessage() const { return analogMsg_; }
    uint32_t analogDelaySamples() const { return analog_.delay; }
    bool amMode() const { return amMode_; }
    audioStreamingSpace::CRtpSink& rtpSink() { return *rtpSink_; }
    audioStreamingSpace::CRtpSource& rtpSource() { return *rtpSource_; }

private:
    struct digitalStream {
        audioBlock* block = nullptr;
        uint32_t index = 0;           // next pair of the block
        uint32_t inputPosition = 0;   // of the next input sample
        uint32_t outputPosition = 0;  // of the next message slot
        uint32_t outputOffset = 0;
        uint32_t slot = 0;
        bool full = false;
        uint32_t headerIndex = noHeaderSeen;  // where the current block's header was seen
        uint16_t sequence = 0;
    };
    struct analogStream {
        audioBlock* block = nullptr;
        uint32_t index = 0;
        uint32_t inputPosition = 0;
        uint32_t outputPosition = 0;
        uint32_t delay = 0;  // diversity delay in samples
        uint32_t slot = 0;
        bool full = false;
        uint16_t sequence = 0;
    };
    // Where the RTP feed writes a channel's samples in the transmitter's ring.
    struct rtpWriteArea {
        int16_t* samples = nullptr;
        int32_t length = 0;
        int32_t written = 0;
    };

    // Routing (audioRouting.cpp).
    void digitalStreamStep();
    void distributeAnalogCaptures();
    void analogStreamStep();
    // Moves past the analog pair just read; a finished block goes back to the free list.
    void finishAnalogPair();
    bool releaseMessages();
    void invertBlock(audioBlock* block);
    void feedRtp(int channel, int16_t value);
    // Dies when the pool is empty; warns when it is nearly so.
    void checkFreeForDistribution();

    // Monitor output (audioMonitor.cpp).
    void disposeDigitalBlock(audioBlock* block, uint32_t headerIndex);
    void writeTone(audioBlock* block, uint32_t headerIndex);
    void writeRtpAudio(audioBlock* block);

    // The capture engines primed with the captures off and the streams at their start;
    // the next pass switches the captures on.
    void startCaptures();

    // Service (audioService.cpp).
    void applySettings(const timeStamp& now);
    void applyDiversity();
    void routeIfDue(const timeStamp& now);
    // The blocks each capture (analog, digital) delivered in this routing run: one that
    // delivers none for a second of routing runs while switched on stands still, which the
    // card's audio status shows until it delivers again; the captures are restarted once
    // for it.
    void watchCaptures(const timeStamp& now, const int delivered[2]);
    void publishLevels(const timeStamp& now);
    void publishStatus(const timeStamp& now);
    void checkHealth();
    int32_t intItem(int32_t id) const;
    float floatItem(int32_t id) const;

    std::unique_ptr<audioStreamingSpace::CRtpSink> rtpSink_;
    std::unique_ptr<audioStreamingSpace::CRtpSource> rtpSource_;

    videvi_config* config_ = nullptr;
    exporterPciInterface* card_ = nullptr;
    coreInputPort* core_ = nullptr;
    sharedStatusMem* shared_ = nullptr;
    audioFaultReporter* faults_ = nullptr;
    ErrTrcLog* log_ = nullptr;
    traceLevel offTrace_{0};
    traceLevel* trace_ = &offTrace_;

    std::vector<std::unique_ptr<audioBlock>> pool_;  // every block made, whatever list holds it
    audioBlockList lists_[listCount];
    // Few free blocks left: reported when it starts and once no pass has found it for 10 s
    // (the count swings around the limit within a pass), not on every routing pass.
    faultEpisode lowOnBlocks_{"audio blocks", faultEpisode::quietPeriodSeconds};
    // One capture as the watch finds it.
    struct captureWatch {
        timeStamp lastDelivery{0, 0};  // its last block, or the last run that found it off
        int emptyRuns = 0;             // routing runs since then
        bool still = false;            // it stands still: no block for a second
    };
    // Captures standing still: an episode counts the stalls and ends once every capture
    // has delivered for the quiet period since the last one stood still; the quiet counts
    // only up to the earliest of the captures' last blocks, so a capture that has stopped
    // delivering holds it back before it is found standing still.
    faultEpisode standingStill_{"audio capture"};
    captureWatch watch_[2];  // analog, digital
    timeStamp lastStill_{0, 0};
    int inEngine_[4] = {};  // blocks queued on each audio engine and not yet handed back
    digitalStream digital_;
    analogStream analog_;
    pcmMessage digitalMsg_;
    pcmMessage analogMsg_;
    rtpWriteArea rtpAreas_[2];

    // Settings copied on every service pass.
    int monitorSource_ = monitorDigital;
    bool invertAnalog_ = false;
    bool invertDigital_ = false;
    bool amMode_ = false;  // an AM carrier mode has been seen; never cleared

    double tonePhase_ = 0.0;  // cycles, never reduced
    int pulseCounter_ = 0;    // 0..220499

    cardAudioStatus status_{};

    // Service state.
    timeStamp lastRouting_{0, 0};
    timeStamp lastLevels_{0, 0};
    timeStamp lastStatus_{0, 0};
    timeStamp routingEnd_{0, 0};
    int64_t longestRoutingUs_ = 0;
    bool firstPass_ = false;
    int32_t appliedPort_ = 0;
    uint8_t appliedAddress_[4] = {};
    int appliedAnalogMute_ = 0;
    int appliedDigitalMute_ = 0;
    int appliedHeadphone_ = -1;
    float appliedDelay_ = -1.0f;
    int appliedEnable_ = 1;
    int appliedRate_ = -1;
    int appliedMonitor_ = -1;
    int healthCounter_ = 100;
};
