// The message processor: the host side of the core's message interface. It keeps the
// state from which the core's requests are built (filled from the configuration items),
// owns one handler per core message type, builds requests into descriptor pairs of the
// memory manager, evaluates finished pairs, wraps the answer's exciter messages into
// frames, and keeps the dirty list of handlers whose data changed. Main thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "messageProcessor/eexMsgHndl_Base.h"
#include "coreLink/eexStateData.h"
#include "hardware/subsystemHandles.h"
#include "radioCore/eexpxIo.h"
#include "services/trace.h"

class ErrTrcLog;
class audioBypassHook;
class generic_cfg;
class memDescriptor;
class memManagerBase;

// The main module's first-in-first-out queue of framed exciter messages.
using exciterDescriptorQueue = std::deque<memDescriptor*>;

// Results of createRequest and its relatives.
enum : int {
    REQ_OK = 0,
    REQ_NO_HANDLER = 1,
    REQ_SIZE_ZERO = 2,
    REQ_NO_DESCRIPTOR = 3,
    REQ_RESPONSE_SIZE_ZERO = 4,
    REQ_NO_RESPONSE_DESCRIPTOR = 5,
    REQ_NOT_SENDABLE = 6,
    REQ_NEEDS_DATA = 7,
    REQ_NO_CORE = 8,
};

// Descriptor fields the processor sets and reads.
enum : int32_t {
    DESC_ROLE_REQUEST = 1,
    DESC_ROLE_RESPONSE = 2,
    DESC_OWNER_DIGITAL_INPUT = 2,
    DESC_DIGITAL_AUDIO = 512,       // captured digital audio
    DESC_DIGITAL_AUDIO_SINE = 513,  // the same with the test sine
    DESC_DIGITAL_AUDIO_READY = 514, // prepared as a request in place
};

class eexProc {
public:
    // The audio message header in front of the samples.
    static constexpr uint32_t audioHeaderSize = 32;
    // What comes before an audio message's samples in the core's input: the record and CL
    // headers of a request (its IO header aside) and the audio header.
    static constexpr uint32_t audioMessageOverhead =
        static_cast<uint32_t>(eexMsgHndl_Base::headerSize) - EEXPX_IO_HDR_SIZE + audioHeaderSize;
    // The most stereo pairs one audio message holds: the core takes a message of at most
    // EEXPX_MAX_IO_BYTES.
    static constexpr uint32_t maxAudioSamples = (EEXPX_MAX_IO_BYTES - audioMessageOverhead) / 4;
    // What the settings of every audio message's header take: the volume adjust in dB as
    // its item holds it, the blend control as its enable states name it (disabled, select,
    // enabled).
    static constexpr int32_t volumeAdjustLowest = -8;
    static constexpr int32_t volumeAdjustHighest = 7;
    static constexpr int32_t blendControlLowest = 0;
    static constexpr int32_t blendControlHighest = 2;

    // Creates the handlers: calls beginHandlerGroup and registerHandler in registration order.
    using handlerMaker = std::function<void(eexProc&)>;

    eexProc();
    ~eexProc();
    eexProc(const eexProc&) = delete;
    eexProc& operator=(const eexProc&) = delete;

    // ---- start-up -------------------------------------------------------------------------
    // The handlers that initEexProc creates: by default those of every core message type.
    void setHandlerMaker(handlerMaker maker) { maker_ = std::move(maker); }
    void beginHandlerGroup(const char* traceText);
    void registerHandler(std::unique_ptr<eexMsgHndl_Base> handler);
    // Under an id of the handler's own choosing: the placeholders, whose own id is 0.
    void registerHandlerAs(uint32_t id, std::unique_ptr<eexMsgHndl_Base> handler);
    // Creates and registers the handlers, fills the state from every item and registers the
    // quick references; the number of errors.
    // The memory manager, the configuration and the log come from the shared handles.
    int initEexProc(const subsystemHandles& handles, audioBypassHook* board, traceLevel* level);
    traceLevel* traceLevelPointer() const { return traceLevel_; }
    ErrTrcLog* errorLog() const { return log_; }
    eexStateData* stateData() { return &state_; }

    // ---- state from the configuration ----------------------------------------------------
    int updateItem(int32_t id);  // the number of failed item reads
    int updateAllItems();
    void pollChangedItems();
    void setBasicSisSchedule();
    void setDefaultSisSchedule();
    int validateSisSchedule();  // 0, or -1 while a validation runs

    // ---- requests ----------------------------------------------------------------------------
    int createRequest(eexMsgHndl_Base* handler, memDescriptor** request, const uint8_t* data, uint32_t extraSize,
                      uint32_t extraResponseSize);
    int createRequestByType(uint32_t id, memDescriptor** request, const uint8_t* data, uint32_t extraSize,
                            uint32_t extraResponseSize);
    int createRequestByName(const char* text, memDescriptor** request, const uint8_t* data, uint32_t extraSize,
                            uint32_t extraResponseSize);
    int createEmptyRequest(memDescriptor** request, int32_t responseSize);
    int createResponseDescriptor(memDescriptor* request, int32_t size);
    uint32_t numRespMsgs(const memDescriptor* request);
    void prepDigInForProcessing(memDescriptor* descriptor);
    uint8_t* fillAudioMsgHeader(uint8_t* body, uint32_t samples) const;

