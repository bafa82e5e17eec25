// The driver of the front panel (a 4 x 20 character display with six keys, four
// two-colour LEDs, a backlight and a user flash area) on a serial port: it finds the
// panel, sends one command at a time from one coalescing buffer per message type, parses
// what the panel sends, turns key reports into events, dims the backlight, flashes the
// LEDs and runs the panel's own settings screens. Polled; no thread of its own.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <termios.h>

#include "osAbstraction/traceLevel.h"
#include "services/cppTimer.h"
#include "services/faultEpisode.h"
#include "ui/lcdPanelTables.h"

class ErrTrcLog;

// Event codes of serviceLcd besides the key codes 1-17. The keypad itself sends only
// 1-5 (up, down, left, right, select), X pressed and X released; the other codes are
// the driver's own (X combinations, settings screens, the link failure).
namespace lcdEvent {
constexpr int none = 0;
constexpr int xPressed = 6;
constexpr int xReleased = 12;
constexpr int xComboOffset = 12;  // a key while X is held: 13-17
constexpr int xReleasedAfterCombo = 24;
constexpr int screenOpened = 26;
constexpr int screenRunning = 27;
constexpr int screenClosed = 28;
constexpr int linkFailure = 29;
}  // namespace lcdEvent

class lcdPanel {
public:
    static constexpr int rows = 4;
    static constexpr int columns = 20;
    static constexpr int maxData = 22;
    static constexpr int frameOverhead = 4;  // command, length and the two CRC bytes
    static constexpr int maxFrame = maxData + frameOverhead;
    static constexpr int rxBufferSize = 100;
    static constexpr int portCount = 10;
    static constexpr int scanRounds = 20;
    static constexpr int userFlashSize = 16;
    static constexpr int statusSize = 15;
    static constexpr uint8_t keyReportId = 0x80;
    static constexpr uint8_t answerBit = 0x40;

    // The user flash record: dimmed level, time-out, normal level, LED brightness, ten
    // bytes kept as read, and the CRC of the first fourteen.
    struct userFlash {
        uint8_t dimmedLevel = 0;
        uint8_t timeoutSeconds = 60;  // 0 never dims
        uint8_t normalLevel = 60;
        uint8_t ledBrightness = 40;
        std::array<uint8_t, 10> further{};
    };

    // What was sent and answered of one message type.
    struct typeCounters {
        int queued = 0;  // requests, coalesced or not
        int sends = 0;
        int answers = 0;
        int failures = 0;
    };

    // The ports are tried by this pattern with their numbers 0-9.
    explicit lcdPanel(const char* portPattern = "/dev/ttyS%i");
    ~lcdPanel();
    lcdPanel(const lcdPanel&) = delete;
    lcdPanel& operator=(const lcdPanel&) = delete;

    // Finds the panel and sets it up: 0, or 1 when no port answered.
    int lcdInit(traceLevel* level, ErrTrcLog* log);
    // One step: an event code (lcdEvent, or a key code).
    int serviceLcd();

    // 0 queued, 1 for a type outside the table. Row messages carry column and row first.
    int queueLcdMsg(int type, int length, const uint8_t* data, int row, int column);
    void writeLcdRow(int row, int column, const char* text, int length);
    void setCursor(int row, int column);
    void setCursorStyle(int style);  // 0 hidden, 4 shown
    void setBacklight(int level);
    void setContrast(int value);
    void fillRow(int row, char character);

    // Colour bit 0 lights the first element, bit 1 the second; 15 keeps the colour.
    void setLedColour(int led, int colour, bool flash);
    void setAllLeds(int colour, int brightness, bool flash);
    void setLedPowerUpColour(int led, int colour);

    void setSpecialCharSet(int set);
    void setBootLine(int row, const char* text);
    void writePowerUpState();
    void writeUserFlash();
    // Services the panel until everything queued is answered, for at most the time (and
    // never more than 1 s); the events meanwhile are dropped.
    void waitLcdResponse(float seconds, const char* what);
    void showShutdown();
    // Opens (event 26, with the screen type), steps or closes the panel's own settings
    // screen; 26, 27 or 28.
    int settingsStep(int event, bool sweep, int screenType);

    // Takes bytes as if the port had delivered them; returns how many fitted.
    int acceptRxBytes(const uint8_t* bytes, int count);

