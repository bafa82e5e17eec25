// The editor's live status: the records handed over by the control unit, the status
// screens drawn from them, from the configuration and from the network interfaces, the
// text screens of the version block and the fault text, and the status rows' labels.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <utility>

#include "config/generic_cfg.h"
#include "services/clock.h"
#include "services/trace.h"
#include "ui/ethInterface.h"
#include "ui/statusRecords.h"
#include "ui/treeEditor.h"

namespace {

constexpr const char* noData = " -no data available-";
constexpr int32_t useGpsTimeItem = 17;
constexpr int32_t eth0ModeItem = 41;
constexpr int32_t eth1ModeItem = 44;
constexpr int32_t disabledByUser = 1;

// The attribute has the compiler check the arguments against the pattern, as it does for printf.
std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* pattern, ...) {
    char text[512];
    va_list args;
    va_start(args, pattern);
    // Bounded by the buffer: a longer result is cut to 511 characters and still terminated.
    vsnprintf(text, sizeof text, pattern, args);
    va_end(args);
    return text;
}

// Every line exactly the width: cut, or padded with blanks.
treeEditor::screenText fitted(treeEditor::screenText lines, int width) {
    // A negative width is raised to 0 first, since converted to size_t it would become a huge
    // length and make resize throw.
    for (std::string& line : lines) line.resize(static_cast<size_t>(std::max(0, width)), ' ');
    return lines;
}

treeEditor::screenText noDataScreen() { return {noData, noData, noData}; }

char bitChar(uint32_t word, int bit) { return (word >> bit) & 1u ? '1' : '0'; }

// Every text is 20 characters long with its state flush right, so a change of state overwrites the
// same columns. States 1 to 3 share one text, and a value outside 0 to 6 takes the default.
std::string gpsStateText(int32_t state) {
    switch (state) {
        case 0:
            return "Status   GPS ACQUIRE";
        case 1:
        case 2:
        case 3:
            return "Status     PLL ALIGN";
        case 4:
            return "Status  PLL UNLOCKED";
        case 5:
            return "Status   TIME SYNCED";
        case 6:
            return "Status      HOLDOVER";
        default:
            return "Status UNKNOWN STATE";
    }
}

int32_t itemValue(generic_cfg* cfg, int32_t id, int32_t fallback) {
    return cfg ? cfg->registry().intValueOr(id, fallback) : fallback;
}

}  // namespace

// ---- records -----------------------------------------------------------------------------

void treeEditor::setRecord(const uint8_t*& slot, const uint8_t* record, uint32_t bit, const char* trace) {
    // A null record leaves the held one in place; taking a record away is the work of
    // dropStatusRecords. The slot keeps the pointer and not a copy, so the bytes must stay valid
    // until the record is replaced or dropped. The dirty bit is set even when the same pointer
    // comes again.
    if (!record) return;
    slot = record;
    dirtyBits |= bit;
    QM_TRACE(pTraceLevel, 3, "%s\n", trace);
}

void treeEditor::setAudioLevelsData(const uint8_t* record) {
    setRecord(audioLevels, record, statusBit::audioLevels, "New Audio Levels Rxd");
}
void treeEditor::setIfBoardStatusData(const uint8_t* record) {
    setRecord(ifBoardStatus, record, statusBit::ifBoard, "New IF Board Status Rxd");
}
void treeEditor::setGpsStatusData(const uint8_t* record) {
    setRecord(gpsStatus, record, statusBit::gps, "New GPS Board Status Rxd");
}
void treeEditor::setSystemStatusData(const uint8_t* record) {
    setRecord(systemStatus, record, statusBit::system, "New System Status Rxd");
}
void treeEditor::setAudioStatusData(const uint8_t* record) {
    setRecord(audioStatus, record, statusBit::audioStatus, "New Audio Status Rxd");
}
void treeEditor::setDiversityDelayData(const uint8_t* record) {
    setRecord(diversityDelay, record, statusBit::diversityDelay, "New Diversity Delay Status Rxd");
}
void treeEditor::setVersionData(const uint8_t* record) {
    setRecord(versionBlock, record, statusBit::version, "New Version Information Rxd");
}
void treeEditor::setStatusTextData(const uint8_t* record) {
    setRecord(statusText, record, statusBit::statusText, "New Status Information Rxd");
}

