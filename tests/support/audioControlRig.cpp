// The audio control's rig on the simulated card.
#include "audioControlRig.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "osAbstraction/byteOrder.h"

int recordingAudioFaults::setFaultFlag(int32_t itemId, uint8_t active, std::ostream*) {
    const bool changed = value(itemId) != active;
    values_[itemId] = active;
    return changed ? 1 : 0;
}

int32_t recordingAudioFaults::groupFaultLevel(int32_t, int32_t* changeCount) const {
    if (changeCount) *changeCount = 0;
    return 0;
}

void recordingAudioFaults::updateHwStatus(const cardAudioStatus&) { ++statusUpdates; }

int recordingAudioFaults::value(int32_t itemId) const {
    const auto found = values_.find(itemId);
    return found == values_.end() ? -1 : found->second;
}

std::vector<receivedPcm> pcmMessages(const recordingCoreInput& core) {
    std::vector<receivedPcm> messages;
    for (const std::vector<uint8_t>& record : core.records) {
        const uint8_t* cl = record.data() + 8;
        receivedPcm m{loadBe32(cl + 4), loadBe16(cl + 2), loadHost32(cl + 16), static_cast<int32_t>(loadHost32(cl + 20)),
                      {}, {}};
        if (m.messageId != EEXPX_MPS_MSG_AUDIO_DIG_PCM_ID && m.messageId != EEXPX_MPS_MSG_AUDIO_ANLG_PCM_ID) continue;
        const uint32_t count = loadHost32(cl + 12);
        const uint8_t* samples = record.data() + pcmMessage::samplesOffset;
        for (uint32_t i = 0; i < count; ++i) {
            if (m.messageId == EEXPX_MPS_MSG_AUDIO_DIG_PCM_ID) {
                m.words.push_back(loadHost32(samples + 4 * i));
            } else {
                int16_t sample;
                std::memcpy(&sample, samples + 2 * i, 2);
                m.samples.push_back(sample);
            }
        }
        messages.push_back(std::move(m));
    }
    return messages;
}

audioControlRig::audioControlRig(const simCardConfig& config) : model(config), startUs_(clock.nowUs()) {
    testing::internal::CaptureStdout();
    card = std::make_unique<exporterPciInterface>(kit);
    card->initializeFpga();
    testing::internal::GetCapturedStdout();
}

int audioControlRig::start(coreInputPort* coreInput, sharedStatusMem* shared) {
    testing::internal::CaptureStdout();
    // The card code's interrupt service programs every engine found in reset with transfers
    // pending, so an interrupt taken while the capture engines are primed one after the
    // other would start the second with part of its queue, and the primed count would
    // follow the interrupt thread's timing. Held until both are primed, it is alike in
    // every run.
    model.holdInterruptLine(true);
    const int initialised =
        audio.audioCtlInit({config.get(), card.get(), coreInput ? coreInput : &core, shared, log}, &faults, &trace);
    model.holdInterruptLine(false);
    takeInterrupts();
    audio.service();
    testing::internal::GetCapturedStdout();
    return initialised;
}

audioControlRig::~audioControlRig() {
    testing::internal::CaptureStdout();
    audio.stopStreams();
    card->configureCapture(0, 0, 0, 0);
    testing::internal::GetCapturedStdout();
}

// The handler clears the DMA bit only once it has serviced every engine, so the engines'
// queues are settled when the bit is clear.
void audioControlRig::takeInterrupts() {
    if (interruptsHeld_) return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((model.read32(cardRegister::intStatus) & cardBit::dma) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
}

void audioControlRig::holdInterrupts(bool held) {
    interruptsHeld_ = held;
    model.holdInterruptLine(held);
    takeInterrupts();
}

void audioControlRig::holdUp(int64_t samples) {
    holdInterrupts(true);
    model.advanceSamples(samples);
    samples_ += samples;
    clock.advanceUs(startUs_ + samples_ * 1000000 / cardAudio::sampleRate - clock.nowUs());
    audio.service();
    holdInterrupts(false);
}

void audioControlRig::step() {
    model.advanceSamples(cardAudio::samplesPerBlock);
    takeInterrupts();
    samples_ += cardAudio::samplesPerBlock;
    const int64_t periodEnd = startUs_ + samples_ * 1000000 / cardAudio::sampleRate;
    do {
        clock.advanceUs(passUs > 0 ? passUs : periodEnd - clock.nowUs() + 1);
        audio.service();
        if (afterPass) afterPass();
    } while (clock.nowUs() < periodEnd);
}

void audioControlRig::run(int64_t samples) {
    for (int64_t done = 0; done < samples; done += cardAudio::samplesPerBlock) step();
}
