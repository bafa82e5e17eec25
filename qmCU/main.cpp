// qmCU: the control unit, the menu on the front panel or a terminal, items by name, and
// a line console.
#include <clocale>

#include "osAbstraction/stopSignals.h"
#include "qmCU/controlUnit.h"

namespace {
// The process's one error log; its end at exit closes the system log. Every report of
// the process goes there while it lives.
ErrTrcLog logger;
processLogScope loggerInstalled{logger};
}  // namespace

int main(int argc, char** argv) {
    // The character type the operator's environment names, so that a terminal menu counts
    // each character in the cells that terminal gives it.
    setlocale(LC_CTYPE, "");
    int status = 0;
    {
        controlUnit unit(logger);
        status = unit.run(argc, argv);
    }
    // A stop signal ended the menu: with the terminal restored, the process ends by it.
    endByStopSignal();
    return status;
}
