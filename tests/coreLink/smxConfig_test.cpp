// SMX configuration handling on the exporter's configuration: defaults by service mode, the
// core's state updates written into the items, the request records and the console's print.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "config/videvi_config.h"
#include "coreLink/eexCore.h"
#include "osAbstraction/byteOrder.h"
#include "services/errTrcLog.h"

namespace {

// Keeps the records put into the core's input queue.
class recordingCore : public eexCore {
public:
    // Stands in for the real input queue: the record is copied, header and body without padding,
    // so the tests can inspect it whatever the caller does with its buffer. Returning 0 reports
    // success.
    int32_t putInputMsg(const EEXPX_MSG_t* record, bool) override {
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(record);
        put.emplace_back(bytes, bytes + 8 + record->msgLen);
        return 0;
    }
    std::vector<std::vector<uint8_t>> put;
};

struct smxRig {
    // The exporter's items, or (anyMode) only the SMX items with a mode item that takes 0-9.
    explicit smxRig(bool anyMode = false) {
        cfg.context().bind(generic_cfg::masterMode, &level, nullptr);
        if (anyMode) {
            const int file = cfg.addCfgFile(nullptr, "smx", 0, -1);
            cfg.addIntItem(file, 77, 1, 255, 1, 0, 9, "PrmryCarrierCfg", nullptr, nullptr, nullptr, nullptr, nullptr);
            // 35 items: three for each of the 11 channels in 90-122, then the log level in 123 and
            // the buffer delay in 124.
            for (int32_t id = 90; id <= 124; ++id) {
                const std::string name = "X" + std::to_string(id);
                cfg.addIntItem(file, id, 1, 255, 0, 0, 100000, name.c_str(), nullptr, nullptr, nullptr, nullptr,
                               nullptr);
            }
        } else {
            cfg.addAllConfigItems();
        }
        core.init(nullptr, &cfg, nullptr, nullptr, nullptr, &level);
    }
    int32_t item(int32_t id) const {
        // Stays -1 if getIntValue writes nothing, which keeps a missing item apart from a stored
        // 0.
        int32_t v = -1;
        cfg.getIntValue(id, &v);
        return v;
    }
    // Active flag, MPS size and AAS size of channel n: channel 3 is items 99, 100 and 101.
    std::vector<int32_t> channel(int32_t n) const { return {item(90 + 3 * n), item(91 + 3 * n), item(92 + 3 * n)}; }

