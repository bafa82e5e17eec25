// The panel's own settings screens (contrast, the two backlight levels, the backlight
// time-out and the LED brightness): the value on row 0 changed by the arrow keys and
// sent at once, accepted by select or a quiet period, cancelled by X; the contrast and
// backlight screens can also sweep their value on their own.
#include <algorithm>
#include <cstdio>
#include <string>

#include "services/cppTimer.h"
#include "ui/LCD4x20.h"

namespace {

// At a step of 2 every 0.04 s, one pass of the contrast range 30 to 180 takes 75 steps, about 3 s,
// or longer if the ticks come more slowly.
constexpr float sweepStepSeconds = 0.04f;
constexpr int sweepStep = 2;
constexpr int sweepTurnsToCancel = 5;
// These codes are the index bytes of the tick and the cross in character set 0.
constexpr char acceptGlyph = 2;
constexpr char cancelGlyph = 1;

struct sweepRange {
    int low;
    int high;
};
constexpr sweepRange contrastSweep{30, 180};
constexpr sweepRange backlightSweep{0, 100};

// Pads or cuts to exactly one row, because writeLcdRow is told to take `columns` characters
// whatever the text's length.
std::string padded(const char* text) {
    std::string line(text);
    line.resize(lcdPanel::columns, ' ');
    return line;
}

}  // namespace

// Entry point for every event: screenOpened picks the screen, 0 is a timer tick and other values
// are keys. A step with no screen active goes through cancelSettings, so the caller is told
// screenClosed.
int lcdPanel::settingsStep(int event, bool sweep, int screenType) {
    // Rows 2 and 3 print characters 2 and 1, which are the tick and the cross only in set 0; set 1
    // has level marks at those codes.
    setSpecialCharSet(0);
    if (event == lcdEvent::screenOpened) {
        // Checked before the cast, since the type later indexes settingsLooks, whose row 0 is no
        // real screen.
        if (screenType < 1 || screenType > 5) return lcdEvent::screenClosed;
        return openSettings(static_cast<lcdTables::settingsScreen>(screenType), sweep);
    }
    if (!settingsScreenActive()) return cancelSettings();
    if (event == 0) return settingsTick();
    return settingsKey(event);
}

int lcdPanel::openSettings(lcdTables::settingsScreen screen, bool sweep) {
    // Set first: drawSettingsValue and settingsSendValue both choose what to do by screen_.
    screen_ = screen;
    settings_ = settingsState{};
    switch (screen) {
        case lcdTables::settingsScreen::contrast:
            settings_.value = status_[13];
            break;
        case lcdTables::settingsScreen::normalBacklight:
            settings_.value = flash_.normalLevel;
            break;
        case lcdTables::settingsScreen::dimmedBacklight:
            settings_.value = flash_.dimmedLevel;
            break;
        case lcdTables::settingsScreen::backlightTimeout:
            settings_.value = flash_.timeoutSeconds;
            break;
        // Only the LED screen comes here, as settingsStep lets through types 1 to 5 alone.
        default:
            settings_.value = flash_.ledBrightness;
            break;
    }
    // Taken before a sweep moves the value; cancelSettings puts the LED brightness back from it.
    settings_.valueAtOpening = settings_.value;
    const lcdTables::settingsLook& look = lcdTables::settingsLooks[static_cast<size_t>(screen)];
    tmrStart(&settings_.quietTimer, look.quietSeconds);
    if (sweep && screen == lcdTables::settingsScreen::contrast) {
        settings_.sweeping = true;
        // Heads for the farther end: a stored 100 opens at 102 going up, a stored 101 at 99 going
        // down.
        settings_.direction = settings_.value <= 100 ? 1 : -1;
        settings_.value += sweepStep * settings_.direction;
    } else if (sweep && screen == lcdTables::settingsScreen::normalBacklight) {
        settings_.sweeping = true;
        // Starts at the top going down, so reaching 0 is the first turn. The sixth turn is back at
        // 100, after 300 steps or about 12 s.
        settings_.direction = -1;
        settings_.value = backlightSweep.high;
    }
    if (settings_.sweeping) tmrStart(&settings_.sweepTimer, sweepStepSeconds);

    char help[32];
    snprintf(help, sizeof help, " \xE0/\xDE=+/-%i \xE1/\xDF=+/-%02i ", look.smallStep, look.largeStep);
    const std::string helpLine = padded(help);
    char accept[32];
    snprintf(accept, sizeof accept, "       %c to Accept   ", acceptGlyph);
    char cancel[32];
    snprintf(cancel, sizeof cancel, "       %c to Cancel   ", cancelGlyph);
    drawSettingsValue();
    writeLcdRow(1, 0, helpLine.data(), columns);
    writeLcdRow(2, 0, padded(accept).data(), columns);
    writeLcdRow(3, 0, padded(cancel).data(), columns);
    // Only a sweep has already moved the value; otherwise the first key is what sends one.
    if (settings_.sweeping) settingsSendValue();
    return lcdEvent::screenOpened;
}

void lcdPanel::drawSettingsValue() {
    const lcdTables::settingsLook& look = lcdTables::settingsLooks[static_cast<size_t>(screen_)];
    char text[32];
    if (screen_ == lcdTables::settingsScreen::backlightTimeout && settings_.value == 0)
        snprintf(text, sizeof text, "BACKLGHT TIMEOUT OFF");
    else
        snprintf(text, sizeof text, look.valueFormat, settings_.value);
    writeLcdRow(0, 0, padded(text).data(), columns);
}