    bool portOpen() const { return port_ > 0; }
    // True once after the panel, lost to a hang-up or read errors, was found again: its
    // screen, characters and LEDs are to be sent anew.
    bool takeReconnection();
    bool commandOutstanding() const { return outstanding_; }
    bool settingsScreenActive() const { return screen_ != lcdTables::settingsScreen::none; }
    const userFlash& userFlashRecord() const { return flash_; }
    const typeCounters& counters(int type) const { return buffers_[static_cast<size_t>(type)].counts; }
    // Frames written to the ports since construction.
    int framesSent() const { return framesSent_; }
    int contrast() const { return status_[13]; }
    bool dimmed() const { return dimmed_; }
    int ledBrightness() const { return flash_.ledBrightness; }

private:
    struct messageBuffer {
        std::array<uint8_t, maxFrame> frame{};
        int length = 0;  // data bytes
        bool hasContent = false;
        bool inFlight = false;
        bool keep = false;
        typeCounters counts;
        int32_t lastAnswerMs = 0;
    };
    struct frameIn {
        uint8_t id = 0;
        int length = 0;
        std::array<uint8_t, maxData> data{};
    };
    struct led {
        int colour = 0;  // bit 0 first element, bit 1 second
        int brightness = 0;
        bool flashing = false;
        int powerUpColour = 1;
    };
    struct settingsState {
        int value = 0;
        int valueAtOpening = 0;
        cppTimer quietTimer{};
        bool sweeping = false;
        int direction = 0;
        int turns = 0;
        cppTimer sweepTimer{};
    };

    int AddCmndMgr(int type, uint8_t command, bool keep);
    bool openPort(int number);
    void closePort();
    bool ping();
    // What lcdInit queues once a port answers.
    void startFoundPanel();
    // The port ended (hang-up) or keeps failing: closed, and the search starts.
    void losePort(const char* why);
    bool portHungUp() const;
    // One port of the search, at most one per search period.
    void searchStep();
    void sendNextLcdMsg();
    void readBytes();
    uint8_t getByte();
    bool parseLcdRx(frameIn& frame);
    int handleFrame(const frameIn& frame);
    int keyReport(int key);
    void takeUserFlash(const frameIn& frame);
    void serviceBacklight();
    void sendLedElement(int index, int element, int value);
    // The LED's lit elements at its brightness, or off.
    void sendLedElements(int index, bool lit);
    void evaluateFlashing();
    void serviceFlashing();
    void refreshLeds();
    void sendCharacter(const lcdTables::character& entry);
    // Settings screens.
    int openSettings(lcdTables::settingsScreen screen, bool sweep);
    int settingsKey(int key);
    int settingsTick();
    void settingsSendValue();
    void drawSettingsValue();
    int acceptSettings();
    int cancelSettings();
    lcdTables::settingsScreen closeSettings();
    void restoreAfterSettings(lcdTables::settingsScreen closed);

    std::string portPattern_;
    int port_ = 0;
    termios savedAttributes_{};
    bool attributesSaved_ = false;

    std::array<messageBuffer, lcdTables::typeCount> buffers_{};
    int registered_ = 0;
    std::array<bool, 64> commandRegistered_{};
    std::deque<int> sendQueue_;
    bool outstanding_ = false;
    uint8_t outstandingCommand_ = 0;
    int outstandingType_ = -1;
    cppTimer answerTimer_{};
    int consecutiveTimeouts_ = 0;
    int framesSent_ = 0;

    std::array<uint8_t, rxBufferSize> rx_{};
    int rxCount_ = 0;
    int readFailures_ = 0;
    bool searching_ = false;
    int searchPort_ = 0;
    cppTimer searchTimer_{};
    bool reconnected_ = false;
    // Key reports whose code the keypad never sends: dropped, and reported once a run of them.
    faultEpisode foreignKeyCodes_{"front panel key codes ignored", faultEpisode::quietPeriodSeconds};

    userFlash flash_;
    std::array<uint8_t, statusSize> status_{};
    std::array<std::string, rows> bootText_;
    bool bootTextSet_ = false;

    cppTimer backlightTimer_{};
    bool dimmed_ = false;
    uint8_t keyState_ = 0;
    bool xHeld_ = false;
    bool comboHappened_ = false;
    int dimChecks_ = 0;

    std::array<led, 4> leds_{};
    bool flashPhaseOn_ = true;
    bool flashingEnabled_ = false;
    cppTimer flashTimer_{};

    int cursorRow_ = 100;
    int cursorColumn_ = 100;
    int cursorStyle_ = 5;
    int characterSet_ = -1;

    lcdTables::settingsScreen screen_ = lcdTables::settingsScreen::none;
    settingsState settings_;

    traceLevel ownLevel_{1};
    traceLevel* pTraceLevel_ = &ownLevel_;
    ErrTrcLog* log_ = nullptr;
};

// The frame CRC: the reflected CRC-16 inverted (CRC-16/X-25), sent low byte first.
uint16_t lcdFrameCrc(const uint8_t* bytes, int count);
// The user flash record's CRC over its first fourteen bytes: the reflected CRC-16.
uint16_t lcdUserFlashCrc(const uint8_t* record);
