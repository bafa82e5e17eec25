// qmMn: the core exporter process.
#include "qmMn/exporterMainModule.h"

int main(int argc, char** argv) { return exporterMain(argc, argv); }
