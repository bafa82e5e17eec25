// A small configuration for tests: two files, two groups and one item of every value
// type, with a recording syslog behind its error log, and a link that records what a
// client would send to its master and, when asked to, answers as the master would.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "config/data_itm_Base.h"
#include "config/generic_cfg.h"
#include "recorders.h"
#include "services/ipcMsgNames.h"

// Ids of the test items; id 8 is left without an item.
namespace testItem {
constexpr int32_t intId = 0;        // "IntItem", -8..7, default 3, lookup 0..3
constexpr int32_t floatId = 1;      // "Monitor_Vol", -30..0, default 0
constexpr int32_t boolId = 2;       // "BoolItem", 0..1, default 0, lookup No/Yes
constexpr int32_t ipId = 3;         // "IpItem", 10.10.10.100
constexpr int32_t macId = 4;        // "MacItem", 00:00:00:00:00:00
constexpr int32_t timeId = 5;       // "TimeItem", all fields 0
constexpr int32_t textId = 6;       // "TextItem", length 0..4, "US", valid "A".."Z"
constexpr int32_t countId = 7;      // "CountItem", 0..2147483647, default 0
constexpr int32_t emptyId = 8;      // no item
constexpr int32_t fractionId = 9;   // "FractionItem", 0.9..5.9, default 2, not saved
constexpr int32_t lastId = 9;
}  // namespace testItem

class recordingLink final : public cfgLink {
public:
    struct request {
        std::string name;
        std::string value;
        bool quote;
    };
    struct logText {
        int level;
        std::string text;
    };
    explicit recordingLink(int sendResult = 0, bool* ended = nullptr)
        : sendResult_(sendResult), ended_(ended) {}
    ~recordingLink() override {
        if (ended_) *ended_ = true;
    }
    int sendChangeRequest(const char* name, const char* value, bool quote) override {
        requests.push_back({name, value, quote});
        return sendResult_;
    }
    int sendLogText(int level, const char* text, const timeStamp*) override {
        logTexts.push_back({level, text});
        return sendResult_;
    }
    int sendWriteFiles() override {
        ++writeFileRequests;
        return sendResult_;
    }
    int sendRequest(const char* idList) override {
        idRequests.push_back(idList);
        return sendResult_;
    }
    // Answering for the configuration (the one the link is attached to): at the next
    // service call the changes sent since the last one are applied to its items and the
    // records of the ids asked for come back, as a master's answer would.
    void answerFor(generic_cfg* cfg) { answering_ = cfg; }
    int serviceCfg(int /*waitReason*/, float /*timeout*/) override {
        if (!answering_ || answeredIds_ == idRequests.size()) return 0;
        for (; answeredChanges_ < requests.size(); ++answeredChanges_) {
            const request& change = requests[answeredChanges_];
            if (data_itm_Base* item = answering_->registry().findItem(change.name.c_str()))
                item->fromString(change.value.c_str());
        }
        std::vector<uint8_t> records(4096);
        int used = 0;
        for (; answeredIds_ < idRequests.size(); ++answeredIds_)
            if (const data_itm_Base* item = answering_->getItem(std::stoi(idRequests[answeredIds_])))
                used += item->binOut(records.data() + used, static_cast<int>(records.size()) - used, -1);
        answering_->binInList(records.data(), used, 0);
        return IPC_BINARY_DATA_RESP;
    }

    std::vector<request> requests;
    std::vector<std::string> idRequests;
    std::vector<logText> logTexts;
    int writeFileRequests = 0;

private:
    int sendResult_;
    bool* ended_;
    generic_cfg* answering_ = nullptr;
    size_t answeredChanges_ = 0;
    size_t answeredIds_ = 0;
};

struct testConfig {
    // Builds the configuration in the mode; the primary file (index 1) has flash area 0.
    explicit testConfig(int32_t mode = generic_cfg::masterMode);

    // The reports that reached syslog, as "Err #n in genericConfig::function(): text"
    // (the source line taken out).
    std::vector<std::string> reports() const;

    recordingSyslog sink;
    ErrTrcLog log{&sink};
    traceLevel level{0};
    generic_cfg cfg;
    int notSavedFile = -1;
    int primaryFile = -1;
};
