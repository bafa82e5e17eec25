// The exporter card object's own capture and playout path: blocks of the memory manager
// captured by engines 0 and 2, played by engines 1 and 3, a tone block and the sine of
// the digital test mode.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "hardware/exporterAbstractLib.h"
#include "services/audioUtils.h"
#include "services/clock.h"
#include "services/errTrcLog.h"
#include "services/memMgrQM.h"
#include "services/trace.h"

namespace {

constexpr const char* sourceName = "exporterAbstractLib";
constexpr int32_t headerBytes = 64;
constexpr int32_t pairBytes = 8;  // a stereo pair of 32-bit sample words
constexpr int maxQueued = 10;
constexpr int maxInFlight = 10;
// The test is "more than 7", so a queue of 7 still takes one more block and can grow to 8.
constexpr size_t toneQueueLimit = 7;
constexpr float startTimeoutSeconds = 0.5f;
constexpr int64_t startRetryUs = 1000;
constexpr int sineMode = 2;
constexpr double sampleRate = 44100.0;
constexpr double fullScale24 = 8388607.0;
constexpr double twoPi = 6.283185307179586;
constexpr const char* segmentError = "Could not configure SGI list for digital in";

uint8_t* samplesOf(const memDescriptor* block) {
    return block->segments[1]->memSegAddr();
}

// Counts the header pair too: a block of 2048 pairs has 2049 * 8 = 16392 sample bytes and gives
// 2049.
int pairsOf(const memDescriptor* block) {
    return static_cast<int>(block->segments[1]->memSegLength()) / pairBytes;
}

}  // namespace

// makeBlock passes analogBlockBytes or digitalBlockBytes, which count stereo pairs in spite of
// their names. At 2048 the list becomes 64, 16392, 0, and the zero ends it.
void exporterAbstractLib::setSampleLength(captureStream& stream, int32_t pairs) {
    stream.segmentLengths[0] = headerBytes;
    stream.segmentLengths[1] = (pairs + 1) * pairBytes;  // one more pair: the card's header
    stream.segmentLengths[2] = 0;
}

// Works out the layout anew for each block, so a changed block size takes effect with the next one
// made. *block must be null on entry, because the failure path releases whatever it finds there.
// On 0 the caller owns the block.
int exporterAbstractLib::makeBlock(memDescriptor** block, captureStream& stream, const blockReports& reports) {
    setSampleLength(stream, &stream == &digitalIn_ ? digitalBlockBytes : analogBlockBytes);
    const uint32_t bytes = static_cast<uint32_t>(headerBytes + stream.segmentLengths[1]);
    // Memory without a bus address is no use to the engines: they would write at the
    // address of its samples segment, not into it.
    if (!memMgr_ || memMgr_->bufGetMinSize(block, bytes) != 0 || (*block)->physAddr == 0) {
        if (memMgr_ && *block) memMgr_->memDescRelease(block);
        reportError(log, 3, reports.memoryNumber, sourceName, reports.function, reports.memoryLine, "%s",
                    stream.memoryError);
        return -1;
    }
    if ((*block)->memDescSetSegments(2, 0, stream.segmentLengths) != 0) {
        memMgr_->memDescRelease(block);
        reportError(log, 3, 16009, sourceName, reports.function, reports.segmentLine, "%s", segmentError);
        return -1;
    }
    return 0;
}

int exporterAbstractLib::makeStreamBlock(memDescriptor** block, captureStream& stream) {
    const blockReports reports{&stream == &digitalIn_ ? "makeMdRxDgtl" : "makeMdRxAnlg", 16008, 491, 483};
    return makeBlock(block, stream, reports);
}

// A block already waiting in next is kept, so one that the engine refused is offered again without
// taking new memory.
int exporterAbstractLib::makeCaptureBlock(captureStream& stream) {
    if (stream.next) return 0;
    if (makeStreamBlock(&stream.next, stream) != 0) return -1;
    QM_TRACE(libTraceLevel_, 3, "New md created for ioGet%s. Queue quant=%i\n", stream.name, stream.queued);
    return 0;
}

int exporterAbstractLib::makeMdRxDgtl() {
    return makeCaptureBlock(digitalIn_);
}

int exporterAbstractLib::makeMdRxAnlg() {
    return makeCaptureBlock(analogIn_);
}

// The tag is the descriptor that queueCapture gave the engine. The sync has to come before the CPU
// reads the samples. usedLength covers the whole samples segment, header pair included.
void exporterAbstractLib::takeCaptured(captureStream& stream, void* tag) {
    auto* block = static_cast<memDescriptor*>(tag);
    --stream.queued;
    dmaSyncCpu(block->memDescHandle());
    block->usedLength = static_cast<int32_t>(block->segments[1]->memSegLength());
    stream.captured.push_back(block);
}

