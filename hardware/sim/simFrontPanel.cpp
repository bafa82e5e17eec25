// The simulated front panel, from the panel's side of the serial protocol.
#include "hardware/sim/simFrontPanel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "services/clock.h"
#include "services/crc.h"

namespace {

constexpr size_t maxData = 22;
constexpr int maxCommand = 36;
constexpr uint8_t answerBit = 0x40;
constexpr uint8_t keyReportId = 0x80;
constexpr int statusSize = 15;
constexpr int deliveryWaitMs = 1000;

// The frame CRC is the complement of crc16, while the user flash record holds crc16
// uncomplemented; the two must not be mixed up.
uint16_t frameCrc(const uint8_t* bytes, size_t count) {
    return static_cast<uint16_t>(~crc16(bytes, static_cast<uint32_t>(count)));
}

}  // namespace

// Any failure to set up the pseudo-terminal empties master_, which is what makes valid() false and
// service() return at once.
simFrontPanel::simFrontPanel() {
    state_.screen.fill(std::string(columns, ' '));
    // A new panel's record: dimmed 0, time-out 60 s, normal level 60, LED brightness 40.
    state_.userFlash = {0, 60, 60, 40};
    // The CRC covers the first 14 bytes and fills the last two, low byte first.
    const uint16_t recordCrc = crc16(state_.userFlash.data(), userFlashSize - 2);
    state_.userFlash[14] = static_cast<uint8_t>(recordCrc & 0xFF);
    state_.userFlash[15] = static_cast<uint8_t>(recordCrc >> 8);
    // The master must be non-blocking, because service() reads until nothing is left and would
    // otherwise hang there.
    master_.reset(posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!master_.valid() || grantpt(master_.get()) != 0 || unlockpt(master_.get()) != 0) {
        master_.reset();
        return;
    }
    const char* name = ptsname(master_.get());
    if (!name) {
        master_.reset();
        return;
    }
    slavePath_ = name;
    slave_.reset(open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    termios mode{};
    if (!slave_.valid() || tcgetattr(slave_.get(), &mode) != 0) {
        master_.reset();
        return;
    }
    // Raw mode keeps the terminal layer from echoing or translating bytes, which would corrupt
    // binary frames.
    cfmakeraw(&mode);
    tcsetattr(slave_.get(), TCSANOW, &mode);
}

// The CRC covers the id and length as well as the data. For id 0x80 and the one data byte 5 the
// frame is 80 01 05, then the two CRC bytes. The length has one byte, so the data must not exceed
// 255 bytes.
std::vector<uint8_t> simFrontPanel::frame(uint8_t id, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> bytes(data.size() + 2);
    bytes[0] = id;
    bytes[1] = static_cast<uint8_t>(data.size());
    std::copy(data.begin(), data.end(), bytes.begin() + 2);
    const uint16_t crc = frameCrc(bytes.data(), bytes.size());
    bytes.push_back(static_cast<uint8_t>(crc & 0xFF));
    bytes.push_back(static_cast<uint8_t>(crc >> 8));
    return bytes;
}

bool simFrontPanel::awaitBytes(int timeoutMs) {
    pollfd p{master_.get(), POLLIN, 0};
    return poll(&p, 1, timeoutMs) > 0 && (p.revents & POLLIN);
}

bool simFrontPanel::serveUntil(const std::function<bool(const state&)>& done, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The condition is tested only after a service call, so a time-out of 0 returns false without
    // serving at all.
    while (std::chrono::steady_clock::now() < deadline) {
        service();
        if (done(state_)) return true;
        // The short wait bounds the delay of answers that fall due while the driver sends nothing.
        awaitBytes(10);
    }
    return false;
}

// Takes in all waiting bytes first, then cuts frames from the front of in_, and last writes what
// is due, even if no frame came, since a late answer may be waiting.
int simFrontPanel::service() {
    if (!valid()) return 0;
    uint8_t buffer[256];
    for (;;) {
        const ssize_t got = read(master_.get(), buffer, sizeof buffer);
        if (got <= 0) break;
        in_.insert(in_.end(), buffer, buffer + got);
    }
    int frames = 0;
    // Four bytes make the smallest frame: id, length 0 and the CRC.
    while (in_.size() >= 4) {
        const size_t length = in_[1];
        // The length is checked before it is trusted for the size of the frame; otherwise a stray
        // byte could make the panel wait for up to 255 data bytes. On a mismatch just one byte is
        // dropped, so that a real frame starting inside the noise is still found. badFrames_ thus
        // goes up once for each byte dropped, not once for each spoilt frame.
        if ((in_[0] & 0x3F) > maxCommand || length > maxData) {
            ++badFrames_;
            in_.erase(in_.begin());
            continue;
        }
        // An incomplete frame stays in in_ until a later call brings the rest.
        if (in_.size() < length + 4) break;
        const uint16_t crc = frameCrc(in_.data(), length + 2);
        if (in_[length + 2] != (crc & 0xFF) || in_[length + 3] != (crc >> 8)) {
            ++badFrames_;
            in_.erase(in_.begin());
            continue;
        }
        const std::vector<uint8_t> whole(in_.begin(), in_.begin() + static_cast<long>(length + 4));
        in_.erase(in_.begin(), in_.begin() + static_cast<long>(length + 4));
        heard_.push_back(whole);
        handle(whole);
        ++frames;
    }
    writeDue();
    return frames;
}

// Applies one checked frame to the state and queues the answer. A command that is unknown or has
// too little data changes nothing but is still answered, with an empty payload unless its case
// fills one.
void simFrontPanel::handle(const std::vector<uint8_t>& whole) {
    const uint8_t command = whole[0];
    const size_t length = whole[1];
    const uint8_t* data = whole.data() + 2;
    std::vector<uint8_t> answer;
    switch (command) {
        case 2:
            // The record is stored as received, without checking its own CRC, so a bad one can be
            // read back with command 3.
            if (length >= userFlashSize) std::copy_n(data, userFlashSize, state_.userFlash.begin());
            break;
        case 3:
            answer.assign(state_.userFlash.begin(), state_.userFlash.end());
            break;
        case 4:
            ++state_.powerUpSaves;
            break;
        case 9:
            // The first byte selects one of the eight characters and the next eight are its
            // pattern.
            if (length >= 9 && data[0] < 8) std::copy_n(data + 1, 8, state_.characters[data[0]].begin());
            break;
        case 11:
            if (length >= 2) {
                state_.cursorColumn = data[0];
                state_.cursorRow = data[1];
            }
            break;
        case 12:
            if (length >= 1) state_.cursorStyle = data[0];
            break;
        case 13:
            if (length >= 1) state_.contrast = data[0];
            break;
        case 14:
            if (length >= 1) state_.backlight = data[0];
            break;
        case 23:
            state_.keyReporting = true;
            break;
        case 24:
            answer.push_back(state_.keyState);
            break;
        case 30:
            answer.assign(statusSize, 0);
            answer[13] = static_cast<uint8_t>(state_.contrast);
            break;
        case 31:
            if (length >= 2 && data[1] < rows && data[0] < columns) {
                std::string& row = state_.screen[data[1]];
                // Text is cut at the right edge and does not wrap: five characters at column 18
                // leave only two written. Replacing equal counts keeps the row at its full width.
                const size_t count = std::min<size_t>(length - 2, columns - data[0]);
                row.replace(data[0], count, reinterpret_cast<const char*>(data + 2), count);
            }
            break;
        case 34:
            if (length >= 2 && data[0] < pins) state_.ledPins[data[0]] = data[1];
            break;
        default:
            break;
    }
    // The silent check comes after the switch, so a silent panel still takes on the new state.
    if (faults_.silent) return;
    std::vector<uint8_t> bytes = frame(static_cast<uint8_t>(command | answerBit), answer);
    // Flipping bits in the last byte alone is enough to make the CRC wrong for certain.
    if (faults_.badCrc) bytes.back() ^= 0x5A;
    queueOut(std::move(bytes), monotonicUs() + faults_.lateUs);
}

void simFrontPanel::pressKey(uint8_t code) {
    // The report is due at once but still queues behind answers that are not yet due. It is sent
    // whether or not keyReporting is set.
    queueOut(frame(keyReportId, {code}), monotonicUs());
    writeDue();
}

void simFrontPanel::injectRaw(const std::vector<uint8_t>& bytes) {
    queueOut(bytes, monotonicUs());
    writeDue();
}

void simFrontPanel::queueOut(std::vector<uint8_t> bytes, int64_t dueUs) { out_.push_back({std::move(bytes), dueUs}); }

// Only the front of the queue is looked at, so bytes leave in the order they were queued, and a
// late answer holds back everything behind it.
void simFrontPanel::writeDue() {
    const int64_t now = monotonicUs();
    while (!out_.empty() && out_.front().dueUs <= now) {
        pending& next = out_.front();
        if (faults_.byteAtATime) {
            writeBytes(next.bytes.data(), 1);
            next.bytes.erase(next.bytes.begin());
            if (next.bytes.empty()) out_.pop_front();
            // One byte goes out per call even if more is due, so the driver sees a frame arrive in
            // pieces.
            return;
        }
        writeBytes(next.bytes.data(), next.bytes.size());
        out_.pop_front();
    }
}

void simFrontPanel::writeBytes(const uint8_t* bytes, size_t count) {
    int before = 0;
    // Bytes the driver has not read yet are counted first, so that the wait below can tell the new
    // ones from them.
    if (deliveryWait_) ioctl(slave_.get(), FIONREAD, &before);
    size_t done = 0;
    while (done < count) {
        const ssize_t written = write(master_.get(), bytes + done, count - done);
        if (written > 0) {
            done += static_cast<size_t>(written);
        } else if (errno == EAGAIN) {
            pollfd p{master_.get(), POLLOUT, 0};
            // If the line stays full for the whole wait, the rest is given up; writeDue() removes
            // the entry all the same.
            if (poll(&p, 1, deliveryWaitMs) <= 0) return;
        } else if (errno != EINTR) {
            return;
        }
    }
    if (!deliveryWait_) return;
    // The pseudo-terminal hands the bytes over a moment later; wait until they are there.
    for (int waited = 0; waited < deliveryWaitMs * 10; ++waited) {
        int now = 0;
        // With 3 bytes unread before and 5 written, this waits for 8. If another thread reads the
        // slave meanwhile, the sum may never be reached, and the loop ends after 10000 turns of
        // 100 µs, about a second.
        if (ioctl(slave_.get(), FIONREAD, &now) != 0 || now >= before + static_cast<int>(count)) return;
        usleep(100);
    }
}

std::vector<uint8_t> simFrontPanel::commandsHeard() const {
    std::vector<uint8_t> commands;
    for (const auto& f : heard_) commands.push_back(f[0]);
    return commands;
}

std::string simFrontPanel::render() const {
    std::string text = "+" + std::string(columns, '-') + "+\n";
    for (const std::string& row : state_.screen) {
        std::string shown = row;
        // Panel glyphs and programmable characters as a terminal can show them.
        for (char& c : shown)
            if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126) c = '#';
        text += "|" + shown + "|\n";
    }
    text += "+" + std::string(columns, '-') + "+\n";
    char leds[160];
    // LED k takes pins 6 + 2k and 5 + 2k, the higher pin first: LED1 shows pins 8 and 7.
    snprintf(leds, sizeof leds, "LED0 %3d/%3d  LED1 %3d/%3d  LED2 %3d/%3d  LED3 %3d/%3d  backlight %3d contrast %3d\n",
             state_.ledPins[6], state_.ledPins[5], state_.ledPins[8], state_.ledPins[7], state_.ledPins[10],
             state_.ledPins[9], state_.ledPins[12], state_.ledPins[11], state_.backlight, state_.contrast);
    return text + leds;
}
