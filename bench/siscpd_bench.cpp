// Station information figures: building one PIDS PDU per payload type with its texts in
// steady rotation (frames built once, then copied), and the longest slogan and station
// message changing on every PDU, so that each cycle start rebuilds all their frames.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

#include "radioCore/bufferPool.h"
#include "radioCore/siscpd.h"
#include "radioCore/sistdm.h"

namespace {

struct encoderFixture {
    encoderFixture() {
        BP_init();
        memset(static_cast<void*>(&record), 0, sizeof record);
        siscpd_init(&record);
        memcpy(record.countryCode, "US", 2);
        record.fccId = 0x12345;
        strcpy(record.stnNameShort.name, "WXYZ");
        strcpy(record.unvStnNameShort.name, "WXYZ-FM");
        strcpy(record.stnNameLong, "Zovaravu Radio, the sound of the valley");
        memset(record.slogan.name, 'S', SIS_SLOGAN_MAX);
        memset(record.stationMsg.msg, 'M', SIS_STATION_MSG_MAX);
        for (int i = 0; i < 8; ++i) record.sisParams.enable[i] = 1;
        record.location = {39, 12.5f, 'N', {}, 11, 58.0f, 'W', {}, 123.0f, 0};
    }
    ~encoderFixture() {
        siscpd_destroy(&record);
        bp_close();
    }
    siscpdRecord_t record;
};

void pduOfPayload(benchmark::State& state) {
    encoderFixture f;
    f.record.payloads = {1, {static_cast<int32_t>(state.range(0)), -1}};
    uint8_t pdu[SIS_PDU_BYTES];
    for (auto _ : state) {
        siscpd_create(f.record, pdu);
        pdu[9] = static_cast<uint8_t>(sistdm_crc(pdu, SIS_PDU_BYTES));
        benchmark::DoNotOptimize(pdu);
    }
}
BENCHMARK(pduOfPayload)->DenseRange(0, 9);

void pduWithTextRebuilt(benchmark::State& state) {
    encoderFixture f;
    const int32_t payload = static_cast<int32_t>(state.range(0));
    f.record.payloads = {1, {payload, -1}};
    char* text = payload == 6 ? f.record.slogan.name : f.record.stationMsg.msg;
    uint8_t pdu[SIS_PDU_BYTES];
    uint8_t flip = 0;
    for (auto _ : state) {
        text[0] = (flip ^= 1) ? 'A' : 'B';
        siscpd_create(f.record, pdu);
        benchmark::DoNotOptimize(pdu);
    }
}
BENCHMARK(pduWithTextRebuilt)->Arg(6)->Arg(7);

}  // namespace

BENCHMARK_MAIN();