// Pairs each status bit with the address of its pointer, so that one loop can clear whichever
// records the mask names. A new kind of record needs an entry here as well as its setter.
void treeEditor::dropStatusRecords(uint32_t bits) {
    const std::pair<uint32_t, const uint8_t**> held[] = {
        {statusBit::audioLevels, &audioLevels}, {statusBit::ifBoard, &ifBoardStatus},
        {statusBit::gps, &gpsStatus},           {statusBit::system, &systemStatus},
        {statusBit::audioStatus, &audioStatus}, {statusBit::diversityDelay, &diversityDelay},
        {statusBit::version, &versionBlock},    {statusBit::statusText, &statusText},
    };
    for (const auto& [bit, record] : held) {
        // A record that is not held sets no dirty bit, so dropping it twice marks its screen once.
        if ((bits & bit) == 0 || !*record) continue;
        *record = nullptr;
        dirtyBits |= bit;
    }
}

void treeEditor::setStatusLineLabel(int row, const char* label) { rowSet.setLabel(row, label); }

// ---- status screens ----------------------------------------------------------------------

void treeEditor::drawStatusScreen(int32_t id) {
    const screenText text = statusScreen(id);
    // The body may have fewer than three lines, in which case the last texts are left out; with
    // more, the second loop fills the rest. Each line is filled before the text is put, as the
    // no-data texts are not always padded to the width.
    for (int k = 0; k < std::min(3, bodyLineCount()); ++k) {
        menuLines::fill(bodyLine(k), width);
        menuLines::put(bodyLine(k), width, 0, text[static_cast<size_t>(k)]);
    }
    for (int k = 3; k < bodyLineCount(); ++k) menuLines::fill(bodyLine(k), width);
}

treeEditor::screenText treeEditor::statusScreen(int32_t id) {
    switch (id) {
        case 330:
            // Both level screens read the same record at different offsets, but each has its own
            // pair of accumulators, so that digital and analog readings do not mix in one average
            // or peak.
            return levelScreen(audioLevels, statusRecord::digitalLevelsOffset, levels[2], levels[3]);
        case 331:
            return levelScreen(audioLevels, statusRecord::analogLevelsOffset, levels[0], levels[1]);
        case 332:
            return ifInputsScreen();
        case 333:
            return ifOutputsScreen();
        case 334:
            return gpsStatusScreen(width);
        case 335:
            return dateTimeScreen(width);
        case 339:
            return audioStatusScreen();
        case 341:
            return diversityDelayScreen();
        case 342:
            return ethStatusScreen(0, width);
        case 343:
            return ethStatusScreen(1, width);
        default:
            return {};
    }
}

treeEditor::screenText treeEditor::levelScreen(const uint8_t* record, size_t offset, levelMeter::accumulator& left,
                                               levelMeter::accumulator& right) const {
    if (!record) return noDataScreen();
    const statusRecord::inputLevels in = statusRecord::readInputLevels(record, offset);
    // Building the screen also feeds the accumulators: every call with a record adds one reading,
    // while a call without one returned above and leaves them as they were.
    left.add(in.leftLower, in.leftUpper);
    right.add(in.rightLower, in.rightUpper);
    const int n = width - 3;
    const auto barOf = [&](float lower, float upper) {
        return levelMeter::bar(n, levelMeter::readingDb(lower, levelMeter::barFloorDb),
                               levelMeter::readingDb(upper, levelMeter::barFloorDb), barLook, pTraceLevel);
    };
    // The third line gives average/peak for the left and then the right channel. With numbers of
    // up to three characters, such as -12, it is 20 characters long.
    return fitted({"L:" + barOf(in.leftLower, in.leftUpper), "R:" + barOf(in.rightLower, in.rightUpper),
                   format("%3.0f/%3.0fdB  %3.0f/%3.0fdB", static_cast<double>(left.averageDb()),
                          static_cast<double>(left.peakDb()), static_cast<double>(right.averageDb()),
                          static_cast<double>(right.peakDb()))},
                  width);
}

