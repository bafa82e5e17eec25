// qmMn for the process tests, as qmMn_exporterProgram_helper, with one thread start that
// the system refuses: the first argument chooses it ("#<n>" the n-th start, or a thread's
// name), the rest are qmMn's own. The refusal is said on standard error.
#include "qmMn/exporterMainModule.h"
#include "refusingThreadStarter.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    static refusingThreadStarter refuse = refusingThreadStarter::fromText(argv[1]);
    refuse.sayRefusalOn(stderr);
    argv[1] = argv[0];
    return exporterMain(argc - 1, argv + 1);
}
