// The simulated front panel: a 4 x 20 character display with six keys, four two-colour
// LEDs, backlight, contrast, eight programmable characters and a user flash record,
// behind the master side of a pseudo-terminal. The driver opens the slave side as its
// serial port. The panel answers every command (the answer id carries bit 6), sends key
// reports, and can misbehave on purpose: silence, bad CRCs, bytes one at a time, late
// answers, or any raw bytes the caller injects.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "osAbstraction/uniqueFd.h"

class simFrontPanel {
public:
    static constexpr int rows = 4;
    static constexpr int columns = 20;
    static constexpr int pins = 13;  // LED pins 5-12 are used
    static constexpr int userFlashSize = 16;

    enum keyCode : uint8_t { up = 1, down = 2, left = 3, right = 4, select = 5, xPressed = 6, xReleased = 12 };

    struct faults {
        bool silent = false;       // hears everything, answers nothing
        bool badCrc = false;       // answers with a spoilt CRC
        bool byteAtATime = false;  // one byte per service call
        int64_t lateUs = 0;        // answers this long after the command
    };

    // What the panel shows and keeps.
    struct state {
        std::array<std::string, rows> screen;
        int cursorRow = 0;
        int cursorColumn = 0;
        int cursorStyle = 0;
        int contrast = 120;
        int backlight = 0;
        std::array<int, pins> ledPins{};
        std::array<std::array<uint8_t, 8>, 8> characters{};
        std::array<uint8_t, userFlashSize> userFlash{};
        bool keyReporting = false;
        uint8_t keyState = 0;
        int powerUpSaves = 0;
    };

    // A fresh pseudo-terminal; valid() is false when none could be had.
    simFrontPanel();
    simFrontPanel(const simFrontPanel&) = delete;
    simFrontPanel& operator=(const simFrontPanel&) = delete;

    bool valid() const { return master_.valid(); }
    const std::string& portPath() const { return slavePath_; }
    int masterFd() const { return master_.get(); }

    // Reads what the driver sent, answers the complete frames, and writes what is due.
    // Returns the number of frames heard.
    int service();
    // Waits (real time, at most the time) for bytes from the driver.
    bool awaitBytes(int timeoutMs);
    // Serves the driver until the panel satisfies the condition, for at most the time
    // (real time); whether it did.
    bool serveUntil(const std::function<bool(const state&)>& done, int timeoutMs);
    // With this on, every write waits until the bytes can be read at the slave side, so
    // that a driver polled on the same thread finds them at once.
    void setDeliveryWait(bool on) { deliveryWait_ = on; }

    void pressKey(uint8_t code);
    void setKeyState(uint8_t keys) { state_.keyState = keys; }
    void injectRaw(const std::vector<uint8_t>& bytes);
    faults& faultModes() { return faults_; }
    // The user flash record as stored, CRC included; a wrong CRC can be given on purpose.
    void setUserFlash(const std::array<uint8_t, userFlashSize>& record) { state_.userFlash = record; }

    const state& panel() const { return state_; }
    // Every well-formed frame heard, whole, in order.
    const std::vector<std::vector<uint8_t>>& framesHeard() const { return heard_; }
    // The command bytes of the frames heard.
    std::vector<uint8_t> commandsHeard() const;
    int badFramesHeard() const { return badFrames_; }
    // The screen in a frame, then one line of the LEDs' element values.
    std::string render() const;

    // A frame as the panel sends it: id, length, data, CRC-16/X-25 low byte first.
    static std::vector<uint8_t> frame(uint8_t id, const std::vector<uint8_t>& data);

private:
    void handle(const std::vector<uint8_t>& frame);
    void queueOut(std::vector<uint8_t> bytes, int64_t dueUs);
    void writeDue();
    void writeBytes(const uint8_t* bytes, size_t count);

    uniqueFd master_;
    uniqueFd slave_;  // held open so the line never hangs up, and to see deliveries
    std::string slavePath_;
    std::vector<uint8_t> in_;
    struct pending {
        std::vector<uint8_t> bytes;
        int64_t dueUs;
    };
    std::deque<pending> out_;
    state state_;
    faults faults_;
    bool deliveryWait_ = false;
    std::vector<std::vector<uint8_t>> heard_;
    int badFrames_ = 0;
};
