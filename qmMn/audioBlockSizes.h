// The exporter's audio block size, handed to the card's capture object at start.
#pragma once

class exporterAbstractLib;

// Both sizes must have a transfer-size code (64..4096 bytes); then the card's two codes
// and two sizes are set and 0 returned, else -1 and nothing changes.
int setBlockSizes(exporterAbstractLib* card, int first, int second);
