// The simulated board's command lines, shared by the simboard program and the card
// model's control socket.
#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "hardware/sim/simInterfaceBoard.h"

// Reads up to three words and carries out the command on the board. A third word refuses the line,
// as does a missing or unwanted argument, so a refused line has changed nothing. A blank line
// leaves the verb empty and is refused too.
bool runBoardCommand(simInterfaceBoard& board, const std::string& line) {
    std::istringstream words(line);
    std::string verb;
    std::string argument;
    std::string extra;
    words >> verb >> argument >> extra;
    if (!extra.empty()) return false;
    if (verb == "inputs") {
        char* end = nullptr;
        errno = 0;
        const unsigned long value = std::strtoul(argument.c_str(), &end, 16);
        // strtoul would take a minus sign and wrap the value, so the sign is refused by hand. "1F"
        // sets 0x001F; "10000" is above 16 bits and "1G" leaves a letter unread, so both are
        // refused.
        if (argument.empty() || argument[0] == '-' || errno != 0 || *end != '\0' || value > 0xFFFF) return false;
        board.setInputs(static_cast<uint16_t>(value));
    } else if (verb == "request" && argument.empty()) {
        board.sendRequest();
    } else if ((verb == "power-request" || verb == "power-command") && argument.empty()) {
        board.sendPowerRequest(verb == "power-request");
    } else if (verb == "readback" && argument.empty()) {
        board.sendReadback();
    } else if (verb == "spoil" && (argument == "checksum" || argument == "truncated")) {
        board.spoilNext(argument == "checksum" ? simInterfaceBoard::spoil::checksum : simInterfaceBoard::spoil::truncated);
    } else if (verb == "silent" && (argument == "on" || argument == "off")) {
        board.setSilent(argument == "on");
    } else {
        return false;
    }
    return true;
}
