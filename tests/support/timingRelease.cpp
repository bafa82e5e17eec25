// Reads the card model's counter for each timing message as it arrives and compares it
// with the message's release target.
#include "timingRelease.h"

#include "cardCounter.h"
#include "services/nameTables.h"

namespace {

constexpr int replyTimeoutMs = 1000;
constexpr uint32_t counterMask = 0xFFFFFF;
constexpr uint32_t audioMessageSamples = 2048;  // the blocks start on whole audio messages
constexpr uint16_t numberingGap = 128;          // the blocks the exporter's exciter queue holds

// Asked on a connection of its own, so that the run command's own questions to the model
// get their turn between timing messages.
bool readDigitalCounter(const std::string& path, uint32_t& counter) {
    const uniqueFd connection = cardControlConnect(path);
    return connection.valid() && cardDigitalCounter(connection.get(), counter, replyTimeoutMs);
}

}  // namespace

void timingReleaseCheck::arrived(const exciterPacket& packet) {
    if (!packet.wellFormed || packet.clMsg != exciterTimingMsg) return;
    uint32_t counter = 0;
    const bool read = readDigitalCounter(socket_, counter);
    std::lock_guard<std::mutex> held(mutex_);
    // Two numbered 0 in a row leave the first without a name: it is not checked.
    if (numberedZeroWaits_ && packet.clSeq != 0) {
        const uint16_t named = static_cast<uint16_t>(packet.clSeq - 1);
        count(numberedZeroCounter_, targetOf(named, numberedZeroCounter_));
    }
    numberedZeroWaits_ = false;
    if (!read) {
        ++counts_.unread;
        return;
    }
    if (packet.clSeq == 0) {
        numberedZeroWaits_ = true;
        numberedZeroCounter_ = counter;
        return;
    }
    count(counter, targetOf(packet.clSeq, counter));
}

uint32_t timingReleaseCheck::targetOf(uint16_t clSeq, uint32_t counter) {
    const uint16_t ahead = static_cast<uint16_t>(clSeq - lastSeq_);
    if (numbered_ && (ahead == 0 || ahead > numberingGap))
        numberingStart_ = (counter - timingReleaseTarget(clSeq)) & counterMask & ~(audioMessageSamples - 1);
    numbered_ = true;
    lastSeq_ = clSeq;
    return (timingReleaseTarget(clSeq) + numberingStart_) & counterMask;
}

void timingReleaseCheck::count(uint32_t counter, uint32_t target) {
    const int32_t late = counterDiff24(counter, target);
    if (counts_.checked == 0 || late < counts_.minLateness) counts_.minLateness = late;
    if (counts_.checked == 0 || late > counts_.maxLateness) counts_.maxLateness = late;
    ++counts_.checked;
    if (late < 0) ++counts_.early;
}

timingReleaseCheck::summary timingReleaseCheck::counts() {
    std::lock_guard<std::mutex> held(mutex_);
    return counts_;
}
