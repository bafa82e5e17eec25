// The front panel's driver: port search and set-up, the send queue with one command in
// flight, the resynchronising parser, key events, dimming, LEDs, character sets, boot
// text and power-up state. The settings screens are in lcdSettingsScreens.cpp.
#include "ui/LCD4x20.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "services/clock.h"
#include "services/crc.h"
#include "services/errTrcLog.h"
#include "services/timeStamp.h"
#include "services/trace.h"

namespace {

// Drives a serial character display with keys and LEDs through frames of command, length, data and
// CRC. queueLcdMsg builds a frame in the buffer of its message type and queues the type's number,
// and sendNextLcdMsg writes one frame and then holds the rest until an answer or a timeout.
// serviceLcd has to be called again and again: each call reads, handles at most one received
// frame, and otherwise sees to timeouts, flashing, dimming or the search for a lost port. What it
// returns is the key or link event for the caller. lcdInit comes first, since it registers the
// message types and finds the port, and the methods that wait do so by calling serviceLcd
// themselves.
constexpr const char* sourceName = "LCD4x20";
constexpr float answerTimeoutSeconds = 0.25f;
constexpr float pingWaitSeconds = 0.3f;
constexpr int pingPollUs = 500;
constexpr int waitPollUs = 1000;
constexpr float flashSeconds = 0.3f;
// A stored timeout of 0 means no dimming: serviceBacklight then only re-arms its timer with this
// period whenever it runs out.
constexpr float backlightNeverSeconds = 1000.0f;
constexpr int maxReadFailures = 7;
// A lost panel is looked for on one port per period, so that a search never holds the
// control unit for more than one PING.
constexpr float searchPeriodSeconds = 1.0f;
// Compared with the low six bits of a received first byte: 0x65 gives 0x25, which is 37, so the
// parser drops it as noise.
constexpr int maxCommandId = 36;
constexpr int defaultLedBrightness = 40;

constexpr const char* defaultBootText[lcdPanel::rows] = {"  VELMOR General", " purpose display.", " Please configure ",
                                                         " the startup text."};

uint8_t byteOf(int value) { return static_cast<uint8_t>(value & 0xFF); }

bool isKeypadCode(int code) { return (code >= 1 && code <= lcdEvent::xPressed) || code == lcdEvent::xReleased; }

}  // namespace

// The complemented CRC covers command, length byte and data. Sending and parsing both use it, so a
// change here changes both directions.
uint16_t lcdFrameCrc(const uint8_t* bytes, int count) {
    return static_cast<uint16_t>(~crc16(bytes, static_cast<uint32_t>(count)));
}

// Unlike a frame's CRC this one is not complemented. It leaves out the record's last two bytes,
// which hold the CRC itself.
uint16_t lcdUserFlashCrc(const uint8_t* record) { return crc16(record, lcdPanel::userFlashSize - 2); }

lcdPanel::lcdPanel(const char* portPattern) : portPattern_(portPattern ? portPattern : "/dev/ttyS%i") {
    tmrStart(&backlightTimer_, static_cast<float>(flash_.timeoutSeconds));
    tmrStart(&answerTimer_, answerTimeoutSeconds);
}

lcdPanel::~lcdPanel() { closePort(); }

// registered_ is the next type expected, so a type out of order or past the table is refused with
// 1 and changes nothing. keep says whether the frame stays valid after it is sent, see
// sendNextLcdMsg.
int lcdPanel::AddCmndMgr(int type, uint8_t command, bool keep) {
    if (type != registered_ || type >= lcdTables::typeCount) {
        reportError(log_, 3, 23002, sourceName, "AddCmndMgr", __LINE__,
                    "Command managers must be initialized in order; (0-n)");
        return 1;
    }
    commandRegistered_[command & 0x3F] = true;
    buffers_[static_cast<size_t>(type)] = messageBuffer{};
    buffers_[static_cast<size_t>(type)].keep = keep;
    ++registered_;
    return 0;
}

// Returns 0 on success, 1 when no port answers a PING, and otherwise the number of types that
// could not be registered. A null level selects the driver's own trace level.
int lcdPanel::lcdInit(traceLevel* level, ErrTrcLog* log) {
    log_ = log;
    pTraceLevel_ = level ? level : &ownLevel_;
    int failures = 0;
    registered_ = 0;
    for (int type = 0; type < lcdTables::typeCount; ++type) {
        const lcdTables::messageType& entry = lcdTables::messageTypes[static_cast<size_t>(type)];
        failures += AddCmndMgr(type, entry.command, entry.keep);
    }
    if (registered_ == lcdTables::typeCount) {
        bool found = false;
        for (int round = 0; round < scanRounds && !found; ++round)
            for (int number = 0; number < portCount && !found; ++number) {
                // Opening is not enough, as a port may exist with nothing on it: only one that
                // answers the PING is kept, and the others are closed with their old settings
                // restored.
                if (!openPort(number)) continue;
                found = ping();
                if (!found) closePort();
            }
        if (!found) {
            reportError(log_, 3, 23001, sourceName, "lcdInit", __LINE__, "Cannot open serial port");
            return 1;
        }
        // The temporary array lives until the call returns, which is long enough because
        // queueLcdMsg copies the bytes into its frame.
        queueLcdMsg(lcdTables::typeKeyReporting, 2, std::array<uint8_t, 2>{0x3F, 0x3F}.data(), 0, 0);
    }
    startFoundPanel();
    return failures;
}

