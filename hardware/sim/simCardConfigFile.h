// The simulated platform's start state, read from "cardsim.cfg" beside the program:
// "key = value" lines, '#' starts a comment.
//   cards = 0 | 1 | 2            no card, one card, two cards with the same ids
//   vendor = 0x10EE  device = 0x1008  revision = 0x01020304
//   analog.source = silence | tone <Hz> <dBFS> | mix <dBFS> | ramp | positions | wav <file>
//                                (digital.source too; mix: the built-in loop of tones, noise, silence)
//   analog.rate = 44100          measured input rate (digital.rate too)
//   analog.locked = 1            (digital.locked too)
//   analog.start = 0             capture counter at capture start (digital.start too)
//   flash.image = <file>         flash.id = 0x898912      flash.programUs = 500 (busy per page)
//   flash.eraseUs = 100000 (busy per sector)  flash.releaseMs = 5000 (wait for another
//                                user's hold on the image file to go)
//   bypass.switch = 0            serial.busyReads = 0     serial.stuck = 0
//   pps.external = 0             record.pairs = 0         realtime = 1
//   control.socket = cardsim.sock
//   dsp.busyReads = 0            dsp.portStuck = 0          dsp.answerDelayMs = 100
//   dsp.stuckHigh = 0            dsp.stuckLow = 0           (internal memory bits)
//   dsp.neverReady = 0           dsp.neverAnswers = 0
//   dsp.sdramFails = 0           dsp.fifoFails = 0
//   gps.receiver = none | internal | pty   a simulated GPS receiver on UART 0 of the
//                                first card (pty: for the simgps program); either drives
//                                the 1PPS
//   interface.board = none | internal | pty   a simulated interface board on UART 1 of
//                                the first card (pty: for the simboard program)
// Relative file names are taken from the program's directory.
#pragma once

#include <string>
#include <vector>

#include "hardware/sim/simCard.h"

struct simPlatformConfig {
    int cards = 1;
    simCardConfig card;
    bool bypassSwitch = false;
    uint32_t serialBusyReads = 0;
    bool serialStuck = false;
    bool realTime = true;
    std::string controlSocket = "cardsim.sock";  // empty: no control socket
    enum class gps { none, internal, pty } gpsReceiver = gps::none;
    enum class board { none, internal, pty } interfaceBoard = board::none;
};

// Unknown keys and bad values are skipped, each with a line in errors.
simPlatformConfig parseSimPlatformConfig(const std::string& text, const std::string& baseDir,
                                         std::vector<std::string>& errors);
// One source description as in the file ("tone 1000 -20"); false when it is not one.
bool parseSourceSpec(const std::string& spec, const std::string& baseDir, simSourceConfig& source);
// A relative name joined to the directory.
std::string pathBeside(const std::string& baseDir, const std::string& name);
