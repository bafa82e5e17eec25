// qmUpgrade: the unit's maintenance tool.
#include <memory>

#include "hardware/exporterPciInterface.h"
#include "hardware/interfaceBoard.h"
#include "qmUpgrade/upgradeTool.h"

namespace {
// The board object lives for the whole process, as the link's owner expects.
interfaceBoard board;
}  // namespace

int main(int argc, char** argv) {
    upgradeTool tool(board, [] { return std::make_unique<exporterPciInterface>(); });
    return tool.run(argc, argv);
}
