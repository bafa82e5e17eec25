// SMX configuration handling: the SMX items (three per logical channel, log level and
// buffer delay) kept in step with the core: defaults by service mode, the core's state
// updates written back, and the bit-rate configuration and status requests.
#include <cstdio>
#include <cstring>

#include "config/videvi_config.h"
#include "coreLink/eexCore.h"
#include "osAbstraction/byteOrder.h"
#include "osAbstraction/hexDump.h"

namespace {

// Keeps the SMX items of the configuration as the state shared by the service mode, the core and
// the requests. The mode's defaults and the core's state updates write the items; the bit-rate
// request and the printout read them. New defaults therefore reach the core only when a
// configuration request is sent after them. Requests are built as one flat record and put into the
// core's input queue. Without a configuration, reads give 0 and writes are dropped.
constexpr int32_t carrierCfgItem = 77;
// The channel items fill 90 to 122 (channel 10 ends at 90 + 30 + 2), right below the log level
// item 123, so a twelfth channel would collide with it.
constexpr int32_t firstChannelItem = 90;  // 90 + 3n active, 91 + 3n MPS size, 92 + 3n AAS size
constexpr int32_t logLevelItem = 123;
constexpr int32_t bufferDelayItem = 124;
constexpr int32_t channels = 11;

int32_t activeItem(int32_t n) { return firstChannelItem + 3 * n; }
int32_t mpsItem(int32_t n) { return firstChannelItem + 3 * n + 1; }
int32_t aasItem(int32_t n) { return firstChannelItem + 3 * n + 2; }

struct channelAllocation {
    int32_t active, mps, aas;
};

// The allocations of one service mode; channels not listed are (0, 0, 0).
struct smxDefaults {
    int32_t mode;  // 0: every mode not listed (FM hybrid)
    const char* text;
    channelAllocation channel[channels];
};

constexpr channelAllocation off{0, 0, 0};
constexpr channelAllocation pids{1, 10, 0};  // the station information channel in every mode

// The row for mode 0 must stay last, because defaultsFor returns the last row for a mode it
// doesn't find; mode 1, for example, gets 18011 on channel 0.
constexpr smxDefaults smxDefaultTable[] = {
    {2, "LCDEFS_FM_ALL_DIGITAL_MP5", {{1, 573, 0}, {1, 13661, 0}, off, off, pids, off, off, off, off, off, off}},
    {3, "LCDEFS_FM_ALL_DIGITAL_MP6", {{1, 1149, 0}, {1, 9053, 0}, off, off, pids, off, off, off, off, off, off}},
    {5, "LCDEFS_AM_ALL_DIGITAL", {{1, 466, 0}, off, {1, 3747, 0}, off, pids, off, off, off, off, off, off}},
    {4, nullptr, {{1, 0, 0}, off, off, off, pids, off, off, off, off, off, off}},
    {0, nullptr, {{1, 18011, 0}, off, off, off, pids, off, off, off, off, off, off}},
};

const smxDefaults& defaultsFor(int32_t mode) {
    for (const smxDefaults& row : smxDefaultTable) {
        if (row.mode == mode) return row;
    }
    return smxDefaultTable[sizeof smxDefaultTable / sizeof smxDefaultTable[0] - 1];
}

// The SMX state update body.
constexpr uint32_t updateSizes = 12, updateBufferDelay = 100, updateLogLevel = 104, updateBody = 108;

// Requests into the core's input queue: record header, CL header, body.
constexpr uint32_t clAt = 8, bodyAt = 20;
// 156 is the 20 bytes of headers, a 4-byte count and 11 entries of 12 bytes; 24 is the headers and
// a body of 4 zero bytes.
constexpr uint32_t configRequestBytes = 156, statusRequestBytes = 24;
constexpr uint32_t smxBitRateConfigId = 0x02020004, smxStatusId = 0x02020001;

// Mixes two byte orders: the 8-byte record header is in host order, the 12-byte CL header behind
// it is big-endian. The body is left to the caller.
void writeRecordHeader(uint8_t* record, uint32_t id, uint32_t bodyLength) {
    storeHost32(record, EEXPX_TO_EXPORTER);
    // This length leaves out the record header itself but counts the CL header: 12 + 136 = 148 for
    // the 156-byte configuration request.
    storeHost32(record + 4, 12 + bodyLength);
    record[clAt] = 0x10;
    record[clAt + 1] = 0;
    storeBe16(record + clAt + 2, 0);
    storeBe32(record + clAt + 4, id);
    storeBe32(record + clAt + 8, bodyLength);
}

void dumpRecord(const uint8_t* record, int length) {
    osaHexDump(record, length);
    fflush(stdout);
}

int32_t item(const generic_cfg* config, int32_t id) { return config ? config->registry().intValueOr(id, 0) : 0; }

void setItem(generic_cfg* config, int32_t id, int32_t value) {
    if (config) config->setIntValue(id, value);
}

}  // namespace

