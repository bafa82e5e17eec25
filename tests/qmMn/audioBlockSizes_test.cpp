// The exporter's audio block size reaching the card's capture object.
#include <gtest/gtest.h>

#include "hardware/exporterAbstractLib.h"
#include "hardware/noCardPciKit.h"
#include "qmMn/audioBlockSizes.h"

namespace {

TEST(blockSizes, onlyKnownSizesChangeTheCard) {
    noCardPciKit noCard;  // these tests need no card
    exporterAbstractLib card{noCard};
    EXPECT_EQ(setBlockSizes(&card, 96, 1024), -1);
    EXPECT_EQ(card.analogBlockCode, 6);
    EXPECT_EQ(card.digitalBlockBytes, 2048);
    EXPECT_EQ(setBlockSizes(&card, 512, 4096), 0);
    EXPECT_EQ(card.analogBlockCode, 4);
    EXPECT_EQ(card.digitalBlockCode, 7);
    EXPECT_EQ(card.analogBlockBytes, 512);
    EXPECT_EQ(card.digitalBlockBytes, 4096);
}

}  // namespace