// Shared by the first start and by a reconnection. The backlight starts at the level held in
// memory; the answer to the user flash request later replaces the levels through takeUserFlash.
// The boot lines are only stored here, and writePowerUpState sends them.
void lcdPanel::startFoundPanel() {
    setBacklight(flash_.normalLevel);
    queueLcdMsg(lcdTables::typeStatus, 0, nullptr, 0, 0);
    queueLcdMsg(lcdTables::typeReadUserFlash, 0, nullptr, 0, 0);
    queueLcdMsg(lcdTables::typeKeyReporting, 2, std::array<uint8_t, 2>{0x3F, 0x3F}.data(), 0, 0);
    for (int row = 0; row < rows; ++row) setBootLine(row, defaultBootText[row]);
    waitLcdResponse(pingWaitSeconds, "pre-special characters");
    setSpecialCharSet(0);
    tmrRestart(&backlightTimer_);
    tmrStart(&answerTimer_, answerTimeoutSeconds);
}

// Reading the flag clears it, so one reconnection is reported to one caller, once.
bool lcdPanel::takeReconnection() {
    const bool happened = reconnected_;
    reconnected_ = false;
    return happened;
}

// A timeout of 0 makes poll return at once. Hang-up, error and invalid descriptor are reported
// whether asked for or not, so POLLIN in the request does not hide them.
bool lcdPanel::portHungUp() const {
    pollfd p{port_, POLLIN, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// Drops what was queued or awaiting an answer, as it was meant for the panel that has gone, and
// turns serviceLcd over to searchStep. The first port is tried one search period later, not at
// once.
void lcdPanel::losePort(const char* why) {
    reportError(log_, 3, 23004, sourceName, "readBytes", __LINE__, "%s. Closing serial port", why);
    closePort();
    sendQueue_.clear();
    outstanding_ = false;
    searching_ = true;
    searchPort_ = 0;
    tmrStart(&searchTimer_, searchPeriodSeconds);
}

// Tries one port per expired period and wraps to port 0 after the last. The port number moves on
// before the attempt, so a port that fails is not tried again until the others have had their
// turn.
void lcdPanel::searchStep() {
    if (!tmrExpired(&searchTimer_)) return;
    tmrRestart(&searchTimer_);
    const int number = searchPort_;
    searchPort_ = (searchPort_ + 1) % portCount;
    if (!openPort(number)) return;
    if (!ping()) {
        closePort();
        return;
    }
    searching_ = false;
    QM_TRACE(pTraceLevel_, -1, "Front panel found again on port %i\n", number);
    // What the lost panel had been sent is sent again.
    characterSet_ = -1;
    cursorRow_ = cursorColumn_ = 100;
    cursorStyle_ = 5;
    // The wanted brightness is a byte and cannot equal -1, so refreshLeds below sends both
    // elements of each LED, whatever their colour.
    for (led& l : leds_) l.brightness = -1;
    queueLcdMsg(lcdTables::typeKeyReporting, 2, std::array<uint8_t, 2>{0x3F, 0x3F}.data(), 0, 0);
    startFoundPanel();
    refreshLeds();
    reconnected_ = true;
}

// Leaves the port raw, at 115200 baud with 8 data bits, and non-blocking, so that neither reads
// nor the service loop ever wait for the line. False means port_ was not changed.
bool lcdPanel::openPort(int number) {
    char path[128];
    snprintf(path, sizeof path, portPattern_.c_str(), number);
    const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        QM_TRACE(pTraceLevel_, 3, "Cannot open port %i\n", number);
        return false;
    }
    // Descriptor 0 means "closed" here, so a port never keeps it.
    int portFd = fd;
    if (fd == 0) {
        portFd = fcntl(fd, F_DUPFD_CLOEXEC, 1);
        close(fd);
        if (portFd < 0) return false;
    }
    port_ = portFd;
    QM_TRACE(pTraceLevel_, 3, "portFileID is %d\n", port_);
    // Input that arrived before the port was opened belongs to no command of ours and would only
    // have to be resynchronised over.
    tcflush(port_, TCIFLUSH);
    termios mode{};
    attributesSaved_ = tcgetattr(port_, &savedAttributes_) == 0;
    mode = savedAttributes_;
    QM_TRACE(pTraceLevel_, 3, "old cflag=%08x iflag=%08x oflag=%08x lflag=%08x line=%02x\n", mode.c_cflag,
             mode.c_iflag, mode.c_oflag, mode.c_lflag, mode.c_line);
    mode.c_cflag = CS8 | CREAD | CLOCAL;
    mode.c_iflag = IXANY;
    mode.c_oflag = 0;
    mode.c_lflag = 0;
    mode.c_line = 0;
    mode.c_cc[VMIN] = 0;
    mode.c_cc[VTIME] = 0;
    // The speed is set after c_cflag is assigned, because Linux keeps the speed bits in that field
    // and the assignment would wipe them out.
    cfsetospeed(&mode, B115200);
    cfsetispeed(&mode, 0);  // the input speed follows the output speed
    tcsetattr(port_, TCSANOW, &mode);
    QM_TRACE(pTraceLevel_, 3, "new cflag=%08x iflag=%08x oflag=%08x lflag=%08x line=%02x\n", mode.c_cflag,
             mode.c_iflag, mode.c_oflag, mode.c_lflag, mode.c_line);
    QM_TRACE(pTraceLevel_, 1, "Serial port %i opened\n", number);
    readFailures_ = 0;
    // Bytes left over from a former port must not be joined to those of this one.
    rxCount_ = 0;
    return true;
}

// Does nothing on a closed port, so it may be called twice. The old line settings go back only if
// openPort managed to read them.
void lcdPanel::closePort() {
    if (port_ <= 0) return;
    if (attributesSaved_) tcsetattr(port_, TCSANOW, &savedAttributes_);
    attributesSaved_ = false;
    close(port_);
    port_ = 0;
    QM_TRACE(pTraceLevel_, 1, "Serial port closed\n");
}

// Clearing the queue and the outstanding command lets the PING go out within queueLcdMsg itself,
// so a send count still at 0 afterwards means the write failed. Whatever else was queued is lost,
// so this belongs before the set-up messages.
bool lcdPanel::ping() {
    QM_TRACE(pTraceLevel_, 2, "PING test....\n");
    sendQueue_.clear();
    outstanding_ = false;
    consecutiveTimeouts_ = 0;
    messageBuffer& buffer = buffers_[lcdTables::typePing];
    buffer.hasContent = buffer.inFlight = false;
    // The counters start again from zero, so the sends and answers tested below are those of this
    // PING alone.
    buffer.counts = typeCounters{};
    queueLcdMsg(lcdTables::typePing, 0, nullptr, 0, 0);
    if (buffer.counts.sends == 0) {
        QM_TRACE(pTraceLevel_, 1, "PING message queueing failure\n");
        return false;
    }
    const timeStamp start = timeStampNow();
    while (elapsedSecondsF(&start) <= pingWaitSeconds) {
        serviceLcd();
        if (buffer.counts.answers > 0) return true;
        activeClock().sleepUs(pingPollUs);
    }
    QM_TRACE(pTraceLevel_, 2, "No PING response after %i ms\n", elapsedMs(&start));
    return false;
}

// Each type has a single buffer, so a newer message replaces one of the same type that still
// waits. Returns 1 only for an invalid type: a failed write shows in the type's counters, not in
// the result. A row message of 5 characters has length byte 7, column and row in bytes 2 and 3,
// the text in bytes 4 to 8 and the CRC in bytes 9 and 10.
int lcdPanel::queueLcdMsg(int type, int length, const uint8_t* data, int row, int column) {
    if (type < 0 || type >= lcdTables::typeCount) {
        QM_TRACE(pTraceLevel_, 1, "Invalid LCD message request (%i)\n", type);
        return 1;
    }
    messageBuffer& buffer = buffers_[static_cast<size_t>(type)];
    const bool rowType = type >= lcdTables::typeRow && type < lcdTables::typeRow + rows;
    const int prefix = rowType ? 2 : 0;
    // The clamp leaves room for the column and row, so that prefix and data together never exceed
    // maxData.
    length = std::clamp(length, 0, maxData - prefix);
    if (!data) length = 0;
    buffer.frame[0] = lcdTables::messageTypes[static_cast<size_t>(type)].command;
    buffer.frame[1] = byteOf(length + prefix);
    if (rowType) {
        buffer.frame[2] = byteOf(column);
        buffer.frame[3] = byteOf(row);
    }
    if (length > 0) std::memcpy(&buffer.frame[static_cast<size_t>(2 + prefix)], data, static_cast<size_t>(length));
    buffer.length = length + prefix;
    const uint16_t crc = lcdFrameCrc(buffer.frame.data(), buffer.length + 2);
    // Low byte first, as parseLcdRx expects it in the other direction.
    buffer.frame[static_cast<size_t>(buffer.length + 2)] = byteOf(crc);
    buffer.frame[static_cast<size_t>(buffer.length + 3)] = byteOf(crc >> 8);
    buffer.hasContent = true;
    ++buffer.counts.queued;
    sendQueue_.push_back(type);
    sendNextLcdMsg();
    return 0;
}

// One command is in flight at a time, since an answer carries only its command, which several
// types may share; outstandingType_ tells whose it is.
void lcdPanel::sendNextLcdMsg() {
    if (outstanding_) return;
    while (!sendQueue_.empty()) {
        const int type = sendQueue_.front();
        sendQueue_.pop_front();
        messageBuffer& buffer = buffers_[static_cast<size_t>(type)];
        // A row queued twice while another command is in flight has two queue entries but one
        // buffer. If the type is not kept, the first entry sends the latest text and clears
        // hasContent, and the second is skipped here. A kept type is sent for both entries.
        if (!buffer.hasContent) continue;
        buffer.inFlight = true;
        if (!buffer.keep) buffer.hasContent = false;
        const size_t size = static_cast<size_t>(buffer.length + frameOverhead);
        const ssize_t written = port_ > 0 ? write(port_, buffer.frame.data(), size) : -1;
        // A short write counts as a failure too. The type has already left the queue, so the
        // message is not tried again, and outstanding_ stays false so that the next call goes on
        // with the following one.
        if (written != static_cast<ssize_t>(size)) {
            if (port_ > 0) QM_TRACE(pTraceLevel_, 1, "Serial port write error (%i)\n", static_cast<int>(written));
            buffer.inFlight = false;
            ++buffer.counts.failures;
            return;
        }
        ++buffer.counts.sends;
        ++framesSent_;
        tmrRestart(&answerTimer_);
        outstandingCommand_ = buffer.frame[0];
        outstandingType_ = type;
        outstanding_ = true;
        return;
    }
}

// Appends behind the bytes not parsed yet and reads nothing while the buffer is full.
void lcdPanel::readBytes() {
    if (port_ <= 0 || rxCount_ >= rxBufferSize) return;
    const ssize_t got = read(port_, &rx_[static_cast<size_t>(rxCount_)], static_cast<size_t>(rxBufferSize - rxCount_));
    if (got > 0) {
        rxCount_ += static_cast<int>(got);
        return;
    }
    // A raw port without a minimum reads 0 bytes when idle and after a hang-up alike:
    // only the hang-up shows in a poll.
    if (got == 0) {
        if (portHungUp()) losePort("Serial port hung up");
        return;
    }
    // Nothing to read yet, or a signal came first: neither counts as a failure.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
    const int error = errno;
    reportError(log_, 4, 23003, sourceName, "readBytes", __LINE__, "SERIAL read error %d", error);
    // The other end of the line has gone (EIO), or errors keep coming.
    if (error == EIO || portHungUp()) {
        losePort("Serial port hung up");
    } else if (++readFailures_ >= maxReadFailures) {
        losePort("Multiple read failures");
    }
}

// Puts bytes into the receive buffer as if the port had delivered them. Only what fits is taken:
// with room for 10, an offer of 12 returns 10 and the last 2 are left to the caller.
int lcdPanel::acceptRxBytes(const uint8_t* bytes, int count) {
    const int taken = std::clamp(count, 0, rxBufferSize - rxCount_);
    if (taken > 0) std::memcpy(&rx_[static_cast<size_t>(rxCount_)], bytes, static_cast<size_t>(taken));
    rxCount_ += taken;
    return taken;
}

uint8_t lcdPanel::getByte() {
    if (rxCount_ <= 0) {
        reportError(log_, 3, 23005, sourceName, "getByte", __LINE__, "Corruped serial buffer pointers");
        return 255;
    }
    const uint8_t byte = rx_[0];
    // The count is lowered before the move, so of 5 bytes the last 4 move down.
    std::memmove(rx_.data(), rx_.data() + 1, static_cast<size_t>(--rxCount_));
    return byte;
}

// Returns the first valid frame and leaves what follows it for the next call. A byte that cannot
// start a frame is dropped alone and the search resumes at the next one, which is how the parser
// finds its place again after noise. More than 3 bytes are needed, since the shortest frame is
// command, length and two CRC bytes.
bool lcdPanel::parseLcdRx(frameIn& frame) {
    while (rxCount_ > 3) {
        const uint8_t id = rx_[0];
        const int length = rx_[1];
        if ((id & 0x3F) > maxCommandId) {
            QM_TRACE(pTraceLevel_, 3, "LCD invalid cmd byte rxd (%0x)\n", id);
            getByte();
            continue;
        }
        if (length > maxData) {
            QM_TRACE(pTraceLevel_, 3, "LCD invalid msg length rxd (%0x)\n", static_cast<unsigned>(length));
            getByte();
            continue;
        }
        // The frame may still be arriving, so its bytes stay in the buffer and are looked at again
        // on the next call.
        if (rxCount_ < length + frameOverhead) return false;
        const uint16_t calculated = lcdFrameCrc(rx_.data(), length + 2);
        const uint16_t received = static_cast<uint16_t>(rx_[static_cast<size_t>(length + 2)] |
                                                        rx_[static_cast<size_t>(length + 3)] << 8);
        if (calculated != received) {
            QM_TRACE(pTraceLevel_, 3, "LCD invalid crc.  Received=%0x Calculated=%0x\n", received, calculated);
            // Only one byte goes, not the whole supposed frame: the length may have been noise,
            // and a real frame may begin within those bytes.
            getByte();
            continue;
        }
        frame.id = id;
        frame.length = length;
        std::memcpy(frame.data.data(), rx_.data() + 2, static_cast<size_t>(length));
        const int consumed = length + frameOverhead;
        rxCount_ -= consumed;
        std::memmove(rx_.data(), rx_.data() + consumed, static_cast<size_t>(rxCount_));
        return true;
    }
    return false;
}

// Returns a key or settings event, linkFailure, or none. A received frame takes the whole call, so
// timeouts and idle work wait for a call that finds no complete frame.
int lcdPanel::serviceLcd() {
    if (port_ <= 0 && searching_) {
        searchStep();
        if (port_ <= 0) return lcdEvent::none;
    }
    readBytes();
    frameIn frame;
    if (parseLcdRx(frame)) {
        sendNextLcdMsg();
        return handleFrame(frame);
    }
    foreignKeyCodes_.expire();
    // Flashing, settings screens and dimming are served only while no answer is awaited, so their
    // messages do not pile up on a slow link. While a settings screen is active the backlight is
    // not dimmed, as serviceBacklight is not reached.
    if (!outstanding_) {
        serviceFlashing();
        sendNextLcdMsg();
        if (settingsScreenActive()) return settingsStep(0, false, 0);
        serviceBacklight();
        return lcdEvent::none;
    }
    if (!tmrExpired(&answerTimer_)) return lcdEvent::none;
    QM_TRACE(pTraceLevel_, 1, "Timeout for response to message type %i\n", outstandingType_);
    // The unanswered message is given up, not repeated, and the next one may go. The third timeout
    // in a row, at least 0.75 s after the first of those sends, reports linkFailure, as does each
    // further one until an answer resets the count.
    outstanding_ = false;
    messageBuffer& buffer = buffers_[static_cast<size_t>(outstandingType_)];
    buffer.inFlight = false;
    ++buffer.counts.failures;
    return ++consecutiveTimeouts_ >= 3 ? lcdEvent::linkFailure : lcdEvent::none;
}

// Answers and unasked reports both come through here: the first part settles the command in flight
// if the ids match, and the switch then uses the content either way. An empty frame counts as a
// first byte of 0.
int lcdPanel::handleFrame(const frameIn& frame) {
    const uint8_t id = frame.id & static_cast<uint8_t>(~answerBit);
    if (outstanding_ && id == outstandingCommand_) {
        messageBuffer& buffer = buffers_[static_cast<size_t>(outstandingType_)];
        const int32_t ms = tmrElapsedMs(&answerTimer_);
        QM_TRACE(pTraceLevel_, 4, "Received response for msg %i in %ims\n", outstandingType_, ms);
        consecutiveTimeouts_ = 0;
        outstanding_ = false;
        buffer.inFlight = false;
        ++buffer.counts.answers;
        buffer.lastAnswerMs = ms;
    } else {
        QM_TRACE(pTraceLevel_, 3, "Received msg %i\n", id);
    }
    const uint8_t first = frame.length > 0 ? frame.data[0] : 0;
    switch (id) {
        case 24:
            keyState_ = first;
            // The state is a bit mask in which bit 2 is the X key. The states 24 (bits 3 and 4)
            // and 33 (bits 0 and 5) are handed to settingsStep as the opening of a screen.
            xHeld_ = (keyState_ & 0x04) != 0;
            if (keyState_ == 24) return settingsStep(lcdEvent::screenOpened, true, 1);
            if (keyState_ == 33) return settingsStep(lcdEvent::screenOpened, true, 2);
            return lcdEvent::none;
        case 30:
            // A short answer replaces only the first bytes of the status, and a long one is cut at
            // statusSize.
            std::copy_n(frame.data.begin(), std::min(frame.length, statusSize), status_.begin());
            return lcdEvent::none;
        case keyReportId:
            return keyReport(first);
        case 3:
            takeUserFlash(frame);
            return lcdEvent::none;
        default:
            if (!commandRegistered_[id & 0x3F] || (id & 0x3F) != id)
                QM_TRACE(pTraceLevel_, 1, "Received un-handled message (id=%02X) from LCD\n", id);
            return lcdEvent::none;
    }
}

// Turns a key code into the event for the caller. With X held, key 2 comes out as 2 +
// xComboOffset, and the release of X that follows as xReleasedAfterCombo, so that the caller can
// tell it from X pressed and released alone.
int lcdPanel::keyReport(int key) {
    if (!isKeypadCode(key)) {
        // Passed on, such a code would be read as one of the driver's own events: a
        // settings screen, or a link failure that ends the control unit.
        char detail[64];
        snprintf(detail, sizeof detail, "code %i is none of the keypad's keys", key);
        foreignKeyCodes_.occurred(detail);
        return lcdEvent::none;
    }
    tmrRestart(&backlightTimer_);
    dimChecks_ = 0;
    if (dimmed_) {
        dimmed_ = false;
        QM_TRACE(pTraceLevel_, 1, "Restoring backlight to %i.  Dimmed = %i\n", flash_.normalLevel, flash_.dimmedLevel);
        // The key that wakes a dimmed panel only restores the light and is not passed on. Where
        // the dimmed level is not below the normal one, nothing was visibly dimmed and the key
        // counts.
        if (flash_.dimmedLevel < flash_.normalLevel) {
            setBacklight(flash_.normalLevel);
            return lcdEvent::none;
        }
    }
    if (settingsScreenActive()) return settingsStep(key, false, 0);
    // The answer updates keyState_, which the X tests below rely on for the next key: a value of 4
    // means that X alone was held when the panel answered.
    queueLcdMsg(lcdTables::typeKeyState, 0, nullptr, 0, 0);
    if (key == lcdEvent::xPressed) {
        xHeld_ = true;
    } else if (key == lcdEvent::xReleased) {
        xHeld_ = false;
        if (comboHappened_ || keyState_ != 4) {
            QM_TRACE(pTraceLevel_, 3, "Ignoring 'X' release\n");
            comboHappened_ = false;
            key = lcdEvent::xReleasedAfterCombo;
        }
    } else if (xHeld_ && keyState_ == 4) {
        comboHappened_ = true;
        QM_TRACE(pTraceLevel_, 3, "X - Combo key\n");
        key += lcdEvent::xComboOffset;
    }
    return key;
}

// Takes the settings over only if the record is whole and its CRC agrees; otherwise the values in
// memory stay as they are. Bytes 0 to 3 are dimmed level, timeout, normal level and LED
// brightness, then come the further bytes, and 14 and 15 hold the CRC, low byte first.
// writeUserFlash must keep the same layout.
void lcdPanel::takeUserFlash(const frameIn& frame) {
    std::array<uint8_t, userFlashSize> record{};
    std::copy_n(frame.data.begin(), std::min(frame.length, userFlashSize), record.begin());
    const uint16_t calculated = lcdUserFlashCrc(record.data());
    const uint16_t received = static_cast<uint16_t>(record[14] | record[15] << 8);
    if (frame.length < userFlashSize || calculated != received) {
        QM_TRACE(pTraceLevel_, 1, "Invalid user flash data.  Checksum failure.  Calc=%04X  Rxd=%04X \n", calculated,
                 received);
        return;
    }
    QM_TRACE(pTraceLevel_, 2, "Valid user flash data received.\n");
    flash_.dimmedLevel = record[0];
    flash_.timeoutSeconds = record[1];
    flash_.normalLevel = std::min<uint8_t>(record[2], 100);
    // A brightness outside 2 to 100 is replaced, not clamped: 1 and 200 both become 40, while a
    // normal level of 200 above becomes 100.
    flash_.ledBrightness = record[3] >= 2 && record[3] <= 100 ? record[3] : defaultLedBrightness;
    std::copy_n(record.begin() + 4, flash_.further.size(), flash_.further.begin());
    tmrStart(&backlightTimer_, static_cast<float>(flash_.timeoutSeconds));
    setBacklight(flash_.normalLevel);
    refreshLeds();
    dimmed_ = false;
}

// Dimming takes two visits after the timer has run out. With a timeout of 30 s, the first visit at
// 30 s asks for the key state, and the next, which serviceLcd makes once that request is settled,
// dims if no key is held. A held key, or a dimmed level not below the normal one, starts the
// period again.
void lcdPanel::serviceBacklight() {
    if (dimmed_ || !tmrExpired(&backlightTimer_)) return;
    if (flash_.timeoutSeconds == 0) {
        tmrStart(&backlightTimer_, backlightNeverSeconds);
    } else if (dimChecks_++ == 0) {
        // The keys may be held: ask before dimming.
        queueLcdMsg(lcdTables::typeKeyState, 0, nullptr, 0, 0);
    } else if (keyState_ != 0 || flash_.dimmedLevel >= flash_.normalLevel) {
        dimChecks_ = 0;
        tmrStart(&backlightTimer_, static_cast<float>(flash_.timeoutSeconds));
        setBacklight(flash_.normalLevel);
    } else {
        QM_TRACE(pTraceLevel_, 1, "Dimming backlight to %i .............\n", flash_.dimmedLevel);
        dimmed_ = true;
        setBacklight(flash_.dimmedLevel);
    }
}

// The text needs no terminating zero, as length rules. Each row has a message type of its own, so
// new text replaces only what still waits for the same row.
void lcdPanel::writeLcdRow(int row, int column, const char* text, int length) {
    if (!text || length <= 0) return;
    row = std::clamp(row, 0, rows - 1);
    column = std::clamp(column, 0, columns - 1);
    length = std::min(length, columns);
    queueLcdMsg(lcdTables::typeRow + row, length, reinterpret_cast<const uint8_t*>(text), row, column);
    QM_TRACE(pTraceLevel_, 3, "Row %i = %.*s. Q quant=%i\n", row, length, text, static_cast<int>(sendQueue_.size()));
}

// A repeated position costs no message. The panel takes the column before the row.
void lcdPanel::setCursor(int row, int column) {
    if (row == cursorRow_ && column == cursorColumn_) return;
    cursorRow_ = row;
    cursorColumn_ = column;
    QM_TRACE(pTraceLevel_, 3, "New Cursor: row=%i col=%i\n", row, column);
    const std::array<uint8_t, 2> data{byteOf(column), byteOf(row)};
    queueLcdMsg(lcdTables::typeCursorPosition, 2, data.data(), 0, 0);
}

void lcdPanel::setCursorStyle(int style) {
    if (style == cursorStyle_) return;
    cursorStyle_ = style;
    QM_TRACE(pTraceLevel_, 3, "Cursor changed to %i\n", style);
    const uint8_t data = byteOf(style);
    queueLcdMsg(lcdTables::typeCursorStyle, 1, &data, 0, 0);
}

void lcdPanel::setBacklight(int level) {
    QM_TRACE(pTraceLevel_, 2, "Backlight set to %i\n", level);
    const uint8_t data = byteOf(level);
    queueLcdMsg(lcdTables::typeBacklight, 1, &data, 0, 0);
}

void lcdPanel::setContrast(int value) {
    const uint8_t data = byteOf(value);
    queueLcdMsg(lcdTables::typeContrast, 1, &data, 0, 0);
}

void lcdPanel::fillRow(int row, char character) {
    const std::string text(columns, character);
    writeLcdRow(row, 0, text.data(), columns);
}

// Each element of each LED has its own message type, so a change to one does not overwrite another
// that still waits. For LED 2 the pins are 10 and 9.
void lcdPanel::sendLedElement(int index, int element, int value) {
    // The first element is on pin 6 + 2 x LED, the second on pin 5 + 2 x LED.
    const std::array<uint8_t, 2> data{byteOf(6 - element + 2 * index), byteOf(value)};
    const int type = element == 0 ? lcdTables::typeLedFirstElement : lcdTables::typeLedSecondElement;
    queueLcdMsg(type + index, 2, data.data(), 0, 0);
}

void lcdPanel::sendLedElements(int index, bool lit) {
    const led& state = leds_[static_cast<size_t>(index)];
    // Colour bit 0 is the first element and bit 1 the second. An element outside the colour is
    // already dark and needs no message in either phase.
    for (int element = 0; element < 2; ++element)
        if (state.colour & (1 << element)) sendLedElement(index, element, lit ? state.brightness : 0);
}

// Sends only the elements that change: from colour 1 to 3 at the same brightness, 1 ^ 3 is 2, so
// only the second element is sent. A new brightness sends both. Colour 15 keeps the present
// colour, which refreshLeds uses to apply a new brightness.
void lcdPanel::setLedColour(int index, int colour, bool flash) {
    QM_TRACE(pTraceLevel_, 3, "LED %i Colour=%i, flash=%s\n", index, colour, flash ? "Yes" : "No");
    if (index < 0 || index > 3) return;
    led& state = leds_[static_cast<size_t>(index)];
    if (colour == 15) colour = state.colour;
    const int brightness = flash_.ledBrightness;
    const bool brightnessChanged = brightness != state.brightness;
    for (int element = 0; element < 2; ++element) {
        const int bit = 1 << element;
        if (brightnessChanged || ((colour ^ state.colour) & bit))
            sendLedElement(index, element, colour & bit ? brightness : 0);
    }
    state.colour = colour;
    state.brightness = brightness;
    if (state.flashing != flash) {
        state.flashing = flash;
        evaluateFlashing();
    }
}

// The flash timer runs only while at least one LED flashes.
void lcdPanel::evaluateFlashing() {
    const bool any = std::any_of(leds_.begin(), leds_.end(), [](const led& l) { return l.flashing; });
    if (any == flashingEnabled_) return;
    flashingEnabled_ = any;
    QM_TRACE(pTraceLevel_, 3, "LED Flashing now %s\n", any ? "enabled" : " DISabled");
    if (any) {
        tmrStart(&flashTimer_, flashSeconds);
        return;
    }
    // The last flashing LED may have stopped in its dark phase, so the phase is set back to on and
    // the lit elements are sent again.
    flashPhaseOn_ = true;
    for (int i = 0; i < 4; ++i) sendLedElements(i, true);
}

// All flashing LEDs share one phase and change together. The phase lasts at least 0.3 s, and
// longer while an answer is awaited.
void lcdPanel::serviceFlashing() {
    if (!flashingEnabled_ || !tmrRestartIfExpired(&flashTimer_)) return;
    flashPhaseOn_ = !flashPhaseOn_;
    for (int i = 0; i < 4; ++i)
        if (leds_[static_cast<size_t>(i)].flashing) sendLedElements(i, flashPhaseOn_);
}

// Sends nothing for an LED that already has the current brightness.
void lcdPanel::refreshLeds() {
    for (int i = 0; i < 4; ++i) setLedColour(i, 15, leds_[static_cast<size_t>(i)].flashing);
}

void lcdPanel::setAllLeds(int colour, int brightness, bool flash) {
    // The brightness stays in the settings, so later LED changes use it too, and writeUserFlash
    // would store it.
    flash_.ledBrightness = byteOf(brightness);
    for (int i = 0; i < 4; ++i) setLedColour(i, colour, flash);
}

// Only remembered here: writePowerUpState puts it on the LED.
void lcdPanel::setLedPowerUpColour(int index, int colour) {
    if (index >= 0 && index < 4) leds_[static_cast<size_t>(index)].powerUpColour = colour;
}

void lcdPanel::sendCharacter(const lcdTables::character& entry) {
    // The number is added to typeCharacter to choose the message type, so one above 7 would land
    // on a type outside the special characters.
    if (entry[0] > 7) {
        QM_TRACE(pTraceLevel_, 1, "Invalid special character number : %i\n", entry[0]);
        return;
    }
    queueLcdMsg(lcdTables::typeCharacter + entry[0], static_cast<int>(entry.size()), entry.data(), 0, 0);
}

// The set already loaded is not sent again, and an unknown one leaves the present set in place.
void lcdPanel::setSpecialCharSet(int set) {
    if (set == characterSet_) return;
    if (set == 0) {
        for (const auto& entry : lcdTables::characterSet0) sendCharacter(entry);
    } else if (set == 1) {
        for (const auto& entry : lcdTables::characterSet1) sendCharacter(entry);
    } else {
        QM_TRACE(pTraceLevel_, 1, "Invalid special character set requested (%i)\n", set);
        return;
    }
    characterSet_ = set;
}

// The first call blanks all the lines, so rows that are never set hold spaces. Each line is cut or
// padded to the full width, because writePowerUpState sends exactly that many characters from it;
// a null text gives a blank line.
void lcdPanel::setBootLine(int row, const char* text) {
    if (!bootTextSet_) bootText_.fill(std::string(columns, ' '));
    bootTextSet_ = true;
    if (row < 0 || row >= rows) return;
    std::string line = text ? std::string(text).substr(0, columns) : std::string();
    line.resize(columns, ' ');
    bootText_[static_cast<size_t>(row)] = line;
}

// Brings the panel to the state it should start with, sends the save command, then puts the LEDs
// back. The waits let each batch be answered before the next step, but a wait that runs out does
// not stop the sequence.
void lcdPanel::writePowerUpState() {
    if (bootTextSet_) {
        QM_TRACE(pTraceLevel_, 2, "Boot text is valid.\n");
        for (int row = 0; row < rows; ++row)
            writeLcdRow(row, 0, bootText_[static_cast<size_t>(row)].data(), columns);
    } else {
        QM_TRACE(pTraceLevel_, 1, "Boot text is NOT valid.........\n");
    }
    waitLcdResponse(0.3f, "pre power up state write");
    // Copied before setLedColour overwrites colour and flashing with the power-up values.
    const std::array<led, 4> kept = leds_;
    const uint8_t brightness = flash_.ledBrightness;
    for (int i = 0; i < 4; ++i) setLedColour(i, leds_[static_cast<size_t>(i)].powerUpColour, false);
    setCursorStyle(0);
    waitLcdResponse(0.2f, "led power up state config");
    queueLcdMsg(lcdTables::typeSavePowerUp, 0, nullptr, 0, 0);
    waitLcdResponse(0.3f, "writing power up state");
    flash_.ledBrightness = brightness;
    for (int i = 0; i < 4; ++i) {
        const led& before = kept[static_cast<size_t>(i)];
        setLedColour(i, before.colour, before.flashing);
    }
}

// Builds the record that takeUserFlash reads, from the settings in memory.
void lcdPanel::writeUserFlash() {
    std::array<uint8_t, userFlashSize> record{flash_.dimmedLevel, flash_.timeoutSeconds, flash_.normalLevel,
                                              flash_.ledBrightness};
    std::copy(flash_.further.begin(), flash_.further.end(), record.begin() + 4);
    const uint16_t crc = lcdUserFlashCrc(record.data());
    record[14] = byteOf(crc);
    record[15] = byteOf(crc >> 8);
    queueLcdMsg(lcdTables::typeWriteUserFlash, userFlashSize, record.data(), 0, 0);
    tmrRestart(&backlightTimer_);
    QM_TRACE(pTraceLevel_, 2, "Flash data written. Calc CS = %04x\n", crc);
}

// Keeps calling serviceLcd until nothing is queued or in flight, or the time is up. The limit is
// capped at 1 s, so a request for 5 s waits 1 s, and a timeout is only traced, not returned.
void lcdPanel::waitLcdResponse(float seconds, const char* what) {
    const float limit = std::min(seconds, 1.0f);
    const timeStamp start = timeStampNow();
    while (!sendQueue_.empty() || outstanding_) {
        if (elapsedSecondsF(&start) > limit) {
            QM_TRACE(pTraceLevel_, 1, "Timeout waiting for response after %s\n", what);
            return;
        }
        serviceLcd();
        if (sendQueue_.empty() && !outstanding_) break;
        activeClock().sleepUs(waitPollUs);
    }
    QM_TRACE(pTraceLevel_, 3, "Message cleared in %i ms for %s\n", elapsedMs(&start), what);
}

void lcdPanel::showShutdown() {
    // With both levels at 0, a later key press or dimming check that sets the normal level keeps
    // the panel dark.
    flash_.dimmedLevel = 0;
    flash_.normalLevel = 0;
    setBacklight(0);
    setAllLeds(1, 5, false);
    setCursorStyle(0);
    // Gives the messages up to 0.3 s to be sent and answered before returning.
    waitLcdResponse(0.3f, "shutdown messages.");
}
