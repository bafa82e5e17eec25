// The console's command rows, in the order the help lists them.
#include "qmMn/consoleCommandTable.h"

namespace {

// Ties each command word to its id, the usage text of its parameters, the least and greatest
// number of parameters, a one-line description and a longer help text, or null where there is
// none. The id is what exporterConsole::runCommand acts on, so the order of the rows affects the
// listing and not what a command does. Nothing here runs a command: a new one needs an id, a row
// with the count raised, and an action in runCommand.
constexpr const char* displayLevelArgs = "(req [resp] : 0=none, 1=csv, 2=terse, 3=verbose, 4=extra))";

// The suspension told of here is the waitingForCore state that getMessage enters once its request
// is sent, and the detail level is the pair of levels "dlc" sets; the text has to follow when
// either changes. Adjacent literals are joined as they stand, so each line but the last carries
// its own line break.
constexpr const char* getMessageHelp =
    "This creates the message and places it into the processing queue\n"
    "The console service is suspended until the response is received\n"
    "at which time both the request and response data are printed.\n"
    "(The print detail level is controlled by the 'dlc' command.)";

// The quotes matter because the row allows one parameter and getConfig passes on parameter 1 only:
// a list with spaces in it has to arrive as a single parameter. Without one, the request is sent
// with whatever the console gives for a parameter not typed.
constexpr const char* getConfigHelp =
    "This sends a request for the specified data items to the master config process\n"
    "If no parameters are specified then all data is retreived otherwise only the\n"
    "data specified is retreived (enclose the list in quotes).";

// This text ends with a line break of its own, unlike the two above it.
constexpr const char* teeHelp =
    "Optionally tee's the output data to a file.  Use no parameters to\n"
    "..turn off the 'tee' process.\n"
    "Channel is 'a', 'd' or 'e' for Analog, Digital or EEX\n"
    "When turning it on use 'b' for binary output or 'h' for hex ouput.\n"
    "If the file path includes whitespace enclose it in quotes.\n"
    "If the path is not included, the previously specified one will be used\n";

}  // namespace

using namespace consoleCmd;

