// The control socket's commands: one table of names and what each does with its arguments.
#include "hardware/sim/simCardControl.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "hardware/sim/simCardConfigFile.h"

namespace {

// A larger count makes the output command's arguments unfit; it is not cut down to this limit.
constexpr uint64_t maxOutputPairs = 100000;
// One hour of card time at 44100 Hz, 158,760,000 samples, is the most a single advance may ask
// for.
constexpr int64_t maxAdvanceSamples = 44100LL * 3600;

// Writes s only on a match, so after false it still holds what the caller put there.
bool streamName(const std::string& word, int& s) {
    if (word == "analog") s = simAnalog;
    else if (word == "digital") s = simDigital;
    else return false;
    return true;
}

// Base 0 lets the prefix choose the radix: "16", "0x10" and "020" all give 16. A leading minus is
// refused here because strtoull would accept it and wrap it to a huge positive value. An empty
// word is refused because the end test below would pass on it and yield 0. value is overwritten
// even when the result is false, so callers may use it only after true.
bool number(const std::string& word, uint64_t limit, uint64_t& value) {
    if (word.empty() || word[0] == '-') return false;
    // strtoull sets errno on overflow but does not clear it on success, so an old error would
    // otherwise refuse a good number.
    errno = 0;
    char* end = nullptr;
    value = std::strtoull(word.c_str(), &end, 0);
    // The end test refuses trailing text: "12x" stops at the x.
    return errno == 0 && *end == '\0' && value <= limit;
}

// Leaves on untouched for any other word. Some DSP commands rely on being able to pass a settings
// field directly as the target.
bool onOff(const std::string& word, bool& on) {
    if (word == "on") on = true;
    else if (word == "off") on = false;
    else return false;
    return true;
}

// Declared apart from its definition to carry the attribute, which has the compiler check each
// call's arguments against its format string.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    // vsnprintf cuts longer text to 255 characters plus the terminator. The longest counters line,
    // six 20-digit values with their names, comes to 228, so check the room when adding fields to
    // it.
    char text[256];
    va_list arguments;
    va_start(arguments, fmt);
    std::vsnprintf(text, sizeof text, fmt, arguments);
    va_end(arguments);
    return text;
}

std::vector<std::string> countersReply(simCard& card) {
    // Every line below is made from this one snapshot, so the values are not gathered by separate
    // calls between which the card could move on.
    const simCardCounters c = card.counters();
    std::vector<std::string> reply;
    reply.push_back(format("samples %lld", static_cast<long long>(c.samples)));
    const char* names[2] = {"analog", "digital"};
    for (size_t s = 0; s < 2; ++s) {
        const simStreamCounters& st = c.streams[s];
        reply.push_back(format("%s capture-count %u output-count %u delay %.1f capture-starts %llu started-at %u "
                               "still-for %lld",
                               names[s], c.captureCount[s], c.outputCount[s], c.currentDelay[s],
                               static_cast<unsigned long long>(st.captureStarts), c.captureStartCount[s],
                               static_cast<long long>(c.captureStillSamples[s])));
        reply.push_back(format("%s blocks-captured %llu blocks-played %llu capture-losses %llu "
                               "play-underruns %llu play-header-errors %llu protocol-errors %llu",
                               names[s], static_cast<unsigned long long>(st.blocksCaptured),
                               static_cast<unsigned long long>(st.blocksPlayed),
                               static_cast<unsigned long long>(st.captureLosses),
                               static_cast<unsigned long long>(st.playUnderruns),
                               static_cast<unsigned long long>(st.playHeaderErrors),
                               static_cast<unsigned long long>(st.protocolErrors)));
    }
    std::string halves = "engine-halves";
    for (uint64_t h : c.engineHalves) halves += " " + std::to_string(h);
    reply.push_back(halves);
    reply.push_back(format("interrupts %llu fatal-dma %llu pps-seconds %u dac 0x%04x",
                           static_cast<unsigned long long>(c.interruptsRaised),
                           static_cast<unsigned long long>(c.fatalDmaErrors), c.ppsSeconds, c.dac));
    return reply;
}

// One command's call: the card it goes to, the words after its name, and whether the
// model's time moves by hand.
struct commandCall {
    simCard& card;
    // Only borrowed: the words belong to runControlCommand and last as long as the command runs.
    const std::vector<std::string>& args;
    bool manualTime;
};
using replyLines = std::vector<std::string>;

