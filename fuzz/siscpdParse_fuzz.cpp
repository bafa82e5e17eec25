// Arbitrary bytes for the station information PDU parser, cut into PDUs of 10 bytes and
// parsed one after the other from a clean working state, so that texts are collected
// across them: every text of every record stays terminated within its field, the texts of
// text code (universal name, slogan, station message) are ISO-8859-1 without controls,
// the service list stays within its entries, and the counters agree with the calls.
//   byte 0: bit 0 trace on
//   the rest: the PDUs
#include <cstring>

#include "radioCore/coreHost.h"
#include "radioCore/siscpdParse.h"

namespace {

void check(bool condition) {
    if (!condition) __builtin_trap();
}

void discard(const char*) {}

template <size_t n>
void checkText(const char (&field)[n]) {
    check(strnlen(field, n) < n);
}

// A text of text code: terminated, and no byte of it a control (C0, DEL or C1).
template <size_t n>
void checkCodedText(const char (&field)[n]) {
    checkText(field);
    for (size_t i = 0; field[i] != 0; ++i) {
        const auto c = static_cast<uint8_t>(field[i]);
        check(c >= 32 && (c < 127 || c > 159));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (setCoreLogSink(discard), true);
    (void)quiet;
    if (size < 1) return 0;
    siscpd_parseReset();
    coreTraceFlag = data[0] & 1;
    uint32_t pdus = 0;
    for (size_t at = 1; at + SIS_PDU_BYTES <= size; at += SIS_PDU_BYTES, ++pdus) {
        siscpdRecord_t r;
        const int result = siscpd_parse(data + at, &r);
        check(result == 1 || result == 2);
        checkText(r.stnNameShort.name);
        checkCodedText(r.unvStnNameShort.name);
        checkText(r.stnNameLong);
        checkCodedText(r.slogan.name);
        checkCodedText(r.stationMsg.msg);
        check(r.serviceInfo.numAudio >= 0 && r.serviceInfo.numAudio <= static_cast<int32_t>(SIS_MAX_AUDIO_SERVICES));
        check(r.serviceInfo.numData >= 0 && r.serviceInfo.numData <= static_cast<int32_t>(SIS_MAX_DATA_SERVICES));
        if (result == 1) {
            check(r.payloads.noOfPlids == 1 || r.payloads.noOfPlids == 2);
            for (int32_t m = 0; m < r.payloads.noOfPlids; ++m) check(r.payloads.plid[m] >= 0 && r.payloads.plid[m] <= 9);
        }
    }
    coreTraceFlag = 0;
    const siscpdParseStats_t stats = siscpd_parseStats();
    check(stats.parsed == pdus);
    check(stats.accepted <= stats.parsed);
    check(stats.errors >= stats.parsed - stats.accepted);
    return 0;
}
