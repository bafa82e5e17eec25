// Links the kit that finds no card into a program built without the simulated card.
#include "hardware/noCardPciKit.h"

pciKit::driver& activePciKit() {
    static noCardPciKit kit;
    return kit;
}
