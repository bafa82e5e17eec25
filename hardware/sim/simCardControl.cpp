// The control socket's line protocol and its server thread.
#include "hardware/sim/simCardControl.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "hardware/sim/simCardConfigFile.h"

namespace {

constexpr size_t maxLineBytes = 1024;
constexpr int pollMs = 100;
constexpr int connectionIdleMs = 30000;
constexpr uint64_t maxOutputPairs = 100000;
constexpr int64_t maxAdvanceSamples = 44100LL * 3600;

bool streamName(const std::string& word, int& s) {
    if (word == "analog") s = simAnalog;
    else if (word == "digital") s = simDigital;
    else return false;
    return true;
}

bool number(const std::string& word, uint64_t limit, uint64_t& value) {
    if (word.empty() || word[0] == '-') return false;
    errno = 0;
    char* end = nullptr;
    value = std::strtoull(word.c_str(), &end, 0);
    return errno == 0 && *end == '\0' && value <= limit;
}

bool onOff(const std::string& word, bool& on) {
    if (word == "on") on = true;
    else if (word == "off") on = false;
    else return false;
    return true;
}

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    char text[256];
    va_list arguments;
    va_start(arguments, fmt);
    std::vsnprintf(text, sizeof text, fmt, arguments);
    va_end(arguments);
    return text;
}

std::vector<std::string> countersReply(simCard& card) {
    const simCardCounters c = card.counters();
    std::vector<std::string> reply;
    reply.push_back(format("samples %lld", static_cast<long long>(c.samples)));
    const char* names[2] = {"analog", "digital"};
    for (size_t s = 0; s < 2; ++s) {
        const simStreamCounters& st = c.streams[s];
        reply.push_back(format("%s capture-count %u output-count %u delay %.1f", names[s], c.captureCount[s],
                               c.outputCount[s], c.currentDelay[s]));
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

// The DSP's commands; false for a command that is not one of them.
bool dspCommand(simCard& card, const std::string& command, const std::vector<std::string>& args,
                std::vector<std::string>& reply) {
    simDspConfig dsp = card.dspConfig();
    uint64_t n = 0;
    uint64_t low = 0;
    bool on = false;
    if (command == "dsp-busy" && args.size() == 1 && number(args[0], 1000000, n)) {
        dsp.busyReads = static_cast<uint32_t>(n);
    } else if (command == "dsp-port-stuck" && args.size() == 1 && onOff(args[0], on)) {
        dsp.hostPortStuck = on;
    } else if (command == "dsp-stuck-bits" && args.size() == 2 && number(args[0], 0xFFFFFFFF, n) &&
               number(args[1], 0xFFFFFFFF, low)) {
        dsp.stuckHigh = static_cast<uint32_t>(n);
        dsp.stuckLow = static_cast<uint32_t>(low);
    } else if (command == "dsp-fail" && args.size() == 2 && (args[0] == "sdram" || args[0] == "fifo") &&
               onOff(args[1], on)) {
        (args[0] == "sdram" ? dsp.sdramFails : dsp.fifoFails) = on;
    } else if (command == "dsp-never" && args.size() == 2 && (args[0] == "ready" || args[0] == "answers") &&
               onOff(args[1], on)) {
        (args[0] == "ready" ? dsp.neverReady : dsp.neverAnswers) = on;
    } else if (command == "dsp-delay" && args.size() == 1 && number(args[0], 3600000, n)) {
        dsp.answerDelayMs = static_cast<uint32_t>(n);
    } else if (command == "dsp-word" && args.size() == 1 && number(args[0], 0xFFFFFFFF, n)) {
        reply = {format("0x%08x", card.dspWord(static_cast<uint32_t>(n)))};
        return true;
    } else if (command == "dsp-writes" && args.empty()) {
        for (const simDspWrite& w : card.dspPeripheralWrites()) reply.push_back(format("0x%08x 0x%08x", w.address, w.value));
        return true;
    } else {
        return false;
    }
    card.setDspConfig(dsp);
    reply = {"ok"};
    return true;
}

}  // namespace

std::vector<std::string> runControlCommand(const std::string& line, const std::vector<simCard*>& cards,
                                           bool manualTime, simInterfaceBoard* board) {
    const std::string boardPrefix = "board ";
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
    if (words.size() >= 2 && words[0] == "card") {
        if (!number(words[1], 1000, n)) return {"error: bad card number"};
        cardIndex = static_cast<size_t>(n);
        at = 2;
    }
    if (at >= words.size()) return {"error: empty command"};
    if (cardIndex >= cards.size()) return {"error: no such card"};
    simCard& card = *cards[cardIndex];
    const std::string& command = words[at];
    const std::vector<std::string> args(words.begin() + static_cast<long>(at) + 1, words.end());
    int s = 0;
    bool on = false;

    if (command == "help") {
        return {"counters | output analog|digital <n> | source analog|digital <source> |",
                "lock|unlock analog|digital | protocol-error analog|digital | bypass-switch on|off |",
                "receive-error <port> <group> | dma-timeout | fatal-dma | serial-busy <reads> | serial-stuck on|off |",
                "dsp-busy <reads> | dsp-port-stuck on|off | dsp-stuck-bits <high> <low> | dsp-fail sdram|fifo on|off |",
                "dsp-never ready|answers on|off | dsp-delay <ms> | dsp-word <address> | dsp-writes |",
                "errors | advance <samples> | card <n> <command> | board <command>"};
    }
    if (command == "counters" && args.empty()) return countersReply(card);
    if (command == "output" && args.size() == 2 && streamName(args[0], s) && number(args[1], maxOutputPairs, n)) {
        const std::vector<simOutputPair> pairs = card.recordedOutput(s);
        std::vector<std::string> reply;
        const size_t first = pairs.size() > n ? pairs.size() - static_cast<size_t>(n) : 0;
        for (size_t i = first; i < pairs.size(); ++i) {
            reply.push_back(format("%06x %d %d", pairs[i].position, pairs[i].left, pairs[i].right));
        }
        return reply;
    }
    if (command == "source" && args.size() >= 2 && streamName(args[0], s)) {
        std::string spec;
        for (size_t i = 1; i < args.size(); ++i) spec += (i > 1 ? " " : "") + args[i];
        simSourceConfig source;
        if (!parseSourceSpec(spec, "", source)) return {"error: bad source"};
        std::string error;
        if (!card.setSource(s, source, error)) return {"error: " + error};
        return {"ok"};
    }
    if ((command == "lock" || command == "unlock") && args.size() == 1 && streamName(args[0], s)) {
        simSourceConfig source = card.config().sources[static_cast<size_t>(s)];
        std::string error;
        source.locked = command == "lock";
        card.setSource(s, source, error);
        return {"ok"};
    }
    if (command == "protocol-error" && args.size() == 1 && streamName(args[0], s)) {
        card.injectProtocolError(s);
        return {"ok"};
    }
    if (command == "bypass-switch" && args.size() == 1 && onOff(args[0], on)) {
        card.setBypassSwitch(on);
        return {"ok"};
    }
    uint64_t group = 0;
    if (command == "receive-error" && args.size() == 2 && number(args[0], 2, n) && number(args[1], 2, group)) {
        card.injectReceiveError(static_cast<int>(n), static_cast<int>(group));
        return {"ok"};
    }
    if (command == "dma-timeout" && args.empty()) {
        card.injectDmaTimeout();
        return {"ok"};
    }
    if (command == "fatal-dma" && args.empty()) {
        card.injectFatalDma();
        return {"ok"};
    }
    if (command == "serial-busy" && args.size() == 1 && number(args[0], 1000000, n)) {
        card.setSerialBusyReads(static_cast<uint32_t>(n));
        return {"ok"};
    }
    if (command == "serial-stuck" && args.size() == 1 && onOff(args[0], on)) {
        card.setSerialStuckBusy(on);
        return {"ok"};
    }
    if (command == "errors" && args.empty()) return card.modelErrors();
    std::vector<std::string> reply;
    if (dspCommand(card, command, args, reply)) return reply;
    if (command == "advance" && args.size() == 1 && number(args[0], maxAdvanceSamples, n)) {
        if (!manualTime) return {"error: time follows the clock"};
        card.advanceSamples(static_cast<int64_t>(n));
        return {"ok"};
    }
    return {"error: unknown command or arguments (try help)"};
}

simControlServer::~simControlServer() { stop(); }

bool simControlServer::start(const std::string& path, std::vector<simCard*> cards, bool manualTime,
                             simInterfaceBoard* board) {
    sockaddr_un address{};
    if (path.empty() || path.size() >= sizeof address.sun_path) return false;
    uniqueFd listener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener.valid()) return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ::unlink(path.c_str());
    if (bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener.get(), 4) != 0) {
        return false;
    }
    listener_ = std::move(listener);
    path_ = path;
    cards_ = std::move(cards);
    manualTime_ = manualTime;
    board_ = board;
    stop_.store(false);
    thread_ = std::thread([this] { serve(); });
    return true;
}

