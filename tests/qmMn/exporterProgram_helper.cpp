// qmMn built with the codec doubles, for the process tests: the product's own main module,
// started the way qmMn.x starts it.
#include "qmMn/exporterMainModule.h"

int main(int argc, char** argv) { return exporterMain(argc, argv); }