treeEditor::screenText treeEditor::ifInputsScreen() const {
    if (!ifBoardStatus) return noDataScreen();
    const uint32_t inputs = statusRecord::readIfBoardStatus(ifBoardStatus).inputs;
    QM_TRACE(pTraceLevel, 1, "IF inputs: %04x\n", inputs & 0xFFFFu);
    std::string bits;
    // Highest bit first, with a blank before bits 15, 11, 7 and 3, which makes 16 digits and 4
    // blanks. Inputs of 0x8001 give " 1000 0000 0000 0001".
    for (int bit = 15; bit >= 0; --bit) {
        if (bit % 4 == 3) bits += ' ';
        bits += bitChar(inputs, bit);
    }
    // The two legend lines are read downwards and depend on the spacing above: their letters stand
    // under bits 11 to 8, 7, 4, 3 and 2. Changing the grouping of the digits means moving the
    // letters too.
    return fitted({bits, "      RRDD B  W PR  ", "      UDDI P  E RS  "}, width);
}

treeEditor::screenText treeEditor::ifOutputsScreen() const {
    if (!ifBoardStatus) return noDataScreen();
    const uint32_t out = statusRecord::readIfBoardStatus(ifBoardStatus).outputs;
    QM_TRACE(pTraceLevel, 1, "IF outputs: %04x\n", out & 0xFFFFu);
    const auto b = [out](int bit) { return bitChar(out, bit); };
    // Lowest bit first, unlike the inputs screen. Outputs of 0x0011 show dic1 and shd1 and every
    // other digit as 0; bits 11 to 15 are printed without a name.
    return fitted({format("dic%c rmp%c dly%c bps%c ", b(0), b(1), b(2), b(3)),
                   format("shd%c opr%c dyn%c alm%c ", b(4), b(5), b(6), b(7)),
                   format("psw%c rst%c bpc%c %c%c%c%c%c", b(8), b(9), b(10), b(11), b(12), b(13), b(14), b(15))},
                  width);
}

treeEditor::screenText treeEditor::gpsStatusScreen(int lineWidth) const {
    if (!gpsStatus) return fitted(noDataScreen(), lineWidth);
    const statusRecord::gpsStatus gps = statusRecord::readGpsStatus(gpsStatus);
    const double latitude = static_cast<double>(gps.latitude) / 1e7;
    const double longitude = static_cast<double>(gps.longitude) / 1e7;
    // The satellites are counted as the set bits of the mask, so 0x0000000F gives 4, and an hdop
    // of 6 is shown as 1.2. The sign of a coordinate becomes its letter and the number is printed
    // without it: a latitude of -338500000 gives "S33.85000". Longitude has one column more for
    // its third digit.
    return fitted({gpsStateText(gps.state),
                   format("Sats %2d    HDOP %4.1f", __builtin_popcount(gps.satelliteMask), gps.hdop * 0.2),
                   format("%c%8.5f %c%9.5f", gps.latitude > 0 ? 'N' : 'S', latitude < 0 ? -latitude : latitude,
                          gps.longitude > 0 ? 'E' : 'W', longitude < 0 ? -longitude : longitude)},
                  lineWidth);
}