// A command: its name and what it does; false when its arguments do not fit.
struct controlCommand {
    const char* name;
    // A plain function pointer, so a table entry can be a function or a lambda without captures.
    // False discards whatever is in reply and ends in the general "unknown command or arguments"
    // answer; a command with a more exact error to report puts it in reply and returns true.
    bool (*run)(const commandCall& call, replyLines& reply);
};

// A change of the DSP's settings; false, with nothing changed, when change refuses the
// arguments.
template <typename change>
bool changeDsp(const commandCall& call, replyLines& reply, change apply) {
    // Starting from the present settings keeps the fields a command does not name. The callbacks
    // may parse straight into this copy, since it reaches the card only when they accept.
    simDspConfig dsp = call.card.dspConfig();
    if (!apply(dsp)) return false;
    call.card.setDspConfig(dsp);
    reply = {"ok"};
    return true;
}

// An action without a reply of its own: "ok" when done.
template <typename action>
bool done(replyLines& reply, bool fits, action act) {
    // Callers parse their words inside the fits expression, into locals that act captures by
    // reference. All arguments are evaluated before this body runs, so act sees the parsed values;
    // a capture by value could hold the ones from before parsing.
    if (!fits) return false;
    act();
    reply = {"ok"};
    return true;
}

bool setLock(const commandCall& c, replyLines& reply, bool locked) {
    int s = 0;
    return done(reply, c.args.size() == 1 && streamName(c.args[0], s), [&] {
        simSourceConfig source = c.card.config().sources[static_cast<size_t>(s)];
        std::string error;
        source.locked = locked;
        c.card.setSource(s, source, error);
    });
}

bool recordedOutput(const commandCall& c, replyLines& reply) {
    int s = 0;
    uint64_t n = 0;
    if (c.args.size() != 2 || !streamName(c.args[0], s) || !number(c.args[1], maxOutputPairs, n)) return false;
    const std::vector<simOutputPair> pairs = c.card.recordedOutput(s);
    reply.clear();
    // Picks the newest n pairs, oldest of them first: with 5 kept and n = 2, first is 3 and pairs
    // 3 and 4 are printed. The comparison keeps the unsigned subtraction from wrapping when fewer
    // than n are kept; then all are printed. n = 0 gives an empty reply.
    const size_t first = pairs.size() > n ? pairs.size() - static_cast<size_t>(n) : 0;
    for (size_t i = first; i < pairs.size(); ++i) {
        // The position is a 24-bit counter, hence six hex digits; the samples are signed decimals.
        reply.push_back(format("%06x %d %d", pairs[i].position, pairs[i].left, pairs[i].right));
    }
    return true;
}

bool setSource(const commandCall& c, replyLines& reply) {
    int s = 0;
    if (c.args.size() < 2 || !streamName(c.args[0], s)) return false;
    std::string spec;
    // A source may itself consist of several words, so the rest of the line is joined again. Runs
    // of blanks between words come out as one space.
    for (size_t i = 1; i < c.args.size(); ++i) spec += (i > 1 ? " " : "") + c.args[i];
    simSourceConfig source;
    std::string error;
    // Both failures below return true, because false would replace their message with the general
    // one.
    if (!parseSourceSpec(spec, "", source)) {
        reply = {"error: bad source"};
    } else if (!c.card.setSource(s, source, error)) {
        reply = {"error: " + error};
    } else {
        reply = {"ok"};
    }
    return true;
}

