// The console's command level on the FIFO.
#include "qmMn/exporterConsole.h"

namespace {

const cmdTableEntry commands[] = {
    {-1, "", "", 0, 0, "", nullptr},
};

}  // namespace

int exporterConsole::createConsole(int fd) {
    try {
        level_ = std::make_unique<cmdConsole>(commands, nullptr, 0, "eex->", fd);
    } catch (int) {
        return 1;
    }
    return 0;
}

int exporterConsole::console_service() {
    if (!level_) return 0;
    return level_->readCommand() == -1 ? 0 : 1;
}