// One dmaTransfer call offers the next block and may hand back a finished one. A 0 covers a full
// count of 10, no memory and a refusal by the engine, which is why startCapture checks for memory
// itself first.
int exporterAbstractLib::queueCapture(captureStream& stream) {
    if (stream.queued >= maxQueued || makeCaptureBlock(stream) != 0) return 0;
    const memSegment* samples = stream.next->segments[1];
    uint32_t doneAddress = 0;
    uint32_t doneCount = 0;
    void* doneTag = nullptr;
    const int result = dmaTransfer(stream.engine, samples->memSegPhysAddr(), samples->memSegLength(), stream.next,
                                   &doneAddress, &doneCount, &doneTag);
    // Done before the result is looked at: a block can come back even when the new one is refused,
    // and dropping its tag would lose the block and leave queued one too high.
    if (doneTag) takeCaptured(stream, doneTag);
    if (result != 1) return 0;
    ++stream.queued;
    QM_TRACE(libTraceLevel_, 3, "SGI queued for %s capture. Size = %i\n", stream.name,
             static_cast<int>(samples->memSegLength()));
    stream.next = nullptr;
    return 1;
}

int exporterAbstractLib::queueSgiDigital() {
    return queueCapture(digitalIn_);
}

int exporterAbstractLib::queueSgiAnalog() {
    return queueCapture(analogIn_);
}

// Polls the engine when no finished block is waiting, tops the engine up while capture runs, then
// hands out the oldest block. With capture stopped, the poll still brings back the blocks left on
// the engine.
memDescriptor* exporterAbstractLib::receive(captureStream& stream) {
    if (stream.captured.empty()) {
        uint32_t doneAddress = 0;
        uint32_t doneCount = 0;
        void* doneTag = nullptr;
        dmaTransfer(stream.engine, 0, 0, nullptr, &doneAddress, &doneCount, &doneTag);
        if (doneTag) takeCaptured(stream, doneTag);
    }
    if (stream.running) {
        // Each round may also take back a finished block, which lowers queued and makes room for
        // another. Several blocks can thus gather in captured, which keeps their order.
        while (queueCapture(stream) == 1) {
        }
    }
    if (stream.captured.empty()) return nullptr;
    memDescriptor* block = stream.captured.front();
    stream.captured.pop_front();
    return block;
}

void exporterAbstractLib::copyTo(descriptorQueue* queue, const memDescriptor* block, captureStream& stream) {
    if (!queue) return;
    memDescriptor* copy = nullptr;
    if (makeStreamBlock(&copy, stream) != 0) return;
    // The original may have been made under another block size than the copy, so the shorter
    // length limits the copying.
    std::memcpy(copy->memDescData(), block->memDescData(),
                std::min(copy->memDescSize(), block->memDescSize()));
    copy->usedLength = block->usedLength;
    queue->push_back(copy);
}

// Returns null until the timer has run out, which paces the sine like real capture. The phase is
// kept in cycles from block to block, so the wave joins up: at 441 Hz the step is 441 / 44100 =
// 0.01, or 100 pairs a cycle.
memDescriptor* exporterAbstractLib::sineBlock() {
    if (!tmrRestartIfExpired(&digTimer_)) return nullptr;
    memDescriptor* block = nullptr;
    if (makeStreamBlock(&block, digitalIn_) != 0) return nullptr;
    auto* words = reinterpret_cast<int32_t*>(samplesOf(block));
    const int pairs = pairsOf(block) - 1;  // the header pair's place stays empty
    const double step = static_cast<double>(digFreq) / sampleRate;
    // At scale 1.0 the peak word is 8388607 * 256 = 2147483392, which still fits an int32_t, so
    // the scale must not exceed 1.
    const double amplitude = static_cast<double>(digScale) * fullScale24;
    for (int i = 0; i < pairs; ++i) {
        // A 24-bit sample in bits 8-31.
        const int32_t sample = static_cast<int32_t>(std::sin(twoPi * digPhase_) * amplitude) * 256;
        words[2 * i] = sample;
        words[2 * i + 1] = sample;
        digPhase_ += step;
        digPhase_ -= std::floor(digPhase_);
    }
    std::memset(words + 2 * pairs, 0, pairBytes);
    block->usedLength = digitalIn_.segmentLengths[1];
    // Whole blocks are taken off, so the sine runs on to a block's end: 3000 test samples with
    // 2048-pair blocks leave 952, then -1096, and two full blocks are made before the mode goes to
    // 0.
    digSamples -= pairs;
    if (digSamples <= 0) {
        digMode = 0;
        tmrSet(&digTimer_, 0.0f);
    }
    return block;
}