// The time-out has nothing to preview, so it falls to the default and takes effect only when
// accepted.
void lcdPanel::settingsSendValue() {
    switch (screen_) {
        case lcdTables::settingsScreen::contrast:
            setContrast(settings_.value);
            break;
        case lcdTables::settingsScreen::normalBacklight:
        case lcdTables::settingsScreen::dimmedBacklight:
            setBacklight(settings_.value);
            break;
        case lcdTables::settingsScreen::ledBrightness:
            // The preview overwrites the stored brightness itself, unlike the backlight levels,
            // which change in flash_ only on accept.
            flash_.ledBrightness = static_cast<uint8_t>(settings_.value);
            refreshLeds();
            break;
        default:
            break;
    }
}

// Keys 1 to 4 are up, down, left and right, 5 selects and 6 is X. Any other key returns early,
// neither ending a sweep nor prolonging the quiet period.
int lcdPanel::settingsKey(int key) {
    const lcdTables::settingsLook& look = lcdTables::settingsLooks[static_cast<size_t>(screen_)];
    int change = 0;
    switch (key) {
        case 1:
            change = look.smallStep;
            break;
        case 2:
            change = -look.smallStep;
            break;
        case 3:
            change = -look.largeStep;
            break;
        case 4:
            change = look.largeStep;
            break;
        case 5:
            return acceptSettings();
        case 6:
            return cancelSettings();
        default:
            return lcdEvent::screenRunning;
    }
    // A key ends the sweep where it stands.
    settings_.sweeping = false;
    // Contrast 245 plus 15 gives 260 and is held at 250. No maximum exceeds 250, so the result
    // fits the uint8_t it is stored in.
    settings_.value = std::clamp(settings_.value + change, look.minimum, look.maximum);
    // The quiet timer has run since opening, even through a sweep; without this restart the next
    // tick could accept at once.
    tmrRestart(&settings_.quietTimer);
    drawSettingsValue();
    settingsSendValue();
    return lcdEvent::screenRunning;
}

// While sweeping, the quiet timer is not consulted, so a sweep left alone ends in a cancel and
// never stores a value.
int lcdPanel::settingsTick() {
    if (!settings_.sweeping) return tmrExpired(&settings_.quietTimer) ? acceptSettings() : lcdEvent::screenRunning;
    if (!tmrRestartIfExpired(&settings_.sweepTimer)) return lcdEvent::screenRunning;
    const sweepRange range = screen_ == lcdTables::settingsScreen::contrast ? contrastSweep : backlightSweep;
    settings_.value += sweepStep * settings_.direction;
    if (settings_.value >= range.high || settings_.value <= range.low) {
        // An odd contrast can step past the end: 31 goes to 29 and is brought back to 30 before
        // the direction turns.
        settings_.value = std::clamp(settings_.value, range.low, range.high);
        settings_.direction = -settings_.direction;
        // The count is raised before the comparison, so five turns carry on and the sixth cancels.
        if (++settings_.turns > sweepTurnsToCancel) return cancelSettings();
    }
    drawSettingsValue();
    settingsSendValue();
    return lcdEvent::screenRunning;
}

// The screen is closed before the stored values are written: writing waits for the
// panel, and the service it runs meanwhile must not step the screen again.
int lcdPanel::acceptSettings() {
    const lcdTables::settingsScreen closed = closeSettings();
    // Still valid after closeSettings, which clears only screen_ and the sweeping flag.
    const uint8_t value = static_cast<uint8_t>(settings_.value);
    switch (closed) {
        case lcdTables::settingsScreen::contrast:
            status_[13] = value;
            writePowerUpState();
            break;
        case lcdTables::settingsScreen::normalBacklight:
            flash_.normalLevel = value;
            writePowerUpState();
            writeUserFlash();
            break;
        case lcdTables::settingsScreen::dimmedBacklight:
            flash_.dimmedLevel = value;
            writeUserFlash();
            break;
        case lcdTables::settingsScreen::backlightTimeout:
            flash_.timeoutSeconds = value;
            // tmrRestart takes no duration, so the new time-out has to be given to the timer here.
            tmrStart(&backlightTimer_, static_cast<float>(flash_.timeoutSeconds));
            writeUserFlash();
            break;
        case lcdTables::settingsScreen::ledBrightness:
            flash_.ledBrightness = value;
            writeUserFlash();
            break;
        default:
            break;
    }
    restoreAfterSettings(closed);
    return lcdEvent::screenClosed;
}

// Undoes only what was previewed: contrast is sent again from status_[13], the LED brightness
// returns to its opening value, and restoreAfterSettings handles the backlight. A time-out was
// never applied.
int lcdPanel::cancelSettings() {
    const lcdTables::settingsScreen closed = closeSettings();
    switch (closed) {
        case lcdTables::settingsScreen::contrast:
            setContrast(status_[13]);
            break;
        case lcdTables::settingsScreen::ledBrightness:
            flash_.ledBrightness = static_cast<uint8_t>(settings_.valueAtOpening);
            refreshLeds();
            writeUserFlash();
            break;
        default:
            break;
    }
    restoreAfterSettings(closed);
    return lcdEvent::screenClosed;
}

// Returns the screen that was open, since callers still need it once screen_ is none.
lcdTables::settingsScreen lcdPanel::closeSettings() {
    const lcdTables::settingsScreen closed = screen_;
    screen_ = lcdTables::settingsScreen::none;
    settings_.sweeping = false;
    return closed;
}

// Both backlight screens preview on the one backlight, so either ends at the normal level:
// accepting a dimmed level of 10 with a normal level of 80 returns the panel to 80.
void lcdPanel::restoreAfterSettings(lcdTables::settingsScreen closed) {
    if (closed == lcdTables::settingsScreen::normalBacklight || closed == lcdTables::settingsScreen::dimmedBacklight)
        setBacklight(flash_.normalLevel);
    tmrRestart(&backlightTimer_);
}