// Searched from the top by exact name. The card and board prefixes listed in the help have no
// entry here, as runControlCommand takes them off first.
const controlCommand commands[] = {
    {"help",
     [](const commandCall&, replyLines& reply) {
         // Written by hand, not built from the table, so a new or renamed command has to be
         // entered here too.
         reply = {"counters | output analog|digital <n> | source analog|digital <source> |",
                  "lock|unlock analog|digital | protocol-error analog|digital | bypass-switch on|off |",
                  "receive-error <port> <group> | dma-timeout | fatal-dma | interrupt-line hold|release |",
                  "capture-stop analog|digital | serial-busy <reads> | serial-stuck on|off |",
                  "dsp-busy <reads> | dsp-port-stuck on|off | dsp-stuck-bits <high> <low> | dsp-fail sdram|fifo on|off |",
                  "dsp-never ready|answers on|off | dsp-delay <ms> | dsp-word <address> | dsp-writes |",
                  "errors | advance <samples> | card <n> <command> | board <command>"};
         return true;
     }},
    {"counters",
     [](const commandCall& c, replyLines& reply) {
         if (!c.args.empty()) return false;
         reply = countersReply(c.card);
         return true;
     }},
    {"output", recordedOutput},
    {"source", setSource},
    {"lock", [](const commandCall& c, replyLines& reply) { return setLock(c, reply, true); }},
    {"unlock", [](const commandCall& c, replyLines& reply) { return setLock(c, reply, false); }},
    {"protocol-error",
     [](const commandCall& c, replyLines& reply) {
         int s = 0;
         return done(reply, c.args.size() == 1 && streamName(c.args[0], s), [&] { c.card.injectProtocolError(s); });
     }},
    {"bypass-switch",
     [](const commandCall& c, replyLines& reply) {
         bool on = false;
         return done(reply, c.args.size() == 1 && onOff(c.args[0], on), [&] { c.card.setBypassSwitch(on); });
     }},
    {"receive-error",
     [](const commandCall& c, replyLines& reply) {
         uint64_t port = 0, group = 0;
         // The limit of 2 on both numbers keeps them to the three UARTs and the three error
         // groups, and makes the casts to int lossless.
         return done(reply, c.args.size() == 2 && number(c.args[0], 2, port) && number(c.args[1], 2, group),
                     [&] { c.card.injectReceiveError(static_cast<int>(port), static_cast<int>(group)); });
     }},
    {"dma-timeout",
     [](const commandCall& c, replyLines& reply) {
         return done(reply, c.args.empty(), [&] { c.card.injectDmaTimeout(); });
     }},
    {"fatal-dma",
     [](const commandCall& c, replyLines& reply) {
         return done(reply, c.args.empty(), [&] { c.card.injectFatalDma(); });
     }},
    {"interrupt-line",
     [](const commandCall& c, replyLines& reply) {
         // Any word but "hold" gives false here, so the next line must still insist on "release",
         // or a misspelt word would release the line.
         const bool hold = c.args.size() == 1 && c.args[0] == "hold";
         return done(reply, c.args.size() == 1 && (hold || c.args[0] == "release"),
                     [&] { c.card.holdInterruptLine(hold); });
     }},
    {"capture-stop",
     [](const commandCall& c, replyLines& reply) {
         int s = 0;
         return done(reply, c.args.size() == 1 && streamName(c.args[0], s), [&] { c.card.stopCapture(s); });
     }},
    {"serial-busy",
     [](const commandCall& c, replyLines& reply) {
         uint64_t n = 0;
         // The limit also keeps the cast to 32 bits lossless.
         return done(reply, c.args.size() == 1 && number(c.args[0], 1000000, n),
                     [&] { c.card.setSerialBusyReads(static_cast<uint32_t>(n)); });
     }},
    {"serial-stuck",
     [](const commandCall& c, replyLines& reply) {
         bool on = false;
         return done(reply, c.args.size() == 1 && onOff(c.args[0], on), [&] { c.card.setSerialStuckBusy(on); });
     }},
    {"errors",
     [](const commandCall& c, replyLines& reply) {
         if (!c.args.empty()) return false;
         reply = c.card.modelErrors();
         return true;
     }},
    {"dsp-busy",
     [](const commandCall& c, replyLines& reply) {
         return changeDsp(c, reply, [&](simDspConfig& dsp) {
             uint64_t n = 0;
             if (c.args.size() != 1 || !number(c.args[0], 1000000, n)) return false;
             dsp.busyReads = static_cast<uint32_t>(n);
             return true;
         });
     }},
    {"dsp-port-stuck",
     [](const commandCall& c, replyLines& reply) {
         return changeDsp(c, reply, [&](simDspConfig& dsp) {
             return c.args.size() == 1 && onOff(c.args[0], dsp.hostPortStuck);
         });
     }},
    {"dsp-stuck-bits",
     [](const commandCall& c, replyLines& reply) {
         return changeDsp(c, reply, [&](simDspConfig& dsp) {
             uint64_t high = 0, low = 0;
             // Values go through 64-bit locals because number needs them; the limit allows every
             // 32-bit mask. The first word sets the bits stuck high, the second those stuck low.
             if (c.args.size() != 2 || !number(c.args[0], 0xFFFFFFFF, high) || !number(c.args[1], 0xFFFFFFFF, low)) {
                 return false;
             }
             dsp.stuckHigh = static_cast<uint32_t>(high);
             dsp.stuckLow = static_cast<uint32_t>(low);
             return true;
         });
     }},
    {"dsp-fail",
     [](const commandCall& c, replyLines& reply) {
         return changeDsp(c, reply, [&](simDspConfig& dsp) {
             // The name must be checked first: the choice below takes anything that is not "sdram"
             // as "fifo".
             if (c.args.size() != 2 || (c.args[0] != "sdram" && c.args[0] != "fifo")) return false;
             // Both branches are bool fields, so the conditional yields the field itself and onOff
             // writes into it.
             return onOff(c.args[1], c.args[0] == "sdram" ? dsp.sdramFails : dsp.fifoFails);
         });
     }},
    {"dsp-never",
     [](const commandCall& c, replyLines& reply) {
         return changeDsp(c, reply, [&](simDspConfig& dsp) {
             if (c.args.size() != 2 || (c.args[0] != "ready" && c.args[0] != "answers")) return false;
             return onOff(c.args[1], c.args[0] == "ready" ? dsp.neverReady : dsp.neverAnswers);
         });
     }},
    {"dsp-delay",
     [](const commandCall& c, replyLines& reply) {
         return changeDsp(c, reply, [&](simDspConfig& dsp) {
             uint64_t n = 0;
             // The longest delay accepted is one hour, in milliseconds.
             if (c.args.size() != 1 || !number(c.args[0], 3600000, n)) return false;
             dsp.answerDelayMs = static_cast<uint32_t>(n);
             return true;
         });
     }},
    {"dsp-word",
     [](const commandCall& c, replyLines& reply) {
         uint64_t n = 0;
         if (c.args.size() != 1 || !number(c.args[0], 0xFFFFFFFF, n)) return false;
         reply = {format("0x%08x", c.card.dspWord(static_cast<uint32_t>(n)))};
         return true;
     }},
    {"dsp-writes",
     [](const commandCall& c, replyLines& reply) {
         if (!c.args.empty()) return false;
         reply.clear();
         for (const simDspWrite& w : c.card.dspPeripheralWrites()) {
             reply.push_back(format("0x%08x 0x%08x", w.address, w.value));
         }
         return true;
     }},
    {"advance",
     [](const commandCall& c, replyLines& reply) {
         uint64_t n = 0;
         if (c.args.size() != 1 || !number(c.args[0], maxAdvanceSamples, n)) return false;
         // Checked after the arguments, so a malformed count gets the general answer even while
         // the clock drives the time.
         if (!c.manualTime) {
             reply = {"error: time follows the clock"};
             return true;
         }
         return done(reply, true, [&] { c.card.advanceSamples(static_cast<int64_t>(n)); });
     }},
};

}  // namespace