// Takes the mode from the carrier item, so that item must be set first. All 11 channels are
// written, which clears sizes left over from another mode; buffer delay and log level stay as they
// are.
int32_t eexCore::resetSmxBandwidthAllocations() {
    const int32_t mode = item(config_, carrierCfgItem);
    printf("resetSmxBandwidthAllocations(%d)\n", mode);
    const smxDefaults& defaults = defaultsFor(mode);
    if (defaults.text) printf("%s\n", defaults.text);
    fflush(stdout);
    for (int32_t n = 0; n < channels; ++n) {
        const channelAllocation& c = defaults.channel[n];
        setItem(config_, activeItem(n), c.active);
        setItem(config_, mpsItem(n), c.mps);
        setItem(config_, aasItem(n), c.aas);
    }
    return 0;
}

int32_t eexCore::handleSmxUpdate(const EEXPX_MSG_t* record) {
    // msgLen counts from the CL header on, so a whole update has at least 12 + 108 = 120; a
    // shorter one changes no item.
    if (record->msgLen < 12 + updateBody) return 0;  // not a whole state update
    const uint8_t* body = reinterpret_cast<const uint8_t*>(record) + bodyAt;
    QM_TRACE(traceLevel_, 0, "%s:\n", "int eexCore::handleSmxUpdate(EEXPX_MSG_t*)");
    QM_TRACE(traceLevel_, 0, "Current Configuration:\n");
    // Saved before the items are overwritten, because the trace prints the previous delay, level
    // and sizes.
    const int32_t delayBefore = item(config_, bufferDelayItem);
    const int32_t levelBefore = item(config_, logLevelItem);
    setItem(config_, logLevelItem, static_cast<int32_t>(loadHost32(body + updateLogLevel)));
    setItem(config_, bufferDelayItem, static_cast<int32_t>(loadHost32(body + updateBufferDelay)));
    QM_TRACE(traceLevel_, 0, "  bufferDelayInAlfn                  = %8d\n", delayBefore);
    QM_TRACE(traceLevel_, 0, "  logLevel                           = %8d\n", levelBefore);
    for (int32_t n = 0; n < channels; ++n) {
        // Each channel has a pair of 4-byte sizes: channel 10 starts at 12 + 80 = 92 and ends at
        // 100, where the buffer delay begins.
        const uint32_t at = updateSizes + 8 * static_cast<uint32_t>(n);
        const int32_t mps = static_cast<int32_t>(loadHost32(body + at));
        const int32_t aas = static_cast<int32_t>(loadHost32(body + at + 4));
        const int32_t mpsBefore = item(config_, mpsItem(n));
        const int32_t aasBefore = item(config_, aasItem(n));
        // A channel is active when it carries anything; the core's own flag is only shown.
        setItem(config_, activeItem(n), (mps != 0 || aas != 0) ? 1 : 0);
        setItem(config_, mpsItem(n), mps);
        setItem(config_, aasItem(n), aas);
        QM_TRACE(traceLevel_, 0, "  Logical Channel %2d: %s MPS: %8d AAS: %8d\n", n,
                 body[n] ? "ACTIVE  " : "DISABLED", mpsBefore, aasBefore);
    }
    return 0;
}

