// Serial-engine transfers of the simulated card, routed to the devices wired to it.
#include "hardware/sim/simSerialEngine.h"

#include "hardware/sim/spiNorFlash.h"

int simSerialEngine::transfer(int device, const uint8_t* out, uint8_t* in, int count) {
    if (device != serialFlashDevice || count < 0 || count > maxTransferBytes) return -1;
    flash_.transfer(out, in, count);
    return 0;
}