// The size is fixed at 50 + 1, so a row too many does not compile, while a row too few leaves a
// zeroed row, whose id 0 is that of getMessage, after the end row. Rows need not follow the ids:
// "ml" with id 2 stands before "sendall" with id 1. As an example of the counts, "ta" takes 1 to 2
// parameters, the second being optional, and audioTest then uses its default of 2048. The id exit
// is written with its namespace because the C library has a function of that name.
const cmdTableEntry consoleCommands[consoleCommandCount + 1] = {
    {getMessage, "m", "", 1, 1, "Get message x", getMessageHelp},
    {messageList, "ml", "[<a>|s|r]", 0, 1, "Show list of messages", nullptr},
    {messageStatus, "ms", "[#|txt] all shown if none specified", 0, 1, "Show message status", nullptr},
    {sendAll, "sendall", "", 0, 0, "Send a copy of all messages to library/DSP", nullptr},
    {audioStatus, "as", "", 0, 0, "Audio status from Audio Status Structure", nullptr},
    {audioStatusText, "ast", "", 0, 0, "Audio status from Audio Status Text message", nullptr},
    {audioTest, "ta", "id [nSamples]", 1, 2, "Send an audio test message using dummy data", nullptr},
    {getConfig, "gd", "[\"csv ID list\"]", 0, 1, "Get configuration data from Master", getConfigHelp},
    {volume, "vol", "[newVolumeAdj]", 0, 1, "Set / Read Volume Adjust Value", nullptr},
    {blend, "blnd", "[newBlendControl]", 0, 1, "Set / Read Blend Control Value", nullptr},
    {digitalMode, "digmd", "[mode,freq,scale,samples]", 0, 4, "Set MPA digital input stream mode", nullptr},
    {dumpData, "dsd", "", 0, 0, "Display data structures", nullptr},
    {disable, "dsbl", "", 0, 0, "Disable interactive mode", nullptr},
    {consoleLevels, "dlc", displayLevelArgs, 0, 2, "Set console display level ", nullptr},
    {mainLevels, "dlm", displayLevelArgs, 0, 2, "Set main display level ", nullptr},
    {writeConfig, "wcfg", "", 0, 0, "Tell the master process to flush data to disk", nullptr},
    {systemStatus, "ss", "", 0, 0, "System status print", nullptr},
    {faultStatus, "fs", "", 0, 0, "Fault Status print", nullptr},
    {forceFault, "ff", " id 0|1", 1, 2, "Force fault item 'id' to true (1) or false (0)", nullptr},
    {faultTrackPrint, "ftp", " id", 0, 1, "Print track status for tracked fault item", nullptr},
    {faultTrackTest, "ftt", " increment", 1, 2, "Test fault tracker count", nullptr},
    {memoryStatus, "mstat", "", 0, 0, "Display status of memory descriptors", nullptr},
    {writeFlash, "wf", "", 0, 0, "Initiate the writing of configuration data to flash", nullptr},
    {boardInputs, "ifr", "[<i>|o|p]", 0, 1, "Read inputs/outputs or ping interface board", nullptr},
    {tee, "tee", "[ a|d|e [ b|h [filename] ] ]", 1, 3, "Tee output to file.", teeHelp},
    {trace, "t", "(0-9)", 0, 1, "Set Trace Level (0-9)", "No paramaters is equivalent to 't 0'"},
    {traceItem, "tx", "X Val", 0, 2, "Set trace for item 'X' to 'Val'.",
     "Use no parameters to turn all off and get a list if items"},
    {halt, "halt", "", 0, 0, "Shutdown the system.", nullptr},
    {coreDumpFilter, "eexprint", "", 0, 1, "Detailed embedded exporter print", nullptr},
    {help, "h", "[cmd] (Include specific cmd for details)", 0, 1, "Help.", nullptr},
    {consoleCmd::exit, "x", "", 0, 0, "exit", nullptr},
    {status, "status", "", 0, 0, "Displays the status for all modules", nullptr},
    {pciStatus, "pci", "", 0, 0, "Displays the PCI status", nullptr},
    {resetDma, "rdma", "", 0, 0, "Resets DMA master access", nullptr},
    {coreTrace, "ec", "", 1, 1, "enable debug output from embedded exporter core", nullptr},
    {e2xDrop, "ddrop", "", 0, 1, "Discards the next N E2X data packets for debug purposes", nullptr},
    {redirectStdout, "stdout", "", 0, 1, "Enables(1) or disables(0) stdout redirection through FIFO.", nullptr},
    {lpIndications, "lp", "", 0, 1, "Enables(1) or disables(0) LP data indications.", nullptr},
    {smxShow, "smx", "", 0, 0, "Displays SMX bandwidth configuration.", nullptr},
    {smxStatus, "gsmx", "", 0, 0, "retrieve running SMX status.", nullptr},
    {e2xDisconnect, "e2xd", "", 0, 0, "force an E2X reconnect/disconnect", nullptr},
    {setDac, "setdac", "", 1, 1, "forces the default SYNC DAC value", nullptr},
    {internalPps, "intpps", "", 1, 1, "enables driving of internal PPS without satellite lock", nullptr},
    {timeAnnounce, "tannounce", "", 1, 1, "configures GPS module to send a network message on 1 PPS", nullptr},
    {smxConfig, "smxcfg", "", 0, 0, "force SMX bandwdith configuration.", nullptr},
    {gpsReset, "gpsrst", "", 1, 1, "asserts the GPS reset for the given number of seconds.", nullptr},
    {schedule, "schedule", "", 0, 0, "displays SIS schedule.", nullptr},
    {testDsp, "testdsp", "", 0, 0, "forces DSP tests to run.", nullptr},
    {dmaTimeout, "dma", "", 1, 1, "Maximum DMA timout cycles.", nullptr},
    {outputTest, "outtest", "", 1, 1, "Status output tests.", nullptr},
    {-1, "", "", 0, 0, "", nullptr},
};
