// The maintenance tool's usage text.
#include <cstdio>

#include "qmUpgrade/upgradeTool.h"

// Writes the option summary to standard output as one string, a fixed table that reads no state
// and returns nothing, so the exit status is left to the caller.
void printUpgradeUsage() {
    // The text is itself the format string and no arguments follow it, so a literal percent sign
    // added to it must be written twice.
    std::printf(
        "Usage: qmUpgrade [OPTION]\n"
        "   Argument                       Description\n"
        "   --------------------------------------------------------------------------------------\n"
        "   -r, --reboot                         reboot the embedded exporter\n"
        "   -s, --shutdown                       shutdown the embedded exporter\n"
        "   -v, --version                        retrieve the software versions of the \n"
        "                                        embedded exporter\n"
        "   -p, --program [filename]             program the FPGA with the given bit file and reboot\n"
        "\n"
        "   -t, --transfer [host] [filename]     Transfer from host the given tgz file\n"
        "\n"
        "   -d, --default                        Sets the FLASH back to factory default configuration\n"
        "   --verify_only [filename]             Verify the FPGA image against the given bit file\n"
        "   --run_update                         Run the transferred update's update.sh\n"
        "\n");
}
