// The audio control's life: construction with its RTP streams, initialisation of the
// block pool and the card's audio engines, DMA engine cycling, and the console's counts.
#include "hardware/audioControl.h"

#include <cstdio>

#include "config/videvi_config.h"
#include "hardware/exporterPciInterface.h"

using audioStreamingSpace::CRtpSink;
using audioStreamingSpace::CRtpSource;

namespace {

// Audio lives in a fixed set of DMA blocks whose ownership stays in pool_, while the lists, the
// card's engines and the two streams pass plain pointers around. A block leaves the free list for
// a capture engine, comes back filled into a capture list, and returns to the free list after
// routing or playback. audioCtlInit must run before the block engine is used, because it sets the
// card that cycleDmaEngine calls. Start and restart share startCaptures, which expects its blocks
// in the free list.
constexpr int rtpSampleType = 1;  // 16-bit samples
constexpr uint32_t rtpRingLength = 88200;
constexpr uint32_t rtpChannels = 2;
constexpr uint32_t rtpHighWatermark = 4410;
constexpr uint32_t rtpLowWatermark = 2205;
constexpr float startDiversitySeconds = 0.5f;
constexpr float startDiversityRate = 100.0f;

}  // namespace

// The last argument matches what routing puts in a slot: a digital slot is one 32-bit word
// carrying both channels, an analog slot a single 16-bit mono value.
audioControl::audioControl()
    : rtpSink_(std::make_unique<CRtpSink>(rtpSampleType, rtpRingLength, rtpChannels)),
      rtpSource_(std::make_unique<CRtpSource>(rtpSampleType, rtpRingLength, rtpChannels)),
      digitalMsg_(EEXPX_MPS_MSG_AUDIO_DIG_PCM_ID, digitalSamples, 4),
      analogMsg_(EEXPX_MPS_MSG_AUDIO_ANLG_PCM_ID, analogSamples, 2) {}

// The streams' threads are stopped before their objects go. Clearing the lists only drops
// pointers; the block records themselves go with pool_.
audioControl::~audioControl() {
    stopStreams();
    rtpSink_.reset();
    rtpSource_.reset();
    for (audioBlockList& l : lists_) l.clear();
}

void audioControl::stopStreams() {
    if (rtpSink_ && rtpSink_->started()) rtpSink_->stopReceiver();
    if (rtpSource_ && rtpSource_->started()) rtpSource_->stopTransmitter();
}

int audioControl::audioCtlInit(const subsystemHandles& handles, audioFaultReporter* faults, traceLevel* level) {
    config_ = handles.config;
    card_ = handles.card;
    core_ = handles.core;
    shared_ = handles.shared;
    faults_ = faults;
    log_ = handles.log;
    // Without a level, trace_ keeps pointing at offTrace_, so the trace calls here have a level to
    // read.
    if (level) {
        trace_ = level;
        rtpSink_->setTraceLevel(level);
        rtpSource_->setTraceLevel(level);
    }
    lastRouting_ = lastLevels_ = lastStatus_ = timeStamp{0, 0};

    // The order matters: the pool needs card_ set above, and startCaptures takes its blocks from
    // the free list filled here.
    allocAudioBlocks(poolBlocks);
    startCaptures();
    card_->setDiversityDelay(0, startDiversitySeconds, startDiversityRate);
    card_->setDiversityDelay(1, startDiversitySeconds, startDiversityRate);
    card_->clearAudioCounters();
    digitalMsg_.reset();
    analogMsg_.reset();

    // Each stream says itself why it could not start.
    using audioStreamingSpace::streamOk;
    if (rtpSink_->startReceiver(rtpPort, rtpHighWatermark, rtpLowWatermark, cardAudio::sampleRate,
                                cardAudio::sampleRate) != streamOk)
        return -1;
    // Read just before the transmitter starts, so that its reference is the card's current digital
    // capture count. If the transmitter fails, the receiver keeps running until stopStreams.
    card_->getAudioStatus(&status_);
    const uint32_t reference = status_.digitalCaptureCount & cardAudio::counterMask;
    return rtpSource_->startTransmitter(firstRtpDestination, rtpPort, reference) == streamOk ? 0 : -1;
}

void audioControl::startCaptures() {
    card_->configureCapture(0, 0, 0, 0);
    cycleDmaEngine(analogCaptureEngine, freeBlocks, analogCaptureBlocks, true);
    cycleDmaEngine(digitalCaptureEngine, freeBlocks, digitalCaptureBlocks, true);
    // The card's sample counters start again with the captures, and the streams' positions
    // with them; the diversity delay stays as applied.
    const uint32_t delay = analog_.delay;
    // This drops any block pointer and half-filled message and sets the sequence back to 0. No
    // block is lost: at start no stream holds one, and restartCaptures has already put the whole
    // pool in the free list.
    digital_ = digitalStream{};
    analog_ = analogStream{};
    analog_.delay = delay;
    appliedHeadphone_ = -1;  // switching the captures on writes the headphone register
    firstPass_ = true;
}

