// qmMn for the process tests, with the product's codecs behind the glue: its own main
// module, started the way qmMn.x starts it.
#include "qmMn/exporterMainModule.h"

int main(int argc, char** argv) { return exporterMain(argc, argv); }
