// The interface board link's receive side: the frame parser over the receive ring, and
// what each message from the board does.
#include <cstdio>
#include <cstring>

#include "config/videvi_config.h"
#include "hardware/interfaceBoard.h"
#include "hardware/interfaceBoardItems.h"
#include "services/errTrcLog.h"
#include "services/qmSharedMem.h"
#include "services/trace.h"

using namespace interfaceBoardItems;

namespace {

constexpr uint8_t boardAddress = 0x01;
constexpr uint8_t unitAddress = 0x02;
constexpr int inputsChannel = 4;
constexpr float maxDelaySeconds = 60.0f;
constexpr const char* source = "qmInterfaceBoard";

// The data bytes each received type needs.
int dataNeeded(int type) {
    switch (type) {
    case 1:
    case 8:
        return 1;
    case 3:
    case 5:
        return 2;
    default:
        return 0;
    }
}

}  // namespace

int interfaceBoard::ringRoom() const {
    // The contiguous free space at the write index; one byte always stays free, so that
    // a full ring never looks empty.
    if (ringWrite_ < ringRead_) return ringRead_ - ringWrite_ - 1;
    return bufferSize - ringWrite_ - (ringRead_ == 0 ? 1 : 0);
}

void interfaceBoard::takeBytes(int count) {
    lastArrival_ = now_;
    ringWrite_ = (ringWrite_ + count) % bufferSize;
    // Every call consumes a byte while the ring holds one, so this empties the ring.
    while (parseBytes() > 0) {
    }
}

void interfaceBoard::receive(const uint8_t* bytes, int count) {
    while (count > 0) {
        const int taken = count < ringRoom() ? count : ringRoom();
        std::memcpy(ring_ + ringWrite_, bytes, static_cast<size_t>(taken));
        takeBytes(taken);
        bytes += taken;
        count -= taken;
    }
}

void interfaceBoard::resetParser() {
    state_ = rxState::source;
    parsePos_ = 0;
    sum_ = 0;
    dataLeft_ = 0;
}

int interfaceBoard::parseBytes() {
    int consumed = 0;
    while (ringRead_ != ringWrite_) {
        const uint8_t byte = ring_[ringRead_];
        ringRead_ = (ringRead_ + 1) % bufferSize;
        ++consumed;
        if (!parseByte(byte)) break;
    }
    return consumed;
}

bool interfaceBoard::parseByte(uint8_t byte) {
    if (state_ == rxState::source) parsePos_ = 0;
    parse_[parsePos_] = byte;
    parsePos_ = (parsePos_ + 1) % bufferSize;
    switch (state_) {
    case rxState::source:
        // A stray byte is consumed with its count, so one bad byte cannot hold the link up.
        if (byte != boardAddress) {
            ++stats_.src;
            return false;
        }
        sum_ = byte;
        state_ = rxState::destination;
        break;
    case rxState::destination:
        if (byte != unitAddress) {
            ++stats_.dst;
            resetParser();
            // The byte may be the source of the next frame: start that frame from it
            // rather than lose it.
            if (byte == boardAddress) {
                parse_[parsePos_++] = byte;
                sum_ = byte;
                state_ = rxState::destination;
            }
            return false;
        }
        sum_ += byte;
        state_ = rxState::type;
        break;
    case rxState::type:
        sum_ += byte;
        state_ = rxState::length;
        break;
    case rxState::length:
        if (byte > maxDataLength) {
            ++stats_.len;
            resetParser();
            return false;
        }
        sum_ += byte;
        dataLeft_ = byte;
        state_ = byte == 0 ? rxState::checksumHigh : rxState::data;
        break;
    case rxState::data:
        sum_ += byte;
        if (--dataLeft_ == 0) state_ = rxState::checksumHigh;
        break;
    case rxState::checksumHigh:
        sum_ += uint32_t{byte} << 8;
        state_ = rxState::checksumLow;
        break;
    case rxState::checksumLow:
        sum_ += byte;
        if ((sum_ & 0xFFFF) != 0) {
            ++stats_.csum;
            rescanAfterBadCheck();
            return false;
        }
        processMessage(parse_);
        ++stats_.received;
        resetParser();
        break;
    }
    return true;
}

void interfaceBoard::rescanAfterBadCheck() {
    // Only the bad frame goes, not the good ones behind it. A frame the board cut short
    // has taken the head of the next frame as its own data and check word, so the scan
    // goes on from the first frame start inside it; the bytes before that are the bad
    // frame's.
    constexpr int frameBytes = 4 + maxDataLength + 2;
    uint8_t rest[frameBytes];
    int count = 0;
    for (int k = 1; k < parsePos_; ++k) {
        const bool frameStart =
            parse_[k] == boardAddress && (k + 1 == parsePos_ || parse_[k + 1] == unitAddress);
        if (count > 0 || frameStart) rest[count++] = parse_[k];
    }
    resetParser();
    // A frame found in the rest that fails its check too rescans a shorter rest still.
    for (int k = 0; k < count; ++k) parseByte(rest[k]);
}

