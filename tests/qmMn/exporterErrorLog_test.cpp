// How the process tests read qmMn's error log: the lines a starved machine leaves (lost
// captures, late DMA recoveries, late timing releases) told apart from the exporter's
// faults, which stay error reports, the card's other DMA complaints among them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exporterErrorLog.h"

namespace {

TEST(exporterErrorLog, starvationIsToldApartFromFaults) {
    const struct {
        std::string line;
        starvationKind kind;
    } cases[] = {
        {"ERROR in exporterPciInterface::interruptHandler(): Sample loss on analog capture stream.",
         starvationKind::captureLoss},
        {"ERROR in exporterPciInterface::interruptHandler(): Sample loss on digital capture stream.",
         starvationKind::captureLoss},
        {"ErrTrcLog[812]: ERROR in exporterPciInterface::interruptHandler(): Sample loss on digital capture stream.",
         starvationKind::captureLoss},
        {"ERROR in dmaHandler::recoverSgEntries(): dma 2: unexpected address 0x00105000 exp: 0x00104000 invalid",
         starvationKind::lateDmaRecovery},
        {"ErrTrcLog[812]: ERROR in dmaHandler::recoverSgEntries(): dma 12: unexpected address 0x0a105000 exp: "
         "0x0a104000 valid",
         starvationKind::lateDmaRecovery},
        // A size the engine did not get, a table out of step: faults of the DMA handling.
        {"ERROR in dmaHandler::recoverSgEntries(): dma 1: unexpected size 0x00000100 exp: 0x00001008",
         starvationKind::none},
        {"ERROR in dmaHandler::recoverSgEntries(): transferTable is empty for dma 1", starvationKind::none},
        {"ERROR in dmaHandler::recoverSgEntries(): dma 1: complete table overflow - shouldn't happen",
         starvationKind::none},
        {"ERROR in dmaHandler::dma_isr(): DMA not active", starvationKind::none},
        {"ERROR in exporterPciInterface::serviceSerialReceive(): Serial software buffer overrun on port 1.",
         starvationKind::none},
        {"Err #0 in qmAudioControl::service() - line 310: 120 free audio blocks", starvationKind::none},
        {"ErrTrcLog[47]: ERROR in dataLinkManager::serviceE2xConnection() - line 129: timing message 58 released "
         "2294 samples after its target 044800: late, having reached the link 2100 samples after it",
         starvationKind::lateRelease},
        // The link's other reports are its faults.
        {"ERROR in dataLinkManager::serviceE2xConnection() - line 140: target 0a8000 is 600000 samples ahead of the "
         "sample counter 001000: sending unpaced",
         starvationKind::none},
    };
    for (const auto& c : cases) EXPECT_EQ(starvationOf(c.line), c.kind) << c.line;
}

// A late release's line tells how late its message left and how late it reached the link.
TEST(exporterErrorLog, aLateReleasesLineIsReadForBothLatenesses) {
    const std::string line = "ERROR in dataLinkManager::serviceE2xConnection() - line 129: timing message 58 released ";
    const struct {
        std::string tail;
        bool read;
        int32_t left, reachedLink;
    } cases[] = {
        {"2294 samples after its target 044800: late, having reached the link 2100 samples after it", true, 2294, 2100},
        {"9000 samples after its target 044800: late, having reached the link 31000 samples before it", true, 9000,
         -31000},
        {"2294 samples after its target 044800: late", false, 0, 0},
    };
    for (const auto& c : cases) {
        lateRelease late;
        EXPECT_EQ(lateReleaseOf(line + c.tail, &late), c.read) << c.tail;
        EXPECT_EQ(late.left, c.left) << c.tail;
        EXPECT_EQ(late.reachedLink, c.reachedLink) << c.tail;
    }
}

TEST(exporterErrorLog, starvationIsCountedByKindAndNoErrorReport) {
    const std::vector<std::string> entries = {
        "ERROR in exporterPciInterface::interruptHandler(): Sample loss on analog capture stream.",
        "ERROR in dmaHandler::recoverSgEntries(): dma 2: unexpected address 0x00105000 exp: 0x00104000 invalid",
        "ERROR in dmaHandler::recoverSgEntries(): dma 2: unexpected address 0x00106000 exp: 0x00105000 invalid",
        "ERROR in dmaHandler::recoverSgEntries(): dma 1: unexpected size 0x00000100 exp: 0x00001008",
        "ERROR in dataLinkManager::serviceE2xConnection() - line 129: timing message 9 released 4096 samples after "
        "its target 00a800: late, having reached the link 3000 samples before it",
        "RTP datagrams refused: 100 bytes of 1036",
    };
    const starvation found = starvationIn(entries);
    EXPECT_EQ(found.captureLosses, 1u);
    EXPECT_EQ(found.lateDmaRecoveries, 2u);
    EXPECT_EQ(found.lateReleases, 1u);
    EXPECT_TRUE(found.any());
    EXPECT_EQ(found.text(), "starvation: capture losses 1, late DMA recoveries 2, late releases 1");
    EXPECT_FALSE(starvationIn({entries.back()}).any());
    EXPECT_EQ(errorReports(entries), entries[3] + "\n") << "the fault alone";
}

}  // namespace
