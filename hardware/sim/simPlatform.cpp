// Building the simulated platform of the process, and linking its kit as the program's.
#include "hardware/sim/simPlatform.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

std::string programDirectory() {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return ".";
    std::string text(path, static_cast<size_t>(length));
    const size_t slash = text.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : text.substr(0, slash);
}

simPlatformConfig configBesideProgram() {
    const std::string dir = programDirectory();
    std::ifstream file(dir + "/cardsim.cfg");
    if (!file) {
        simPlatformConfig defaults;
        defaults.controlSocket.clear();
        return defaults;
    }
    std::ostringstream text;
    text << file.rdbuf();
    std::vector<std::string> errors;
    simPlatformConfig config = parseSimPlatformConfig(text.str(), dir, errors);
    for (const std::string& error : errors) std::fprintf(stderr, "cardsim.cfg: %s\n", error.c_str());
    return config;
}

}  // namespace

simPlatform::simPlatform(const simPlatformConfig& config) {
    using gps = simPlatformConfig::gps;
    for (int i = 0; i < config.cards; ++i) {
        simCardConfig card = config.card;
        if (i > 0) card.flashImage.clear();  // the image file belongs to the first card
        if (i == 0 && config.gpsReceiver != gps::none) card.externalPps = true;
        // Nothing in a running program reads the serial log; the flash reads at start-up
        // alone would keep a megabyte of it per direction.
        card.serialLogTransfers = 1;
        cards_.push_back(std::make_unique<simCard>(card));
        cards_.back()->setBypassSwitch(config.bypassSwitch);
        cards_.back()->setSerialBusyReads(config.serialBusyReads);
        cards_.back()->setSerialStuckBusy(config.serialStuck);
        if (config.realTime) cards_.back()->startRealTime();
    }
    if (!cards_.empty() && config.gpsReceiver == gps::internal) gps_ = std::make_unique<simGpsPeer>(*cards_.front());
    if (!cards_.empty() && config.gpsReceiver == gps::pty) {
        const std::string path = cards_.front()->attachPty(simGpsPeer::port);
        std::fprintf(stderr, "card model: GPS receiver port %s\n", path.empty() ? "(none)" : path.c_str());
    }
    using board = simPlatformConfig::board;
    if (!cards_.empty() && config.interfaceBoard == board::internal) {
        board_ = std::make_unique<simInterfaceBoardPeer>(*cards_.front());
    }
    if (!cards_.empty() && config.interfaceBoard == board::pty) {
        const std::string path = cards_.front()->attachPty(simInterfaceBoardPeer::port);
        std::fprintf(stderr, "card model: interface board port %s\n", path.empty() ? "(none)" : path.c_str());
    }
    kit_.setCards(cards());
    // A card whose flash another process holds is that process's: its control socket,
    // under the same name, stays where it is.
    const bool cardHeldElsewhere = !cards_.empty() && !cards_.front()->flashReachable();
    if (!config.controlSocket.empty() && !cardHeldElsewhere) {
        const int refused =
            control_.start(config.controlSocket, cards(), !config.realTime, board_ ? &board_->board() : nullptr);
        if (refused != 0)
            std::fprintf(stderr, "card model: no control socket at %s: %s\n", config.controlSocket.c_str(),
                         std::strerror(refused));
    }
}

simPlatform::~simPlatform() {
    control_.stop();
    // No card may call the receiver once it is gone.
    for (auto& card : cards_) card->stopRealTime();
}

std::vector<simCard*> simPlatform::cards() {
    std::vector<simCard*> list;
    for (auto& card : cards_) list.push_back(card.get());
    return list;
}

simPlatform& simPlatform::instance() {
    static simPlatform platform(configBesideProgram());
    return platform;
}

pciKit::driver& activePciKit() { return simPlatform::instance().kit(); }