void interfaceBoard::processMessage(const uint8_t* frame) {
    ++processed_;
    const int type = frame[2];
    const int length = frame[3];
    const uint8_t* data = frame + 4;
    const bool owedEarlier = type == acknowledgement && takeAcknowledgement();
    if (awaiting_) {
        const int32_t waitedMs = tmrElapsedMs(&responseTimer_);
        const bool shutdownConfig = lastBuilt_ == 7 && shutdownConfigBuilt_;
        if (type == awaitedAnswer_ && shutdownConfig && owedEarlier) {
            // Owed to a frame sent before the shutdown's configuration: that one waits on.
            QM_TRACE(trace_, 0, "IFB: rxd %i for an earlier send in %ims\n", type, static_cast<int>(waitedMs));
        } else if (type == awaitedAnswer_) {
            awaiting_ = false;
            if (shutdownConfig) shutdownConfigAcknowledged_ = true;
            unanswered_.cleared("answering again");
            QM_TRACE(trace_, 2, "IFB: rxd resp (%i) in %ims\n", type, static_cast<int>(waitedMs));
        } else {
            QM_TRACE(trace_, 0, "IFB: Waiting for %i, rxd %i in %ims\n", awaitedAnswer_, type,
                     static_cast<int>(waitedMs));
        }
    }
    // A frame too short for what its type carries is dropped rather than read past its
    // data: a power-off command must not come out of a checksum byte.
    if (length < dataNeeded(type)) {
        QM_TRACE(trace_, 0, "IFB: Msg %i with %i data bytes dropped\n", type, length);
        return;
    }
    switch (type) {
    case 0:
        ifbQueueMsg(1);
        break;
    case 1:
        version_ = data[0];
        QM_TRACE(trace_, 1, "Version from ACK is: %u %d\n", unsigned{version_}, 4);
        QM_TRACE(trace_, 1, "IFB: Rx ACK");
        if (config_ && intItem(boardVersion, 0) != version_ * 10) config_->setIntValue(boardVersion, version_ * 10);
        break;
    case 3: {
        const uint16_t readBack = static_cast<uint16_t>(data[0] << 8 | data[1]);
        if (readBack == outputSent_) {
            readbackDiffers_.cleared("matching again");
        } else if (readbackDiffers_.occurred(nullptr)) {
            QM_REPORT(log_, 4, 29001, source, "IFB: Expected outputs to be %04X, Readback value = %04X\n",
                      unsigned{outputSent_}, unsigned{readBack});
        }
        break;
    }
    case 5:
        applyInputs(static_cast<uint32_t>(data[0] << 8 | data[1]));
        break;
    case 8:
        if (shutdownMarked_ || !config_) break;
        if (data[0] != 0) {
            config_->setIntValue(powerOffRequest, 1);
            ifbQueueMsg(9);
        } else {
            config_->setIntValue(powerOffCommand, 1);
        }
        break;
    default:
        if (unknownTypes_.occurred(nullptr)) QM_REPORT(log_, 4, 29002, source, "IFB: Unhandled Msg: %i:", type);
        break;
    }
}

void interfaceBoard::applyInputs(uint32_t inputs) {
    const uint32_t before = previousInputs_;
    const uint32_t falling = before & ~inputs;
    if (falling & inRampDown) {
        QM_TRACE(trace_, 0, "External Interface: ifb_IN_AUD_RAMP_DN detected (0x%04x => 0x%04x)\n", before, inputs);
        if (config_) config_->setIntValue(delayRampEnable, 0);
    }
    if (falling & inRampUp) {
        QM_TRACE(trace_, 0, "External Interface: ifb_IN_AUD_RAMP_UP detected (0x%04x => 0x%04x)\n", before, inputs);
        if (config_) config_->setIntValue(delayRampEnable, 1);
    }
    if (falling & inDelayIncrease) stepDelay(before, inputs, true);
    if (falling & inDelayDecrease) stepDelay(before, inputs, false);
    if (falling & inPower) {
        QM_TRACE(trace_, 0, "External Interface: ifb_IN_POWER detected (0x%04x => 0x%04x)", before, inputs);
    }
    if (inputs != before) publishInputs(inputs);
    previousInputs_ = inputs;
    if (!configSentAfterReport_) {
        configSentAfterReport_ = true;
        ifbQueueMsg(7);
    }
}

void interfaceBoard::stepDelay(uint32_t before, uint32_t after, bool increase) {
    if (!config_) return;
    float delay = 0.0f;
    config_->getFloatValue(delayRequired, &delay);
    const float step = static_cast<float>(intItem(delayIncrement, 0)) / 1000000.0f;
    // The step stops at the board's limits and at the item's own, whichever is nearer.
    float lowest = 0.0f;
    float highest = maxDelaySeconds;
    if (const data_itm_Base* item = config_->getItem(delayRequired)) {
        if (item->itmMinLimit() > lowest) lowest = item->itmMinLimit();
        if (item->itmMaxLimit() < highest) highest = item->itmMaxLimit();
    }
    delay = increase ? delay + step : delay - step;
    if (delay > highest) delay = highest;
    if (delay < lowest) delay = lowest;
    config_->setFloatValue(delayRequired, delay);
    QM_TRACE(trace_, 0, "External Interface: %s detected (0x%04x => 0x%04x) New: %f %f\n",
             increase ? "ifb_IN_AUD_DLY_INC" : "ifb_IN_AUD_DLY_DEC", before, after, static_cast<double>(delay),
             static_cast<double>(step));
}

void interfaceBoard::publishInputs(uint32_t inputs) {
    uint8_t* slot = nullptr;
    if (!shared_ || shared_->shmNextWriteSlot(inputsChannel, &slot) != 0) return;
    const uint32_t record[2] = {inputs, outputSent_};
    std::memcpy(slot, record, sizeof record);
    shared_->shmCommitWrite(inputsChannel);
}