// Takes one line to its target and returns the reply lines. "card 1 output analog 5" leaves at =
// 2, cardIndex = 1 and the arguments "analog" and "5"; without the card prefix the command goes to
// card 0.
std::vector<std::string> runControlCommand(const std::string& line, const std::vector<simCard*>& cards,
                                           bool manualTime, simInterfaceBoard* board) {
    const std::string boardPrefix = "board ";
    // Matched on the raw line, before it is split, so the board command keeps its own spacing. The
    // prefix must stand at the very start: after a leading blank or a card number, "board" is
    // looked up in the table and not found.
    if (line.compare(0, boardPrefix.size(), boardPrefix) == 0) {
        if (!board) return {"error: no interface board in process"};
        return {runBoardCommand(*board, line.substr(boardPrefix.size())) ? "ok" : "error: bad board command"};
    }
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    size_t at = 0;
    size_t cardIndex = 0;
    uint64_t n = 0;
    // A lone "card" fails the size test and ends as an unknown command, while "card 1" passes it
    // and is answered as an empty command.
    if (words.size() >= 2 && words[0] == "card") {
        if (!number(words[1], 1000, n)) return {"error: bad card number"};
        cardIndex = static_cast<size_t>(n);
        at = 2;
    }
    // Must come before args is built: with at below the size, the start of the range is at most
    // the end, which gives no arguments rather than an invalid range.
    if (at >= words.size()) return {"error: empty command"};
    // The real check on the card number, the 1000 above being only a parsing limit. It also covers
    // an empty list of cards.
    if (cardIndex >= cards.size()) return {"error: no such card"};
    const std::vector<std::string> args(words.begin() + static_cast<long>(at) + 1, words.end());
    const commandCall call{*cards[cardIndex], args, manualTime};
    replyLines reply;
    for (const controlCommand& command : commands) {
        // The names in the table differ, so after a false from run no later entry matches and the
        // loop falls through to the general answer.
        if (words[at] == command.name && command.run(call, reply)) return reply;
    }
    return {"error: unknown command or arguments (try help)"};
}

