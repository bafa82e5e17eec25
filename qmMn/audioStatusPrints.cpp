// The audio status prints of the console.
#include "qmMn/audioStatusPrints.h"

#include <iomanip>

#include "hardware/audioStatusRecord.h"
#include "hardware/exporterPciInterface.h"
#include "services/errTrcLog.h"

namespace {

// Fetches the card's audio status record afresh for each print and shows it either as the card's
// own text or as a table of columns. Both ways start in fetchStatus, which turns a non-zero result
// of the card into a warning and false, so that a failed fetch puts nothing on the stream.
// Warnings go to the log, the prints to the stream the caller hands in.
constexpr const char* sourceName = "qmMn";

const char* yesNoText(int32_t value) { return value != 0 ? "YES" : " NO"; }

bool fetchStatus(exporterPciInterface& card, ErrTrcLog* log, cardAudioStatus* status) {
    const int result = card.getAudioStatus(status);
    if (result == 0) return true;
    QM_REPORT(log, 4, 10026, sourceName, "Error %i getting audio status structure", result);
    return false;
}

// One line is 18 + 9 + 9 = 36 characters; setw holds for the next item only, so each column sets
// its own.
void row(std::ostream& out, const char* name, const char* analog, const char* digital) {
    out << std::setw(18) << name << std::setw(9) << analog << std::setw(9) << digital << '\n';
}

}  // namespace

int audioStatusText(exporterPciInterface& card, ErrTrcLog* log, char* buffer, int size) {
    cardAudioStatus status;
    if (!fetchStatus(card, log, &status)) return 0;
    const int length = card.formatAudioStatus(status, buffer, size);
    // Zero counts as a failure like a negative length, so callers have one value to test for.
    if (length <= 0) {
        QM_REPORT(log, 4, 10027, sourceName, "Error %i formatting audio status text", length);
        return 0;
    }
    return length;
}

void printAudioStatusText(exporterPciInterface& card, ErrTrcLog* log, std::ostream& out) {
    // Zeroed, so that a text shorter than the buffer has its end.
    char text[audioStatusTextSize] = {};
    if (audioStatusText(card, log, text, sizeof text) != 0) out << text;
}

void audioStatusStructPrint(exporterPciInterface& card, ErrTrcLog* log, std::ostream& out) {
    cardAudioStatus s;
    if (!fetchStatus(card, log, &s)) return;
    // Alignment stays with the stream: row relies on it being set here, and the last line sets it
    // to left.
    out << std::right;
    row(out, "Audio Status", "Analog", "Digital");
    row(out, "Lock:", yesNoText(s.analogLocked), yesNoText(s.digitalLocked));
    row(out, "Bypass:", yesNoText(s.bypassRequested), "N/A");
    row(out, "Route A->D:", yesNoText(s.digitalSlaved), "N/A");
    row(out, "Silence:", yesNoText(s.analogSilence), yesNoText(s.digitalSilence));
    row(out, "Capture Loss:", yesNoText(s.analogCaptureLosses), yesNoText(s.digitalCaptureLosses));
    row(out, "Play Undrrun:", yesNoText(s.analogPlayUnderruns), yesNoText(s.digitalPlayUnderruns));
    row(out, "Protocol Err:", yesNoText(s.analogProtocolErrors), yesNoText(s.digitalProtocolErrors));
    // The rates are numbers, which row does not take, so its widths are repeated here.
    out << std::setw(18) << "Sample Rate:" << std::setw(9) << s.analogRate << std::setw(9) << s.digitalRate << '\n';
    out << std::left;
}