// Sends an entry for every channel, also the empty ones, each with its index and two sizes. The
// active items are not consulted: a channel counts as used when either size is nonzero.
int32_t eexCore::smxConfigRequest() {
    alignas(4) uint8_t record[configRequestBytes] = {};
    writeRecordHeader(record, smxBitRateConfigId, configRequestBytes - bodyAt);
    uint32_t used = 0;
    for (int32_t n = 0; n < channels; ++n) {
        const int32_t mps = item(config_, mpsItem(n));
        const int32_t aas = item(config_, aasItem(n));
        // Entry 10 starts at 20 + 4 + 120 = 144 and ends at 156, exactly the record's size.
        uint8_t* entry = record + bodyAt + 4 + 12 * static_cast<uint32_t>(n);
        storeHost32(entry, static_cast<uint32_t>(n));
        storeHost32(entry + 4, static_cast<uint32_t>(mps));
        storeHost32(entry + 8, static_cast<uint32_t>(aas));
        if (mps != 0 || aas != 0) ++used;
    }
    // The count stands before the entries but is known only after the loop. With the defaults of
    // mode 2, channels 0, 1 and 4 have sizes, so it is 3 although 11 entries follow.
    storeHost32(record + bodyAt, used);
    QM_TRACE(traceLevel_, 0, "Sending SMX Config Request Request (expect ACK)\n");
    if (traceOn(traceLevel_, 5)) dumpRecord(record, sizeof record);
    putInputMsg(reinterpret_cast<const EEXPX_MSG_t*>(record), true);
    return 1;
}

int32_t eexCore::smxStatusRequest() {
    alignas(4) uint8_t record[statusRequestBytes] = {};
    writeRecordHeader(record, smxStatusId, statusRequestBytes - bodyAt);
    QM_TRACE(traceLevel_, 0, "Sending SMX Status Request\n");
    if (traceOn(traceLevel_, 5)) dumpRecord(record, sizeof record);
    putInputMsg(reinterpret_cast<const EEXPX_MSG_t*>(record), true);
    return 1;
}

void eexCore::smxConfigPrint(char* buffer, int size) {
    if (!buffer || size <= 0) return;
    int used = 0;
    auto append = [&](const char* format, auto... values) {
        // One byte is kept for the terminator; once the text is full, every later append does
        // nothing.
        if (used >= size - 1) return;
        const int n = snprintf(buffer + used, static_cast<size_t>(size - used), format, values...);
        // snprintf returns the length the text would have had, so a cut line sets used to size -
        // 1. With size 40, the 27-character title leaves 13 bytes; the next line is cut to 12
        // characters and used becomes 39.
        if (n > 0) used = n < size - used ? used + n : size - 1;
    };
    // Leaves a valid empty string when size is 1, where no append writes anything.
    buffer[0] = '\0';
    append("%s", "Current SMX Configuration:\n");
    append("  bufferDelayInAlfn                  = %8d\n", item(config_, bufferDelayItem));
    append("  logLevel                           = %8d\n", item(config_, logLevelItem));
    for (int32_t n = 0; n < channels; ++n) {
        append("  Logical Channel %2d: %s MPS: %8d AAS: %8d\n", n,
               item(config_, activeItem(n)) ? "ACTIVE  " : "DISABLED", item(config_, mpsItem(n)),
               item(config_, aasItem(n)));
    }
}

// Reads the id from where writeRecordHeader stores it. The length is not checked, so the record
// must hold at least its first 16 bytes.
uint32_t eexCore::coreMsgId(const EEXPX_MSG_t* record) {
    return loadBe32(reinterpret_cast<const uint8_t*>(record) + clAt + 4);
}