treeEditor::screenText treeEditor::dateTimeScreen(int lineWidth) const {
    static constexpr const char* months[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The time itself comes from the clock and not from the record, yet the screen shows no date
    // until a GPS record is held, even when the configuration does not use GPS time.
    if (!gpsStatus) return fitted(noDataScreen(), lineWidth);
    const time_t now = activeClock().wall().tv_sec;
    tm utc{};
    // gmtime_r returns null when the year does not fit; the month is checked because it indexes
    // the table below.
    if (!gmtime_r(&now, &utc) || utc.tm_mon < 0 || utc.tm_mon > 11) return fitted({"", "invalid time format ", ""}, lineWidth);
    std::string source = " time not GPS based ";
    // The lock flag is consulted only when the configuration takes its time from GPS; a missing
    // configuration counts as not doing so.
    if (itemValue(cfg, useGpsTimeItem, 0) != 0)
        source = statusRecord::readGpsStatus(gpsStatus).timeLocked != 0 ? " GPS time locked    " : " acquiring GPS time ";
    return fitted({format(" %s %2u, %4u        ", months[utc.tm_mon], static_cast<unsigned>(utc.tm_mday),
                          static_cast<unsigned>(utc.tm_year + 1900)),
                   format(" %02u:%02u:%02u %s", static_cast<unsigned>(utc.tm_hour), static_cast<unsigned>(utc.tm_min),
                          static_cast<unsigned>(utc.tm_sec), utc.tm_zone ? utc.tm_zone : ""),
                   source},
                  lineWidth);
}

treeEditor::screenText treeEditor::ethStatusScreen(int port, int lineWidth) const {
    // Queried afresh on each call, as no status record carries the state of the network ports.
    const ethInterfaceState state = queryEthInterface(port);
    if (!state.queried) return fitted({"   Unable to query", "   network device", ""}, lineWidth);
    if (!state.running) {
        // The configuration is asked only once the port is known not to be running, to tell a port
        // switched off by the user from a missing link.
        if (itemValue(cfg, port == 0 ? eth0ModeItem : eth1ModeItem, 0) == disabledByUser)
            return fitted({"   ethernet port is", "   disabled by user", ""}, lineWidth);
        return fitted({"   link is down or", "   disconnected", ""}, lineWidth);
    }
    std::string first = "IP " + state.address;
    // "IP " and the longest dotted address, 15 characters, make 18, so that "UP" stays in the same
    // two columns whatever the address.
    first.resize(18, ' ');
    const auto& hw = state.hardware;
    return fitted({first + "UP", "   " + state.netmask,
                   format("HW %02X:%02X:%02X:%02X:%02X:%02X", hw[0], hw[1], hw[2], hw[3], hw[4], hw[5])},
                  lineWidth);
}

treeEditor::screenText treeEditor::audioStatusScreen() const {
    if (!audioStatus) return noDataScreen();
    const std::string text = statusRecord::readAudioStatus(audioStatus).text;
    screenText shown{"", "", ""};
    size_t from = 0;
    // Each pass takes the text up to the next line end and starts the following one just after it.
    // "a\nb\nc" shows a and b and leaves the third line blank; from a fourth line on, the text is
    // ignored.
    for (std::string& line : shown) {
        const size_t end = text.find('\n', from);
        if (end == std::string::npos) break;  // a last part without its line end is not shown
        line = text.substr(from, end - from);
        from = end + 1;
    }
    return fitted(shown, width);
}

treeEditor::screenText treeEditor::diversityDelayScreen() const {
    if (!diversityDelay) return noDataScreen();
    // The diversity delay record has the same layout as the audio status, so the same reader
    // serves both; its text is not used here.
    const statusRecord::audioStatus delay = statusRecord::readAudioStatus(diversityDelay);
    const std::string delayLine = format("Delay   %9.6f s", static_cast<double>(delay.currentDelay));
    // The target and the remaining time are shown only during a ramp.
    if (!delay.ramping) return fitted({delayLine, " (target reached) ", ""}, width);
    return fitted({delayLine, format("Target  %9.6f s", static_cast<double>(delay.targetDelay)),
                   format("Finished in %5.2f s", static_cast<double>(delay.remainingRamp))},
                  width);
}

// ---- text screens ------------------------------------------------------------------------

int treeEditor::textScreenText(int32_t id, char* text, int size) {
    // With no room even for the terminator, nothing is written to the buffer.
    if (size <= 0) return 0;
    static constexpr int versionOrder[statusRecord::versionLines] = {3, 0, 1, 2, 4, 5, 6, 7, 8};
    std::string out;
    if (id == softwareUpdate::item) out = update.text();
    if (id == 336 || id == 345) {
        const uint8_t* record = id == 336 ? versionBlock : statusText;
        if (!record) {
            for (int line = 0; line < 3; ++line) out += std::string(noData) + "\n";
        } else if (id == 336) {
            for (const int line : versionOrder) out += statusRecord::versionLine(record, line) + "\n";
        } else {
            out = statusRecord::faultText(record) + "\n";
        }
    }
    // One byte is kept for the terminator, which string::copy does not write: a size of 2048 takes
    // at most 2047 characters. The returned length leaves the terminator out, and an id without a
    // text gives an empty string and 0.
    const size_t length = std::min(out.size(), static_cast<size_t>(size - 1));
    out.copy(text, length);
    text[length] = '\0';
    return static_cast<int>(length);
}