void audioControl::restartCaptures() {
    if (!card_) return;
    // Comes before the lists are rebuilt: a block still queued on an engine would otherwise sit in
    // the free list as well, and the card could write into it while routing uses it.
    card_->renewDmaEngines();
    // The renewed engines hold no block, and the streams start again: the whole pool is free.
    for (audioBlockList& l : lists_) l.clear();
    // Rebuilt from pool_ and not from the lists, because the engines and the streams may hold
    // blocks that are in no list.
    for (const std::unique_ptr<audioBlock>& block : pool_) lists_[freeBlocks].pushBack(block.get());
    for (int& held : inEngine_) held = 0;
    startCaptures();
}

int audioControl::allocAudioBlocks(int count) {
    int made = 0;
    for (int i = 0; i < count; ++i) {
        auto block = std::make_unique<audioBlock>();
        void* user = nullptr;
        // A buffer the card cannot give stays out of the pool; the card has reported why.
        if (card_->dmaMalloc(cardAudio::blockBytes, &block->physical, &user, &block->handle) != 0) continue;
        block->words = static_cast<uint32_t*>(user);
        block->length = cardAudio::blockBytes;
        // The list takes its pointer before the move below, after which block.get() would be null.
        // The record stays at its address when pool_ grows, since the vector holds only the owning
        // pointers.
        lists_[freeBlocks].pushBack(block.get());
        pool_.push_back(std::move(block));
        ++made;
    }
    return made;
}

// Each dmaTransfer call can both queue the offered block and hand back a finished one, so the loop
// ends only when a call does neither. With three source blocks, an engine that has room for two
// and nothing finished, two calls queue a block, the third does nothing, and the result is 0. An
// empty source list still collects, offering null.
int audioControl::cycleDmaEngine(int engine, list source, list destination, bool synchronise) {
    audioBlockList& from = lists_[source];
    audioBlockList& to = lists_[destination];
    int collected = 0;
    for (;;) {
        audioBlock* offered = from.front();
        uint32_t doneAddress = 0;
        uint32_t doneCount = 0;
        void* doneTag = nullptr;
        const int queued = card_->dmaTransfer(engine, offered ? offered->physical : 0, offered ? offered->length : 0,
                                              offered, &doneAddress, &doneCount, &doneTag);
        // The block stays at the front of its list until the engine has accepted it, so a refused
        // one is offered first next time.
        const bool taken = offered && queued == 1;
        if (taken) {
            from.popFront();
            ++inEngine_[engine];
        }
        // The tag is the block pointer given when it was queued, so no lookup by bus address is
        // needed.
        auto* done = static_cast<audioBlock*>(doneTag);
        if (done) {
            --inEngine_[engine];
            ++collected;
            to.pushBack(done);
            if (synchronise) card_->dmaSyncCpu(done->handle);
        }
        if (!taken && !done) return collected;
    }
}

// Going from the last list down, each splice lands in front, so the free list ends up with the
// analog captures first and its former blocks last. Blocks held by engines or streams stay where
// they are.
void audioControl::reclaimAllBlocks() {
    for (int l = listCount - 1; l > freeBlocks; --l) lists_[freeBlocks].spliceFront(lists_[l]);
}

int audioControl::blocksInEngines() const {
    int held = 0;
    for (int n : inEngine_) held += n;
    return held;
}

int audioControl::totalBlocks() const {
    int total = blocksInEngines() + (digital_.block ? 1 : 0) + (analog_.block ? 1 : 0);
    for (const audioBlockList& l : lists_) total += l.size();
    return total;
}

int audioControl::audioCtlStatus(char* buffer, int size) {
    if (!buffer || size <= 0) return 0;
    const int length = std::snprintf(buffer, static_cast<size_t>(size),
                                     "Audio Control Status\n"
                                     "  Free blocks:             %d\n"
                                     "  Analog capture blocks:   %d\n"
                                     "  Analog diversity blocks: %d\n"
                                     "  Digital capture blocks:  %d\n"
                                     "  Analog playback blocks:  %d\n"
                                     "  Digital playback blocks: %d\n"
                                     "  Total blocks:            %d\n",
                                     lists_[freeBlocks].size(), lists_[analogCaptureBlocks].size(),
                                     lists_[analogDiversityBlocks].size(), lists_[digitalCaptureBlocks].size(),
                                     lists_[analogPlaybackBlocks].size(), lists_[digitalPlaybackBlocks].size(),
                                     totalBlocks());
    if (length < 0) return 0;
    // snprintf returns the length the full text would need, so a result of size or more means it
    // was cut: with size 100 and a length of 300 the buffer holds 99 characters and the
    // terminator. The transmitter's part below is judged the same way against the space left.
    if (length >= size) return size - 1;
    const int rest = rtpSource_->printTransmitterStatus(buffer + length, static_cast<size_t>(size - length));
    if (rest < 0) return length;
    return rest >= size - length ? size - 1 : length + rest;
}
