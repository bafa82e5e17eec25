// The exciter link's test rig.
#include "e2xRig.h"

#include <arpa/inet.h>

#include <cstdio>
#include <vector>

#include "hdpLib/hdpPacket.h"
#include "osAbstraction/osaSocket.h"

// Builds an exciter link that a test drives pass by pass, and feeds it hand-made messages. The
// parts are set up in order of dependence: configuration, fault table, manager, then the link over
// that manager. configure() writes the settings and has the manager take them in; queue() fills a
// pooled packet and hands it to the E2X queue, which drain() empties by running passes.
e2xRig::e2xRig(cardAudioSource* card, int trace) : level(trace) {
    cfg.activateItemsAll(&level, &log, generic_cfg::masterMode, "qmMn.x", nullptr, 0);
    faults.initExporterFaults(&cfg, &log);
    dlm.initDataLinkManager({&cfg}, card, nullptr, &faults, &level, false);
    link = std::make_unique<e2xLink>(dlm);
}

void e2xRig::configure(uint32_t protocol, const std::string& address, uint16_t port, uint32_t holdoff, bool macEnabled,
                       const std::string& mac) {
    ip_addr_s ip{};
    in_addr parsed{};
    inet_pton(AF_INET, address.c_str(), &parsed);
    memcpy(ip.addr, &parsed.s_addr, sizeof ip.addr);
    mac_addr_s macValue{};
    unsigned m[6] = {};
    sscanf(mac.c_str(), "%x:%x:%x:%x:%x:%x", &m[0], &m[1], &m[2], &m[3], &m[4], &m[5]);
    for (int i = 0; i < 6; ++i) macValue.addr[i] = static_cast<uint8_t>(m[i]);
    cfg.setIntValue(5, static_cast<int32_t>(protocol));
    cfg.setIpValue(6, ip);
    cfg.setIntValue(7, port);
    cfg.setMacValue(8, macValue);
    cfg.setIntValue(9, macEnabled ? 1 : 0);
    cfg.setIntValue(309, static_cast<int32_t>(holdoff));
    // The refresh comes last so that the manager finds all the items already set.
    refresh();
}

void e2xRig::queue(uint32_t msgId, uint16_t clSeq, uint32_t bodyBytes) {
    // The 12-byte header is big-endian: id 4, clSeq 0x0102 and 200 body bytes give 10 00 01 02, 00
    // 00 00 04, 00 00 00 C8 in hex.
    std::vector<uint8_t> message(12 + bodyBytes, 0);
    message[0] = 0x10;
    message[2] = static_cast<uint8_t>(clSeq >> 8);
    message[3] = static_cast<uint8_t>(clSeq);
    for (int i = 0; i < 4; ++i) {
        message[4 + i] = static_cast<uint8_t>(msgId >> (24 - 8 * i));
        message[8 + i] = static_cast<uint8_t>(bodyBytes >> (24 - 8 * i));
    }
    for (uint32_t i = 0; i < bodyBytes; ++i) message[12 + i] = static_cast<uint8_t>(i * 7 + clSeq);
    hdpPacket* packet = dlm.getFreeHdpPacket(true);
    if (!packet) return;
    dlm.populateFromBufferCl(packet, message.data(), static_cast<uint32_t>(message.size()));
    dlm.setCoreGeneration(packet, coreGeneration);
    // A packet the queue refuses still belongs to this function, so it goes back to the manager.
    if (dlm.queueE2xPacket(packet) != 0) dlm.returnHdpPacket(packet, true);
}

void e2xRig::queueBlocks(uint16_t first, int blocks, uint32_t dataMsgId) {
    for (int b = 0; b < blocks; ++b) {
        // Timing goes before data under the same sequence number, which wraps from 65535 to 0.
        queue(e2xTimingMsgId, static_cast<uint16_t>(first + b));
        queue(dataMsgId, static_cast<uint16_t>(first + b), 200);
    }
}

void e2xRig::drain(int limit) {
    for (int i = 0; i < limit && !dlm.e2xQueue()->isEmpty(true); ++i) pass();
    pass();
}

uint32_t e2xRig::state() { return dlm.e2xState(); }

int e2xRig::e2xSocketDescriptor() { return dlm.e2xSocketDescriptor(); }