    eexMsgHndl_Base* handlerByType(uint32_t id) const;
    // The handler of the quick name or of the full name (the two names ml lists), else of
    // the quick-reference number the text gives in hexadecimal digits alone ("0x" before
    // them or not: no sign, no blank); null, with its trace, when none names one.
    eexMsgHndl_Base* findHandlerByName(const char* text) const;
    bool isMessageName(const char* text) const { return byName_.count(text) != 0 || byFullName_.count(text) != 0; }
    eexMsgHndl_Base* nextHandler(bool restart, uint32_t mask, bool onlyReady);

    // ---- evaluation --------------------------------------------------------------------------
    int evaluateResponse(std::ostream& out, int requestVerbosity, int responseVerbosity, memDescriptor* request,
                         exciterDescriptorQueue* exciter);
    const uint8_t* printDescriptorHeader(std::ostream& out, const uint8_t* ioHeader, uint32_t* count, int verbosity);
    uint8_t* printMessageHeader(std::ostream& out, uint8_t* message, uint32_t* id, uint32_t* bodyLength,
                                int verbosity) const;

    // ---- dirty list --------------------------------------------------------------------------
    void makeDirty(uint32_t id);
    eexMsgHndl_Base* nextDirtyHandler();
    bool isDirty() const { return dirty_; }
    size_t dirtyListCount() const { return dirtyList_.size(); }

    // ---- settings ----------------------------------------------------------------------------
    // Each stores a value within its range and prints the setting it then holds.
    void setVolumeAdjust(int32_t value);
    void setBlendControl(int32_t value);
    int32_t volumeAdjust() const { return volumeAdjust_; }
    int32_t blendControl() const { return blendControl_; }
    int32_t getAudioSamplesPerXfer() const;
    void countExported() { ++exportedCount_; }
    uint32_t coreHandle() const { return coreHandle_; }
    bool initDone() const { return initDone_; }
    uint16_t sequenceCounter() const { return sequence_; }
    const std::map<int, int>& exciterCounts() const { return exciterCounts_; }

    // ---- console prints ----------------------------------------------------------------------
    void printDirtyList(std::ostream& out) const;
    int printMessageStats(std::ostream& out, const char* name, uint32_t mask);
    int printHandlerTable(std::ostream& out, char selector) const;
    void dumpEexData(std::ostream& out) const;

private:

    uint8_t* writeRequestHeaders(uint8_t* buffer, uint32_t msgId, uint32_t bodyLength);
    int registerQuickReferences();
    void normaliseScheduleBlock(uint32_t block);
    void scheduleChanged();
    void keepServableChannels(const uint8_t* before, const std::vector<int32_t>& changedIds);
    // The item that fills the byte of the INIT image at offset, or -1 when none does.
    int32_t imageItem(uint32_t offset) const;
    // An INIT the core refused, in one error-log line (11012): the core's error and, where
    // its text names a field of the image that an item fills, the item and its value.
    void reportRefusedInit(int32_t number, const char* text);
    bool writeFrameInPlace(memDescriptor* response, uint8_t* message);
    bool copyFrame(const uint8_t* message, exciterDescriptorQueue* exciter);
    int readWord(int32_t id, uint8_t* field);
    int readByte(int32_t id, uint8_t* field);
    int readText(int32_t id, uint8_t* field, int size);
    int readTextEncoding(int32_t id, uint8_t* field);
    int readCallSign(uint8_t* field);

    uint32_t coreHandle_ = 0;
    traceLevel* traceLevel_;
    ErrTrcLog* log_ = nullptr;
    int validationBusy_ = 0;
    traceLevel ownTraceLevel_{0};
    bool initDone_ = false;
    uint16_t sequence_ = 0;
    bool dirty_ = false;
    std::map<int, int> exciterCounts_;
    uint32_t exportedCount_ = 0;
    eexStateData state_;
    int32_t blendControl_ = 0;
    int32_t volumeAdjust_ = 0;
    memManagerBase* memory_ = nullptr;
    generic_cfg* config_ = nullptr;
    audioBypassHook* board_ = nullptr;
    std::vector<std::unique_ptr<eexMsgHndl_Base>> owned_;
    std::map<uint32_t, eexMsgHndl_Base*> byId_;
    std::map<std::string, eexMsgHndl_Base*> byName_;
    std::map<std::string, eexMsgHndl_Base*> byFullName_;  // the handlers that have a number
    std::map<uint32_t, eexMsgHndl_Base*> byNumber_;
    std::list<eexMsgHndl_Base*> dirtyList_;
    bool initialising_ = true;  // makeDirty does nothing while the state is filled at start
    handlerMaker maker_;
    bool cursorValid_ = false;  // nextHandler's position: behind cursorNumber_
    uint32_t cursorNumber_ = 0;
};
