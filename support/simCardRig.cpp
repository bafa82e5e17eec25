// The simulated card rig.
#include "simCardRig.h"

#include <cstring>

using namespace cardRegister;

namespace {
// Gives the simulated card host memory and one scripted host per engine. Blocks from newBlock get
// bus addresses at a fixed stride, which lets memory find a block again by division. In a capture
// run feedCapture hands free blocks to an engine, and each step moves the card on before the hosts
// service its interrupt.
constexpr uint32_t firstPhysical = 0x20000000;
constexpr uint32_t blockStride = 0x2000;
}  // namespace

simCardRig::simCardRig(const simCardConfig& config) : card(config) {
    for (uint32_t n = 0; n < hosts.size(); ++n) hosts[n] = std::make_unique<scriptedDmaHost>(card, n);
}

uint32_t simCardRig::newBlock() {
    // The third block, for example, lies at 0x20000000 + 2 * 0x2000 = 0x20004000.
    const uint32_t physical = firstPhysical + static_cast<uint32_t>(blocks_.size()) * blockStride;
    blocks_.push_back(std::make_unique<uint8_t[]>(cardAudio::blockBytes));
    std::memset(blocks_.back().get(), 0, cardAudio::blockBytes);
    physical_.push_back(physical);
    card.mapDma(physical, blocks_.back().get(), cardAudio::blockBytes);
    return physical;
}

uint8_t* simCardRig::memory(uint32_t physical) {
    // An address inside a block gives the block's start, and one past the last block makes at()
    // throw.
    return blocks_.at((physical - firstPhysical) / blockStride).get();
}

void simCardRig::feedCapture(uint32_t engine, std::deque<uint32_t>& freeBlocks) {
    // A block leaves the free list and uses up a tag only once the engine has accepted it.
    while (!freeBlocks.empty() && hosts[engine]->queue({freeBlocks.front(), cardAudio::blockBytes, nextTag})) {
        ++nextTag;
        freeBlocks.pop_front();
    }
}

void simCardRig::step() {
    card.advanceSamples(cardAudio::samplesPerBlock);
    serviceDmaInterrupt(card, {hosts[0].get(), hosts[1].get(), hosts[2].get(), hosts[3].get()});
}

void simCardRig::startCapture(uint32_t audioControlBits) {
    // Interrupts are unmasked before the audio control word is written.
    card.write32(intMask, cardBit::fatalDma | cardBit::dmaTimeout | cardBit::dma | cardBit::audioStatusChanged);
    card.write32(audioStatus, 0xFFFF0000);
    card.write32(audioControl, audioControlBits);
}

std::vector<uint32_t> blockWords(const uint8_t* block) {
    std::vector<uint32_t> words(cardAudio::pairsPerBlock * 2);
    std::memcpy(words.data(), block, cardAudio::blockBytes);
    return words;
}
