// A core library for the link services' tests: it records every message handed to it
// and, when asked, answers admin, importer-data and RCC messages at once by queueing an
// answer on the data link manager, as the routing does with the core's output.
// Header-only.
#pragma once

#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "osAbstraction/byteOrder.h"
#include "hdpLib/hdpPacket.h"
#include "links/dataLinkManager.h"
#include "coreLink/eexCoreLib.h"

class linkCore final : public eexCoreLib {
public:
    struct input {
        uint32_t route, length;
        uint16_t clSeq;
        uint32_t clMsg, clLen;
        std::vector<uint8_t> body;  // CL LEN bytes
    };

    int32_t putInputMsg(const EEXPX_MSG_t* record, bool) override {
        const auto* bytes = reinterpret_cast<const uint8_t*>(record);
        const uint8_t* cl = bytes + EEXPX_MSG_HDR_SIZE;
        input in{record->outputTo, record->msgLen, loadBe16(cl + 2), loadBe32(cl + 4), loadBe32(cl + 8), {}};
        in.body.assign(cl + 12, cl + 12 + in.clLen);
        {
            std::lock_guard<std::mutex> hold(lock_);
            inputs_.push_back(in);
        }
        if (dlm && answerAdmin && in.route == EEXPX_TO_IMPORTER_ADMIN) {
            queueAnswer(in.clMsg | 0x00800000u, "answer to " + std::to_string(in.clSeq), &dataLinkManager::queueAdminCoreResponse);
        }
        if (dlm && answerData && in.route == EEXPX_TO_IMPORTER_DATA) {
            queueAnswer(in.clMsg | 0x00400000u, "data for " + std::to_string(in.clSeq), &dataLinkManager::queueImporterData);
        }
        // The core's answer to an RCC request carries the request's message id.
        if (dlm && answerRcc && in.route == EEXPX_TO_RCC) {
            queueAnswer(in.clMsg, "answer to " + std::to_string(in.clSeq), &dataLinkManager::queueRccResponse);
        }
        return 0;
    }

    // Builds a core output message around the text and puts it on the manager's queue.
    void queueAnswer(uint32_t clMsg, const std::string& text, int32_t (dataLinkManager::*queue)(hdpPacket*)) {
        std::vector<uint8_t> cl(12 + text.size(), 0);
        cl[0] = 0x10;
        storeBe32(cl.data() + 4, clMsg);
        storeBe32(cl.data() + 8, static_cast<uint32_t>(text.size()));
        memcpy(cl.data() + 12, text.data(), text.size());
        hdpPacket* p = dlm->getFreeHdpPacket(true);
        if (!p) return;
        if (dlm->populateFromBufferCl(p, cl.data(), static_cast<uint32_t>(cl.size())) != 0 || (dlm->*queue)(p) != 0) {
            dlm->returnHdpPacket(p, true);
        }
    }

    std::vector<input> inputs() const {
        std::lock_guard<std::mutex> hold(lock_);
        return inputs_;
    }

    dataLinkManager* dlm = nullptr;
    bool answerAdmin = false;
    bool answerData = false;
    bool answerRcc = false;

private:
    mutable std::mutex lock_;
    std::vector<input> inputs_;
};