void simControlServer::stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    if (listener_.valid()) {
        listener_.reset();
        ::unlink(path_.c_str());
    }
}

void simControlServer::serve() {
    while (!stop_.load()) {
        pollfd waiting{listener_.get(), POLLIN, 0};
        if (poll(&waiting, 1, pollMs) <= 0) continue;
        uniqueFd connection(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (connection.valid()) converse(connection.get());
    }
}

// One client at a time: it sends lines and gets replies until it closes, goes quiet or
// sends a line longer than any command.
void simControlServer::converse(int connection) {
    std::string pending;
    int idleMs = 0;
    while (!stop_.load() && idleMs < connectionIdleMs) {
        pollfd waiting{connection, POLLIN, 0};
        if (poll(&waiting, 1, pollMs) <= 0) {
            idleMs += pollMs;
            continue;
        }
        idleMs = 0;
        char bytes[512];
        const ssize_t got = ::read(connection, bytes, sizeof bytes);
        if (got <= 0) return;
        pending.append(bytes, static_cast<size_t>(got));
        size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            std::string reply;
            for (const std::string& line : runControlCommand(pending.substr(0, end), cards_, manualTime_, board_)) {
                reply += line + "\n";
            }
            reply += ".\n";
            pending.erase(0, end + 1);
            if (::send(connection, reply.data(), reply.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(reply.size())) {
                return;
            }
        }
        if (pending.size() > maxLineBytes) return;
    }
}