memDescriptor* exporterAbstractLib::ioGetDigital(descriptorQueue* copyQueue, sineBuffer* tone) {
    memDescriptor* block = digMode == sineMode ? sineBlock() : receive(digitalIn_);
    if (!block) return nullptr;
    ++digitalPacketsRx;
    // The digital header pair comes last; it stays, so that the block can still be placed.
    if (tone) ringCopyOut(tone, reinterpret_cast<sinePair*>(samplesOf(block)), pairsOf(block) - 1);
    // Comes after the tone is written, so the copy carries the same samples as the block returned.
    copyTo(copyQueue, block, digitalIn_);
    return block;
}

memDescriptor* exporterAbstractLib::ioGetAnalog(descriptorQueue* copyQueue, descriptorQueue* secondCopyQueue) {
    memDescriptor* block = receive(analogIn_);
    if (!block) return nullptr;
    ++analogPacketsRx;
    copyTo(copyQueue, block, analogIn_);
    copyTo(secondCopyQueue, block, analogIn_);
    return block;
}

// Uses the analog layout with its own error numbers. Unlike in ioGetDigital, the tone is asked to
// fill the extra pair too.
int exporterAbstractLib::ioBuildTone(descriptorQueue& queue, sineBuffer& tone) {
    if (queue.size() > toneQueueLimit) return 0;
    memDescriptor* block = nullptr;
    if (makeBlock(&block, analogIn_, {"ioBuildTone", 16007, 432, 421}) != 0) return -1;
    ringCopyOut(&tone, reinterpret_cast<sinePair*>(samplesOf(block)), pairsOf(block));
    block->usedLength = analogIn_.segmentLengths[1];
    queue.push_back(block);
    return 1;
}

// Calls the engine even with nothing to send, because the same call hands back played blocks. At
// most one is released a call, so send has to go on being called after the queue runs empty.
int exporterAbstractLib::send(playStream& output, descriptorQueue& queue) {
    memDescriptor* block = queue.empty() ? nullptr : queue.front();
    if (block && output.inFlight >= maxInFlight) {
        QM_TRACE(libTraceLevel_, 3, "%s out pending\n", output.name);
        block = nullptr;
    }
    const memSegment* samples = block ? block->segments[1] : nullptr;
    uint32_t doneAddress = 0;
    uint32_t doneCount = 0;
    void* doneTag = nullptr;
    const int result = dmaTransfer(output.engine, samples ? samples->memSegPhysAddr() : 0,
                                   samples ? samples->memSegLength() : 0, block, &doneAddress, &doneCount, &doneTag);
    const bool sent = block && result == 1;
    // The block leaves the queue once the engine has accepted it; a refused one stays first and is
    // offered again.
    if (sent) {
        queue.pop_front();
        ++output.inFlight;
        QM_TRACE(libTraceLevel_, 3, "%s sending\n", output.name);
    } else if (block) {
        QM_TRACE(libTraceLevel_, 3, "%s out pending\n", output.name);
    }
    if (doneTag) {
        --output.inFlight;
        auto* played = static_cast<memDescriptor*>(doneTag);
        memMgr_->memDescReleasePair(&played);
        QM_TRACE(libTraceLevel_, 3, "%s sent\n", output.name);
    }
    return sent ? 1 : 0;
}

int exporterAbstractLib::ioSendAnalog(descriptorQueue& queue) {
    return send(analogOut_, queue);
}

int exporterAbstractLib::ioSendMonitor(descriptorQueue& queue) {
    return send(monitorOut_, queue);
}

// Blocks still on an engine from an earlier start count towards its 10. The loop goes round the
// streams asked for until each is full or the time limit ends it.
int exporterAbstractLib::startCapture(int analogOn, int digitalOn) {
    for (captureStream* stream : {&analogIn_, &digitalIn_}) {
        // A block made before may have the old layout.
        if (stream->next) memMgr_->memDescRelease(&stream->next);
        stream->running = false;
    }
    analogIn_.running = analogOn != 0;
    digitalIn_.running = digitalOn != 0;
    auto wanting = [](const captureStream& stream) { return stream.running && stream.queued < maxQueued; };
    cppTimer limit{};
    tmrStart(&limit, startTimeoutSeconds);
    while (wanting(analogIn_) || wanting(digitalIn_)) {
        bool queued = false;
        bool noMemory = false;
        for (captureStream* stream : {&analogIn_, &digitalIn_}) {
            if (!wanting(*stream)) continue;
            // Without memory there is nothing to wait for.
            noMemory = makeCaptureBlock(*stream) != 0;
            if (noMemory) break;
            queued = queueCapture(*stream) == 1 || queued;
        }
        if (noMemory || tmrExpired(&limit)) {
            // One stream's failure stops both. Blocks already queued stay on their engines, and
            // receive still collects them.
            analogIn_.running = false;
            digitalIn_.running = false;
            return -1;
        }
        // The engine refused: its queue is full of other transfers for now.
        if (!queued) activeClock().sleepUs(startRetryUs);
    }
    return 0;
}
