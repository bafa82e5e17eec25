// qmMn as a process whose primary file sets the three text-encoding items to 1 ("Unicode"):
// the station's message, slogan and call sign go on air as typed, read from the exciter's
// packets by the core's own reader, and a message changed afterwards with the control unit
// ("qmCU.x -s") comes under a new sequence number, so that a receiver takes it, and is read
// back too. Nothing of it is a fault: the error log stays quiet about the texts.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "controlUnitRun.h"
#include "dataMessagePids.h"
#include "exporterRig.h"
#include "radioCore/siscpdParse.h"
#include "sandbox.h"
#include "sisTestDecoder.h"
#include "testExciter.h"

namespace {

// What the core's own reader reads of the PIDS PDUs the exciter receives, packet by packet:
// the texts as the reader hands them back (ISO-8859-1), and the sequence number of the
// station message it read last, taken from that message's first frame.
class readerOnAir {
public:
    explicit readerOnAir(testExciter& exciter) : exciter_(exciter) { siscpd_parseReset(); }

    // Reads what arrived since the last call.
    void take() {
        for (const exciterPacket& p : exciter_.takePackets()) {
            const uint8_t* pids = dataMessagePids(p);
            if (!pids) continue;
            const auto decoded = sisTestDecode(pids);
            if (!decoded.crcOk) continue;
            for (const sisTestMsg& m : decoded.messages) {
                if (m.msgId != SIS_TEST_STATION_MSG) continue;
                const sisTestFrame f = sisTestStationMsgFrame(m);
                if (f.frame != 0) continue;
                // The reader delivers a message at the first frame of the next: the one it
                // delivers now began at the first frame before this one.
                deliveredSeq_ = collectingSeq_;
                collectingSeq_ = f.seq;
            }
            siscpdRecord_t read;
            if (siscpd_parse(pids, &read) != 1) continue;
            if (read.stationMsg.msg[0] != 0) {
                message = read.stationMsg.msg;
                messageSeq = deliveredSeq_;
            }
            if (read.slogan.name[0] != 0) slogan = read.slogan.name;
            if (read.stnNameShort.name[0] != 0) callSign = read.stnNameShort.name;
        }
    }

    std::string message;
    uint32_t messageSeq = 0;
    std::string slogan;
    std::string callSign;

private:
    testExciter& exciter_;
    uint32_t collectingSeq_ = 0;
    uint32_t deliveredSeq_ = 0;
};

TEST(stationTextEncoding, withTheEncodingItemsAt1TheStationsTextsGoOnAirAsTyped) {
    QM_REQUIRE_SANDBOX();
    std::unique_ptr<testExciter> exciter = testExciter::udp("127.0.0.1", 9000);
    ASSERT_TRUE(exciter);
    exporterRun run;
    std::filesystem::copy_file(QM_CU_PROGRAM, runDir + "/qmCU.x");
    std::ofstream(runDir + "/qmPrimeConfig.cfg", std::ios::app)
        << "SIS_StnMsgEncd: 1\nSIS_SlgnUnvEncd: 1\nSIS_CsUnvEncd: 1\n"
           "SIS_StnMsgMsg: Caf\u00e9 \u00dcn\u00ef\nSIS_SlgnUnvNme: Ol\u00e9 valley\nSIS_CsStdNme: WXYZ\n";
    run.start({"-fg"});
    ASSERT_TRUE(run.inLoop()) << run.err();

    readerOnAir onAir(*exciter);
    const auto heard = [&](const std::string& message) {
        return waitFor([&] {
            onAir.take();
            return onAir.message == message && !onAir.slogan.empty() && !onAir.callSign.empty();
        }, 30000);
    };
    EXPECT_TRUE(heard("Caf\xe9 \xdcn\xef")) << "heard \"" << onAir.message << "\"\n" << run.err();
    EXPECT_EQ(onAir.slogan, "Ol\xe9 valley");
    EXPECT_EQ(onAir.callSign, "WXYZ");
    const uint32_t firstSeq = onAir.messageSeq;

    const controlUnitResult set = runControlUnit({"-s", "StationMessage", "Nouvelles \u00e0 dix"});
    EXPECT_EQ(set.status, 0) << set.output();
    EXPECT_TRUE(heard("Nouvelles \xe0 dix")) << "heard \"" << onAir.message << "\"\n" << run.err();
    EXPECT_NE(onAir.messageSeq, firstSeq) << "a new message, so that a receiver takes it";
    std::printf("the station message on air under sequence number %u, the changed one under %u\n",
                static_cast<unsigned>(firstSeq), static_cast<unsigned>(onAir.messageSeq));
    EXPECT_TRUE(onAir.slogan == "Ol\xe9 valley" && onAir.callSign == "WXYZ") << "the others stay on air";

    EXPECT_FALSE(contains(run.err(), "goes on air empty")) << run.err();
    run.signal(SIGTERM);
    EXPECT_EQ(run.exitStatus(), 0);
}

}  // namespace