    // Declared before cfg and core, which are both handed its address; members are destroyed in
    // reverse order, so the level outlives its users. The same holds for cfg, which core points
    // to.
    traceLevel level{0};
    videvi_config cfg;
    recordingCore core;
};

TEST(smxConfig, resetByServiceMode) {
    const struct {
        int32_t mode;
        const char* text;
        std::vector<std::vector<int32_t>> channels;  // 0..10
    } cases[] = {
        {1, "", {{1, 18011, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {1, 10, 0}}},
        {2, "LCDEFS_FM_ALL_DIGITAL_MP5\n", {{1, 573, 0}, {1, 13661, 0}, {0, 0, 0}, {0, 0, 0}, {1, 10, 0}}},
        {3, "LCDEFS_FM_ALL_DIGITAL_MP6\n", {{1, 1149, 0}, {1, 9053, 0}, {0, 0, 0}, {0, 0, 0}, {1, 10, 0}}},
        {4, "", {{1, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {1, 10, 0}}},
        {5, "LCDEFS_AM_ALL_DIGITAL\n", {{1, 466, 0}, {0, 0, 0}, {1, 3747, 0}, {0, 0, 0}, {1, 10, 0}}},
        {0, "", {{1, 18011, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {1, 10, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        smxRig rig(true);
        // Nonzero values beforehand show that the reset clears the channels a mode does not use,
        // instead of merely finding them at 0.
        for (int32_t n = 0; n < 11; ++n) {  // every channel in use before
            rig.cfg.setIntValue(90 + 3 * n, 1);
            rig.cfg.setIntValue(91 + 3 * n, 7);
            rig.cfg.setIntValue(92 + 3 * n, 7);
        }
        rig.cfg.setIntValue(77, c.mode);
        testing::internal::CaptureStdout();
        EXPECT_EQ(rig.core.resetSmxBandwidthAllocations(), 0);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(printed, "resetSmxBandwidthAllocations(" + std::to_string(c.mode) + ")\n" + c.text);
        for (int32_t n = 0; n < 11; ++n) {
            // The table lists channels 0 to 4 only; 5 to 10 are expected to be cleared in every
            // mode.
            const std::vector<int32_t> want = n < 5 ? c.channels[static_cast<size_t>(n)] : std::vector<int32_t>{0, 0, 0};
            EXPECT_EQ(rig.channel(n), want) << "channel " << n;
        }
    }
}

// An update as the core sends it: record header, CL header, 108-byte body.
std::vector<uint8_t> stateUpdate(const std::vector<std::vector<int32_t>>& channels, int32_t delay, int32_t log) {
    std::vector<uint8_t> r(8 + 12 + 108, 0);
    // The record header is in host order, while the two words of the CL header below are
    // big-endian. The length 120 counts the CL header and the body, not these 8 bytes.
    storeHost32(r.data(), 3);
    storeHost32(r.data() + 4, 12 + 108);
    r[8] = 0x10;
    storeBe32(r.data() + 12, 0x02010003);
    storeBe32(r.data() + 16, 108);
    uint8_t* body = r.data() + 20;
    for (const auto& c : channels) {  // {n, core's active byte, MPS, AAS}
        body[c[0]] = static_cast<uint8_t>(c[1]);
        // One active byte per channel comes first, then from 12 on a pair of 4-byte sizes per
        // channel. Eleven pairs end at 12 + 88 = 100, where the delay and the log level follow.
        storeHost32(body + 12 + 8 * c[0], static_cast<uint32_t>(c[2]));
        storeHost32(body + 16 + 8 * c[0], static_cast<uint32_t>(c[3]));
    }
    storeHost32(body + 100, static_cast<uint32_t>(delay));
    storeHost32(body + 104, static_cast<uint32_t>(log));
    return r;
}

TEST(smxConfig, stateUpdateReachesTheItems) {
    smxRig rig;
    rig.core.resetSmxBandwidthAllocations();
    // Channel 3 carries a size but a cleared active flag, so the two sources for its active item
    // disagree.
    const std::vector<uint8_t> update = stateUpdate({{0, 1, 466, 0}, {3, 0, 0, 500}}, 3, 2);
    rig.level = 1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(rig.core.handleSmxUpdate(reinterpret_cast<const EEXPX_MSG_t*>(update.data())), 0);
    const std::string traced = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rig.channel(0), (std::vector<int32_t>{1, 466, 0}));
    EXPECT_EQ(rig.channel(3), (std::vector<int32_t>{1, 0, 500})) << "active by its sizes, not the core's flag";
    // The reset had set channel 4 to 1, 10, 0. The update holds zeros for it, so channels without
    // a size are overwritten as well.
    EXPECT_EQ(rig.channel(4), (std::vector<int32_t>{0, 0, 0}));
    EXPECT_EQ(rig.item(124), 3);
    EXPECT_EQ(rig.item(123), 2);
    // The trace shows the items as they were, and the core's own flag.
    EXPECT_NE(traced.find("  Logical Channel  0: ACTIVE   MPS:    18011 AAS:        0\n"), std::string::npos) << traced;
    // Shows the flag 0 the core sent and the sizes before the update, although the item ends up
    // active with 500.
    EXPECT_NE(traced.find("  Logical Channel  3: DISABLED MPS:        0 AAS:        0\n"), std::string::npos);
    // A record too short for the body changes nothing.
    std::vector<uint8_t> cut = update;
    // Only the length field shrinks, by the 8 bytes of delay and log level; the buffer still holds
    // them. Item 124 is set to 9, as the update's own 3 would not show whether it was written
    // again.
    storeHost32(cut.data() + 4, 12 + 100);
    rig.cfg.setIntValue(124, 9);
    rig.core.handleSmxUpdate(reinterpret_cast<const EEXPX_MSG_t*>(cut.data()));
    EXPECT_EQ(rig.item(124), 9);
}

TEST(smxConfig, requestRecords) {
    smxRig rig;
    // Clears the sizes and leaves the active items alone. The count of channels in use is still
    // expected to be 0, then 2 once two channels have a size.
    for (int32_t n = 0; n < 11; ++n) {
        rig.cfg.setIntValue(91 + 3 * n, 0);
        rig.cfg.setIntValue(92 + 3 * n, 0);
    }
    EXPECT_EQ(rig.core.smxConfigRequest(), 1);
    rig.cfg.setIntValue(91, 18011);
    rig.cfg.setIntValue(95, 300);  // channel 1 AAS
    EXPECT_EQ(rig.core.smxConfigRequest(), 1);
    EXPECT_EQ(rig.core.smxStatusRequest(), 1);
    ASSERT_EQ(rig.core.put.size(), 3u);

    // 0x94 is 148, the 12-byte CL header plus a body of 136 (0x88): a 4-byte count and 11 entries
    // of 12 bytes. With the record header that makes 156.
    const std::vector<uint8_t> head = {0x03, 0, 0, 0, 0x94, 0, 0, 0, 0x10, 0, 0, 0, 0x02, 0x02, 0x00, 0x04, 0, 0, 0, 0x88};
    for (size_t k : {0u, 1u}) {
        const std::vector<uint8_t>& r = rig.core.put[k];
        ASSERT_EQ(r.size(), 156u);
        EXPECT_EQ(std::vector<uint8_t>(r.begin(), r.begin() + 20), head);
        EXPECT_EQ(loadHost32(r.data() + 20), k == 0 ? 0u : 2u) << "channels in use";
        for (uint32_t n = 0; n < 11; ++n) EXPECT_EQ(loadHost32(r.data() + 24 + 12 * n), n) << "every channel listed";
    }
    EXPECT_EQ(loadHost32(rig.core.put[1].data() + 28), 18011u);
    // Entries start at 24 and hold channel, MPS and AAS, so channel 1's AAS is at 24 + 12 + 8 =
    // 44.
    EXPECT_EQ(loadHost32(rig.core.put[1].data() + 24 + 12 + 8), 300u);
    EXPECT_EQ(rig.core.put[2], (std::vector<uint8_t>{0x03, 0, 0, 0, 0x10, 0, 0, 0, 0x10, 0, 0, 0, 0x02, 0x02, 0x00,
                                                     0x01, 0, 0, 0, 0x04, 0, 0, 0, 0}));
}

TEST(smxConfig, printOfTheItems) {
    smxRig rig;
    // Mode 4 makes channel 0 active with both sizes 0, so the print has to follow the active item
    // and not the sizes.
    rig.cfg.setIntValue(77, 4);
    rig.core.resetSmxBandwidthAllocations();
    rig.cfg.setIntValue(124, 5);
    rig.cfg.setIntValue(123, 1);
    char text[2048];
    rig.core.smxConfigPrint(text, sizeof text);
    std::string expected =
        "Current SMX Configuration:\n"
        "  bufferDelayInAlfn                  =        5\n"
        "  logLevel                           =        1\n"
        "  Logical Channel  0: ACTIVE   MPS:        0 AAS:        0\n";
    for (int n = 1; n < 11; ++n) {
        char line[80];
        // ACTIVE is padded to the 8 characters of DISABLED, which keeps the columns aligned.
        snprintf(line, sizeof line, "  Logical Channel %2d: %s MPS: %8d AAS: %8d\n", n, n == 4 ? "ACTIVE  " : "DISABLED",
                 n == 4 ? 10 : 0, 0);
        expected += line;
    }
    EXPECT_EQ(std::string(text), expected);
    // 30 bytes hold 29 characters and the terminator.
    char small[30];
    rig.core.smxConfigPrint(small, sizeof small);
    EXPECT_EQ(std::string(small), expected.substr(0, 29)) << "cut at the buffer";
}

}  // namespace
