// The exporter's audio block size, handed to the card's capture object at start.
#include "qmMn/audioBlockSizes.h"

#include "hardware/exporterAbstractLib.h"
#include "services/audioUtils.h"

int setBlockSizes(exporterAbstractLib* card, int first, int second) {
    const int firstCode = sizeCode(first);
    const int secondCode = sizeCode(second);
    if (firstCode == 0 || secondCode == 0) return -1;
    card->analogBlockCode = firstCode;
    card->digitalBlockCode = secondCode;
    card->analogBlockBytes = first;
    card->digitalBlockBytes = second;
    return 0;
}
