// Channel tables of the INIT image that the multiplexer cannot serve are refused with the
// INIT error; the others run block after block. Either way the host can close the
// instance and initialise a new one. Each case is a mode's soak image with some channel
// entries changed, as configuration items within their ranges can change them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "radioCore/bufferPool.h"
#include "coreHarness.h"
#include "coreSoak.h"

namespace {

// Selects which value of a channel's entry an edit replaces; edited() maps it to a place in the
// image.
enum class field { activity, mps, aas };

struct entryEdit {
    int32_t chan;
    field what;
    // Signed, so that a case can ask for negative sizes. The image stores the bit pattern: -66
    // becomes 0xFFFFFFBE. An activity is cut to its low 8 bits, so it has to lie within 0 to 255.
    int32_t value;
};

struct tableCase {
    const char* name;
    const char* mode;                // the soak image edited
    std::vector<entryEdit> edits;
    // The text serves twice: it must appear in the log, and it must follow the fixed opening of
    // the INIT error message.
    const char* refusal;             // the multiplexer's trace, or null when the core runs
};

// Entries that a case does not name keep the soak image's values, which is where numbers such as
// the 466 beside -66 come from. A trace names the mode the multiplexer settles on, which can
// differ from the mode edited: the MP1 image with bytes on P2, P3, P4 and S1 is refused as MP2. In
// MP5 the soak image fills P3 with exactly 573 bytes, so 574 is the smallest excess.
const std::vector<tableCase> cases = {
    {"three programme channels in MP11", "MP11", {{SMX_S3, field::mps, 1}, {SMX_S4, field::mps, 1}},
     "smxtx init: chanId 7 has no PDU in MP11 [mps 1 : aas 0]"},
    {"importer bytes on four channels in MP1", "MP1",
     {{SMX_P2, field::aas, 1}, {SMX_P3, field::aas, 1}, {SMX_P4, field::aas, 1}, {SMX_S1, field::aas, 1}},
     "smxtx init: chanId 1 has no PDU in MP2 [mps 0 : aas 1]"},
    {"activity 2", "MP1", {{SMX_P1, field::activity, 2}}, "smxtx init: chanId 0 activity 2 is neither 0 nor 1"},
    {"activity 255 on a channel without bytes", "MA1", {{SMX_S5, field::activity, 255}},
     "smxtx init: chanId 9 activity 255 is neither 0 nor 1"},
    {"negative programme bytes", "MP5", {{SMX_P2, field::mps, -1}}, "smxtx init: chanId 1 negative size [mps -1 : aas 0]"},
    {"negative importer bytes", "MA3", {{SMX_P1, field::aas, -66}}, "smxtx init: chanId 0 negative size [mps 466 : aas -66]"},
    {"P4 without P3 stays MP1, which has no P4", "MP1", {{SMX_P4, field::aas, 100}},
     "smxtx init: chanId 3 has no PDU in MP1 [mps 0 : aas 100]"},
    {"programme bytes beside the default allocation", "MP1",
     {{SMX_P1, field::mps, 0}, {SMX_P1, field::aas, 0}, {SMX_S3, field::mps, 1}, {SMX_S4, field::mps, 1}},
     "smxtx init: chanId 7 has no PDU in MP1 [mps 1 : aas 0]"},
    {"programme bytes on a channel of no audio stream", "MP5", {{SMX_P3, field::mps, 100}},
     "smxtx init: chanId 2 carries no programme stream, mpsSize 100"},
    {"programme bytes on an inactive channel", "MA1", {{SMX_P3, field::activity, 0}},
     "smxtx init: chanId 2 has mpsSize 2400 but is not active"},
    {"the soak image", "MP11", {}, nullptr},
    {"the default allocation", "MA3", {{SMX_P1, field::mps, 0}, {SMX_P1, field::aas, 0}, {SMX_P3, field::mps, 0}}, nullptr},
    {"PIDS sizes are forced", "MP6", {{SMX_PIDS, field::mps, -5}, {SMX_PIDS, field::aas, 7}}, nullptr},
    {"an active channel without bytes", "MA5", {{SMX_S1, field::activity, 1}, {SMX_P2, field::activity, 1}}, nullptr},
    {"importer bytes on an inactive channel", "MP5", {{SMX_P3, field::activity, 0}},
     "smxtx init: chanId 2 has aasSize 573 but is not active"},
    {"one byte above a PDU's room", "MP5", {{SMX_P3, field::aas, 574}}, "smxtx init: chanId 2 [mps 0 : aas 574] above its 573 bytes in MP5"},
};

const soakMode& modeNamed(const std::string& name) {
    for (const soakMode& m : soakModes) {
        if (name == m.name) return m;
    }
    // The failure is only recorded and execution goes on, so a reference still has to be returned;
    // the first mode stands in and the test fails anyway.
    ADD_FAILURE() << "no soak mode " << name;
    return soakModes.front();
}

coreInitImage edited(const soakMode& mode, const std::vector<entryEdit>& edits) {
    coreInitImage image = soakImage(mode);
    // Edits apply in order, so a later one on the same field wins. An empty list gives the plain
    // soak image.
    for (const entryEdit& e : edits) {
        const auto chan = static_cast<uint32_t>(e.chan);
        switch (e.what) {
        case field::activity: image.byte(coreInitImage::SMX_ACT + chan, static_cast<uint8_t>(e.value)); break;
        // A channel has eight bytes here, first the programme size, then four bytes further the
        // importer size: the importer size of channel 2 is at offset 20. Activities lie in an area
        // of their own, one byte per channel.
        case field::mps: image.u32(coreInitImage::SMX_CFG + 8 * chan, static_cast<uint32_t>(e.value)); break;
        case field::aas: image.u32(coreInitImage::SMX_CFG + 8 * chan + 4, static_cast<uint32_t>(e.value)); break;
        }
    }
    return image;
}

bool poolsOpen() {
    bpStat_t stat;
    // bp_stat() also answers while the pools are closed, so this may be asked after a refused INIT
    // or a close.
    bp_stat(&stat);
    return stat.isOpen != 0;
}

// Strobes enough for every channel of every mode to be due several times.
constexpr uint32_t runStrobes = 100;

// The first strobe that failed or brought an error message, or empty.
std::string runs(coreSoak& soak) {
    for (uint32_t n = 0; n < runStrobes; ++n) {
        if (soak.strobe() != 1) return "strobe " + std::to_string(n) + " failed";
        // A strobe can return 1 and still bring an error message, so its messages are searched
        // before the next strobe is sent.
        for (const coreMsg& m : soak.messages()) {
            if (m.msgId == EEXPX_CORE_MSG_ERROR_ID) return "error message at strobe " + std::to_string(n) + ": " + errorOf(m).text;
        }
    }
    return {};
}

TEST(coreChannelTable, refusedOrRunsAndAlwaysClosesAndReopens) {
    for (const tableCase& c : cases) {
        SCOPED_TRACE(c.name);
        const soakMode& mode = modeNamed(c.mode);
        {
            coreSoak soak(mode);
            std::string started;
            bool refusalTraced = false;
            {
                // The capture covers only the start, and its finding is kept in refusalTraced
                // because the log is gone after this block. With no refusal the && stops before
                // has() would get a null pointer.
                coreLogCapture capture;
                started = soak.start(edited(mode, c.edits));
                refusalTraced = c.refusal && capture.has(c.refusal);
            }
            if (c.refusal) {
                // A failed ASSERT leaves the whole test, so the cases after it are not run.
                ASSERT_EQ(started, "INIT refused");
                ASSERT_EQ(soak.messages().size(), 1u);
                const coreErrorMsg e = errorOf(soak.messages().front());
                EXPECT_EQ(e.code, 1u);
                // rfind() with position 0 matches only at the beginning, so this is a prefix
                // comparison; the byte number that follows is left open.
                EXPECT_EQ(e.text.rfind("Could not sync state (initialize) correctly: " + std::string(c.refusal) +
                                           " (INIT byte ", 0),
                          0u)
                    << e.text;
                EXPECT_TRUE(refusalTraced) << c.refusal;
                // Nothing here calls close(): the refused INIT must have closed the buffer pools
                // by itself.
                EXPECT_FALSE(poolsOpen());
            } else {
                ASSERT_EQ(started, "");
                EXPECT_EQ(runs(soak), "");
                EXPECT_EQ(soak.close(), 1);
                EXPECT_FALSE(poolsOpen());
            }
        }
        // The first session is gone with its block. The unedited image of the same mode must now
        // start, which shows that neither a refusal nor a close leaves state behind that blocks
        // the next INIT.
        coreSoak again(mode);
        ASSERT_EQ(again.start(), "") << "a new INIT";
        EXPECT_EQ(again.strobe(), 1);
        EXPECT_EQ(again.close(), 1);
    }
}

}  // namespace
