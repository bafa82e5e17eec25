// How the process tests read qmMn's error log: the lines a qmMn that ran late leaves (lost
// captures, late DMA recoveries, late timing releases and their episodes) told apart from
// the exporter's faults, which stay error reports, the card's other DMA complaints among
// them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exporterErrorLog.h"

namespace {

TEST(exporterErrorLog, latenessIsToldApartFromFaults) {
    const struct {
        std::string line;
        latenessKind kind;
        int input;  // of a lost capture
    } cases[] = {
        {"ERROR in exporterPciInterface::interruptHandler(): Sample loss on analog capture stream.",
         latenessKind::captureLoss, 0},
        {"ERROR in exporterPciInterface::interruptHandler(): Sample loss on digital capture stream.",
         latenessKind::captureLoss, 1},
        {"ErrTrcLog[812]: ERROR in exporterPciInterface::interruptHandler(): Sample loss on digital capture stream.",
         latenessKind::captureLoss, 1},
        {"ERROR in dmaHandler::recoverSgEntries(): dma 2: unexpected address 0x00105000 exp: 0x00104000 invalid",
         latenessKind::lateDmaRecovery, -1},
        {"ErrTrcLog[812]: ERROR in dmaHandler::recoverSgEntries(): dma 12: unexpected address 0x0a105000 exp: "
         "0x0a104000 valid",
         latenessKind::lateDmaRecovery, -1},
        // A size the engine did not get, a table out of step: faults of the DMA handling.
        {"ERROR in dmaHandler::recoverSgEntries(): dma 1: unexpected size 0x00000100 exp: 0x00001008",
         latenessKind::none, -1},
        {"ERROR in dmaHandler::recoverSgEntries(): transferTable is empty for dma 1", latenessKind::none, -1},
        {"ERROR in dmaHandler::recoverSgEntries(): dma 1: complete table overflow - shouldn't happen",
         latenessKind::none, -1},
        {"ERROR in dmaHandler::dma_isr(): DMA not active", latenessKind::none, -1},
        {"ERROR in exporterPciInterface::serviceSerialReceive(): Serial software buffer overrun on port 1.",
         latenessKind::none, -1},
        {"Err #0 in qmAudioControl::service() - line 310: 120 free audio blocks", latenessKind::none, -1},
        {"ErrTrcLog[47]: ERROR in dataLinkManager::serviceE2xConnection() - line 129: timing message 58 released "
         "2294 samples after its target 044800: late, having reached the link 2100 samples after it",
         latenessKind::lateRelease, -1},
        // The link's other reports are its faults.
        {"ERROR in dataLinkManager::serviceE2xConnection() - line 140: target 0a8000 is 600000 samples ahead of the "
         "sample counter 001000: sending unpaced",
         latenessKind::none, -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(latenessOf(c.line), c.kind) << c.line;
        EXPECT_EQ(captureLossInput(c.line), c.input) << c.line;
    }
}

// A late release's line tells its message's number, how late it left and how late it
// reached the link.
TEST(exporterErrorLog, aLateReleasesLineIsReadForItsNumberAndBothLatenesses) {
    const std::string line = "ERROR in dataLinkManager::serviceE2xConnection() - line 129: timing message ";
    const struct {
        std::string tail;
        bool read;
        uint16_t clSeq;
        int32_t left, reachedLink;
    } cases[] = {
        {"58 released 2294 samples after its target 044800: late, having reached the link 2100 samples after it", true,
         58, 2294, 2100},
        {"65535 released 9000 samples after its target 044800: late, having reached the link 31000 samples before it",
         true, 65535, 9000, -31000},
        {"58 released 2294 samples after its target 044800: late", false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        lateRelease late;
        EXPECT_EQ(lateReleaseOf(line + c.tail, &late), c.read) << c.tail;
        EXPECT_EQ(late.clSeq, c.clSeq) << c.tail;
        EXPECT_EQ(late.left, c.left) << c.tail;
        EXPECT_EQ(late.reachedLink, c.reachedLink) << c.tail;
    }
}

// Each episode begins with its first late release's line and ends, once quiet, with the
// count of its late releases; the last may still be going on.
TEST(exporterErrorLog, lateEpisodesAreReadWithTheirFirstMessageAndCount) {
    const std::string late = "ERROR in dataLinkManager::serviceE2xConnection() - line 129: timing message ";
    const std::string tail = " samples after its target 044800: late, having reached the link 100 samples before it";
    const std::vector<std::string> entries = {
        "timing messages released late: quiet again after 3 occurrences",  // no episode begun: not one
        late + "120 released 3000" + tail,
        "RTP datagrams refused: 100 bytes of 1036",
        "timing messages released late: quiet again after 7 occurrences",
        late + "400 released 2100" + tail,
        "timing messages released late: quiet again after 1 occurrence",
        late + "900 released 5000" + tail,
    };
    const std::vector<lateEpisode> episodes = lateEpisodesIn(entries);
    ASSERT_EQ(episodes.size(), 3u);
    const lateEpisode expected[] = {{120, true, 7}, {400, true, 1}, {900, false, 0}};
    for (size_t i = 0; i < episodes.size(); ++i) {
        EXPECT_EQ(episodes[i].first, expected[i].first) << i;
        EXPECT_EQ(episodes[i].ended, expected[i].ended) << i;
        EXPECT_EQ(episodes[i].releases, expected[i].releases) << i;
    }
}

TEST(exporterErrorLog, latenessIsCountedByKindAndNoErrorReport) {
    const std::vector<std::string> entries = {
        "ERROR in exporterPciInterface::interruptHandler(): Sample loss on analog capture stream.",
        "ERROR in dmaHandler::recoverSgEntries(): dma 2: unexpected address 0x00105000 exp: 0x00104000 invalid",
        "ERROR in dmaHandler::recoverSgEntries(): dma 2: unexpected address 0x00106000 exp: 0x00105000 invalid",
        "ERROR in dmaHandler::recoverSgEntries(): dma 1: unexpected size 0x00000100 exp: 0x00001008",
        "ERROR in dataLinkManager::serviceE2xConnection() - line 129: timing message 9 released 4096 samples after "
        "its target 00a800: late, having reached the link 3000 samples before it",
        "RTP datagrams refused: 100 bytes of 1036",
    };
    const latenessLines found = latenessIn(entries);
    EXPECT_EQ(found.captureLosses, 1u);
    EXPECT_EQ(found.lateDmaRecoveries, 2u);
    EXPECT_EQ(found.lateReleases, 1u);
    EXPECT_TRUE(found.any());
    EXPECT_EQ(found.text(), "told late: capture losses 1, late DMA recoveries 2, late release episodes 1");
    EXPECT_FALSE(latenessIn({entries.back()}).any());
    EXPECT_EQ(errorReports(entries), entries[3] + "\n") << "the fault alone";
}

}  // namespace
