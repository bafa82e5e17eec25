// The message processor: handler registration, building requests into descriptor pairs,
// the dirty list, the audio settings and the console's listings.
#include "messageProcessor/eexProc.h"

#include <cstdio>
#include <cstring>
#include <iostream>

#include "config/videvi_config.h"
#include "osAbstraction/byteOrder.h"
#include "radioCore/eexpxIo.h"
#include "messageProcessor/eexQuickRef.h"
#include "messageProcessor/msgHandlerMaker.h"
#include "messageProcessor/msgHandlerNames.h"
#include "services/errTrcLog.h"
#include "services/memManagerBase.h"
#include "services/numberText.h"

namespace {
// Keeps the message handlers and turns them into requests the core can be given. Start-up
// registers the handlers by id, initialises the data and then adds the quick names and numbers by
// which the console finds them. A request is built into a descriptor from the memory manager and
// linked to a second descriptor for the answer; both are handed out as a pair or not at all.
// Changed settings queue their handler once in the dirty list, which is emptied from the front.
// The sequence number and core handle are shared by all requests, and INIT must come first, since
// other handler requests need a handle.
constexpr char sourceName[] = "eexProc";
constexpr uint32_t capturedSamplesAt = 64;   // request headers and audio header before the samples
constexpr int32_t preparedResponseSize = 1000;
constexpr uint32_t emptyRequestSize = EEXPX_IO_HDR_SIZE;
}  // namespace

// The processor traces at its own level until initEexProc is given another, and registers the
// standard handlers unless the maker is replaced before then.
eexProc::eexProc() : traceLevel_(&ownTraceLevel_), maker_(registerMsgHandlers) {}

eexProc::~eexProc() = default;

// ---- start-up -------------------------------------------------------------------------------

void eexProc::beginHandlerGroup(const char* traceText) { QM_TRACE(traceLevel_, 7, "%s", traceText); }

void eexProc::registerHandler(std::unique_ptr<eexMsgHndl_Base> handler) {
    // Read before the move: within one call the argument order is not fixed, so handler could
    // already be empty when its id is asked for.
    const uint32_t id = handler->msgId();
    registerHandlerAs(id, std::move(handler));
}

// byId_ holds plain pointers and owned_ keeps the objects alive. Registering an id again redirects
// the lookup, but the earlier handler stays in owned_, so pointers to it remain valid.
void eexProc::registerHandlerAs(uint32_t id, std::unique_ptr<eexMsgHndl_Base> handler) {
    byId_[id] = handler.get();
    owned_.push_back(std::move(handler));
}

// Returns the number of errors, 0 for success. The level, log and other handles are stored first
// because the maker and the steps after it work through this object. Quick references are
// registered only if the data came up without errors; otherwise handlers can be found by id alone.
int eexProc::initEexProc(const subsystemHandles& handles, audioBypassHook* board, traceLevel* level) {
    if (level) traceLevel_ = level;
    log_ = handles.log;
    sequence_ = 0;
    coreHandle_ = 0;
    QM_TRACE(traceLevel_, 7, "eexProccesor init");
    memory_ = handles.memory;
    config_ = handles.config;
    board_ = board;
    if (maker_) maker_(*this);
    QM_TRACE(traceLevel_, 7, "Init Structures...");
    int errors = updateAllItems();
    if (errors != 0) {
        QM_REPORT(log_, 3, 11001, sourceName, "Errors in data structure initializations.");
    } else {
        errors = registerQuickReferences();
    }
    QM_TRACE(traceLevel_, 7, "eexProc Init done.");
    // Cleared even after errors. From here on makeDirty queues messages; while the flag is set it
    // ignores them, so filling in the initial data sends nothing.
    initialising_ = false;
    return errors;
}

int eexProc::registerQuickReferences() {
    int errors = 0;
    // The table ends with the row whose id and number are both 0; a row with only one of them 0 is
    // still used.
    for (const eexQuickRefRow* row = eexQuickRefTable; row->msgId != 0 || row->number != 0; ++row) {
        eexMsgHndl_Base* handler = handlerByType(row->msgId);
        if (!handler) {
            QM_REPORT(log_, 3, 11002, sourceName, "Handler does not exist for quick reference %i / %s",
                      static_cast<int>(row->number), row->name);
            ++errors;
            continue;
        }
        // Names are checked before numbers, and a clash skips the rest of the row. A row whose
        // number clashes has therefore already registered its name, but adds no number and no full
        // name.
        if (byName_.count(row->name)) {
            QM_REPORT(log_, 3, 11003, sourceName, "Duplicate quick reference string: %s", row->name);
            ++errors;
            continue;
        }
        byName_[row->name] = handler;
        handler->setQuickName(row->name);
        if (byNumber_.count(row->number)) {
            QM_REPORT(log_, 3, 11004, sourceName, "Duplicate quick reference id: %i", static_cast<int>(row->number));
            ++errors;
            continue;
        }
        byNumber_[row->number] = handler;
        // emplace keeps the first entry, so a handler listed in several rows is entered once under
        // its full name, while its quick name and number are those of the last row that set them.
        byFullName_.emplace(handler->msgHandlerName(), handler);
        handler->setQuickRefId(row->number);
    }
    return errors;
}

// ---- finding handlers -----------------------------------------------------------------------

eexMsgHndl_Base* eexProc::handlerByType(uint32_t id) const {
    const auto found = byId_.find(id);
    return found == byId_.end() ? nullptr : found->second;
}

// Tries quick names, then full names, then the text as a hexadecimal quick number. A quick name
// made of hex digits therefore wins over the number it spells.
eexMsgHndl_Base* eexProc::findHandlerByName(const char* text) const {
    for (const auto* names : {&byName_, &byFullName_}) {
        const auto named = names->find(text);
        if (named != names->end()) return named->second;
    }
    uint64_t number = 0;
    // The limit must be tested before the cast, which would otherwise cut 100000001 hex down to 1
    // and find the wrong handler.
    if (hexNumberText(text, &number) && number <= UINT32_MAX) {
        const auto numbered = byNumber_.find(static_cast<uint32_t>(number));
        if (numbered != byNumber_.end()) return numbered->second;
    }
    QM_TRACE(traceLevel_, 0, "No handler for msgid '%s'\n", text);
    return nullptr;
}

// Walks the handlers in rising quick number and remembers the last number returned, not an
// iterator, so registering handlers between calls does no harm. A mask of 0 matches nothing. There
// is one cursor per processor, so two walks cannot be interleaved.
eexMsgHndl_Base* eexProc::nextHandler(bool restart, uint32_t mask, bool onlyReady) {
    if (restart) cursorValid_ = false;
    auto at = cursorValid_ ? byNumber_.upper_bound(cursorNumber_) : byNumber_.begin();
    for (; at != byNumber_.end(); ++at) {
        eexMsgHndl_Base* handler = at->second;
        if ((handler->sendRecvFlags() & mask) == 0) continue;
        if (onlyReady && !handler->hasMsgData()) continue;
        cursorValid_ = true;
        cursorNumber_ = at->first;
        return handler;
    }
    cursorValid_ = true;
    // Parks the cursor on the highest number, so further calls without restart keep returning null
    // instead of starting over.
    cursorNumber_ = byNumber_.empty() ? 0 : byNumber_.rbegin()->first;
    return nullptr;
}

// ---- requests -------------------------------------------------------------------------------

uint8_t* eexProc::writeRequestHeaders(uint8_t* buffer, uint32_t msgId, uint32_t bodyLength) {
    // Raised before use, so the first request after a reset to 0 carries 1.
    ++sequence_;
    storeHost32(buffer, 1);
    // The lengths nest: for a 4-byte body this is 24, the message header (8), the CL header (12)
    // and the body; the message header's own length below is 16, the CL header and the body.
    storeHost32(buffer + 4, bodyLength + 20);
    storeHost32(buffer + 8, coreHandle_);
    storeHost32(buffer + 12, EEXPX_TO_EXPORTER);
    storeHost32(buffer + 16, bodyLength + 12);
    uint8_t* cl = buffer + 20;
    cl[0] = 0x10;
    cl[1] = 0;
    // The CL header is big-endian, unlike the host-order words before it.
    storeBe16(cl + 2, sequence_);
    storeBe32(cl + 4, msgId);
    storeBe32(cl + 8, bodyLength);
    return cl + 12;
}

// Checks run from cheap to costly, and nothing is allocated until all have passed. The caller's
// request pointer is written only near the end: the early returns leave it untouched, so go by the
// result and not by the pointer.
int eexProc::createRequest(eexMsgHndl_Base* handler, memDescriptor** request, const uint8_t* data,
                           uint32_t extraSize, uint32_t extraResponseSize) {
    const char* name = handler->msgHandlerName();
    QM_TRACE(traceLevel_, 0, "createRequest:%s\n", name);
    const bool isInit = handler->msgId() == EEXPX_CORE_MSG_INIT;
    // INIT is the exception because no core exists yet to have given a handle.
    if (coreHandle_ == 0 && !isInit) return REQ_NO_CORE;
    if ((handler->sendRecvFlags() & MSG_FLAG_SEND) == 0) {
        QM_TRACE(traceLevel_, 0, "Handler %s can only be received, not sent\n", name);
        return REQ_NOT_SENDABLE;
    }
    if (!handler->hasMsgData() && extraSize == 0) {
        QM_TRACE(traceLevel_, 0, "Handler %s requires additional (audio?) data before sending %d %d\n", name, 0, 0);
        return REQ_NEEDS_DATA;
    }
    handler->countMsgEventTimed();
    // Summed in 64 bits so that a large extraSize cannot wrap into a small request.
    const int64_t requestSize = int64_t{extraSize} + handler->requestSize();
    QM_TRACE(traceLevel_, 7, "Handler name=%s, id=%u reqSize=%i\n", name, handler->msgId(),
             static_cast<int>(requestSize));
    if (requestSize == 0) {
        QM_TRACE(traceLevel_, 0, "msgHandler %s returned a request message size of zero.\n", name);
        return REQ_SIZE_ZERO;
    }
    // The body must lie behind the headers: a size that leaves no room for them, or one
    // beyond the manager's sizes, gets no descriptor.
    const uint32_t bodyLength = extraSize != 0 ? extraSize : static_cast<uint32_t>(handler->requestBodySize());
    if (traceOn(traceLevel_, 4)) memory_->memMgrPrint(std::cout);
    memDescriptor* descriptor = nullptr;
    // requestSize is virtual, so its result is compared with what will really be written; the
    // upper limit keeps usedLength, a signed 32-bit value, in range.
    const bool sized = requestSize >= eexMsgHndl_Base::headerSize + int64_t{bodyLength} && requestSize <= INT32_MAX;
    if (!sized || memory_->bufGetMinSize(&descriptor, static_cast<uint32_t>(requestSize)) != 0 ||
        !descriptor->memDescData()) {
        // The manager may have handed out a descriptor without memory, which has to be given back.
        if (descriptor) memory_->memDescRelease(&descriptor);
        QM_TRACE(traceLevel_, 0, "msgHandler %s. Could not get a request descripter of %i bytes.\n", name,
                 static_cast<int>(requestSize));
        return REQ_NO_DESCRIPTOR;
    }
    if (traceOn(traceLevel_, 4)) memory_->memMgrPrint(std::cout);
    QM_TRACE(traceLevel_, 3, "mdOut addr=%i.  Create msg...\n", descriptor->memDescGetId());
    if (extraSize) QM_TRACE(traceLevel_, 2, "Extra Data Size=%i.\n", static_cast<int>(extraSize));
    uint8_t* body = writeRequestHeaders(descriptor->memDescData(), handler->msgId(), bodyLength);
    // Without data the length is 0 and the handler writes the body from its own state.
    handler->createMsgFromData(body, data, data ? extraSize : 0);
    descriptor->usedLength = static_cast<int32_t>(eexMsgHndl_Base::headerSize + bodyLength);
    QM_TRACE(traceLevel_, 3, "Msg done.");
    const int64_t responseSize = int64_t{extraResponseSize} + handler->responseSize();
    // Both changes must wait until the headers are written: the closing request still has to carry
    // the handle it closes. After INIT the next request starts again at sequence number 1.
    if (isInit) {
        sequence_ = 0;
    } else if (handler->closesCore()) {
        coreHandle_ = 0;
    }
    *request = descriptor;
    const int result = createResponseDescriptor(
        descriptor, responseSize > INT32_MAX ? INT32_MAX : static_cast<int32_t>(responseSize));
    // createResponseDescriptor has released the request by then, so the caller must not be left
    // with a pointer to it.
    if (result != REQ_OK) *request = nullptr;
    return result;
}

int eexProc::createRequestByType(uint32_t id, memDescriptor** request, const uint8_t* data, uint32_t extraSize,
                                 uint32_t extraResponseSize) {
    eexMsgHndl_Base* handler = handlerByType(id);
    if (!handler) {
        QM_TRACE(traceLevel_, 0, "No handler for msgType %i\n", static_cast<int>(id));
        return REQ_NO_HANDLER;
    }
    return createRequest(handler, request, data, extraSize, extraResponseSize);
}

int eexProc::createRequestByName(const char* text, memDescriptor** request, const uint8_t* data,
                                 uint32_t extraSize, uint32_t extraResponseSize) {
    eexMsgHndl_Base* handler = findHandlerByName(text);
    if (!handler) return REQ_NO_HANDLER;
    return createRequest(handler, request, data, extraSize, extraResponseSize);
}

// Builds a request that is just an IO header announcing no messages. It belongs to no handler, so
// it is not counted and uses no sequence number, and it is allowed while the core handle is 0.
int eexProc::createEmptyRequest(memDescriptor** request, int32_t responseSize) {
    memDescriptor* descriptor = nullptr;
    if (memory_->bufGetMinSize(&descriptor, emptyRequestSize) != 0 || !descriptor->memDescData()) {
        if (descriptor) memory_->memDescRelease(&descriptor);
        QM_TRACE(traceLevel_, 0, "Could not get a request descripter of %i bytes for empty request.\n",
                 static_cast<int>(emptyRequestSize));
        return REQ_NO_DESCRIPTOR;
    }
    uint8_t* io = descriptor->memDescData();
    storeHost32(io, 0);
    storeHost32(io + 4, 0);
    storeHost32(io + 8, coreHandle_);
    descriptor->usedLength = static_cast<int32_t>(emptyRequestSize);
    *request = descriptor;
    const int result = createResponseDescriptor(descriptor, responseSize);
    if (result != REQ_OK) *request = nullptr;
    return result;
}

// Takes over the request on failure: each error path releases it, so callers only clear their own
// pointers. On success the two descriptors point to each other and carry their roles.
int eexProc::createResponseDescriptor(memDescriptor* request, int32_t size) {
    if (size <= 0) {
        QM_TRACE(traceLevel_, 0, "Cannot have a message response size of zero for 'dummy' request.");
        memory_->memDescRelease(&request);
        return REQ_RESPONSE_SIZE_ZERO;
    }
    memDescriptor* response = nullptr;
    // A smaller size is raised to the IO header's, since the three words below are written in any
    // case.
    const uint32_t granted = static_cast<uint32_t>(size) < emptyRequestSize ? emptyRequestSize
                                                                            : static_cast<uint32_t>(size);
    if (memory_->bufGetMinSize(&response, granted) != 0 || !response->memDescData()) {
        if (response) memory_->memDescRelease(&response);
        QM_TRACE(traceLevel_, 0, "Could not get a response descripter of %i bytes for empty request.\n",
                 static_cast<int>(size));
        memory_->memDescRelease(&request);
        return REQ_NO_RESPONSE_DESCRIPTOR;
    }
    request->partner = response;
    response->partner = request;
    request->role = DESC_ROLE_REQUEST;
    response->role = DESC_ROLE_RESPONSE;
    // An answer that never comes reads as no messages, and keeps the handle as it is.
    uint8_t* io = response->memDescData();
    storeHost32(io, 0);
    storeHost32(io + 4, 0);
    storeHost32(io + 8, coreHandle_);
    // Covers just the preset header, so reading the unanswered descriptor sees a complete, empty
    // answer.
    response->usedLength = static_cast<int32_t>(emptyRequestSize);
    QM_TRACE(traceLevel_, 3, "mDesc resp create OK. minsize:%i sizeGranted:%i\n", static_cast<int>(size),
             static_cast<int>(response->memDescSize()));
    return REQ_OK;
}

uint32_t eexProc::numRespMsgs(const memDescriptor* request) {
    // The count is in the answer, reached through the partner link. The role check rejects a
    // response descriptor, whose partner is the request and whose first word counts something
    // else.
    if (!request || request->role != DESC_ROLE_REQUEST || !request->partner ||
        !request->partner->memDescData() || request->partner->memDescSize() < emptyRequestSize) {
        QM_REPORT(log_, 4, 11008, sourceName, "Response msg quantity can only be checked via a request message pointer");
        return 0;
    }
    return loadHost32(request->partner->memDescData());
}

uint8_t* eexProc::fillAudioMsgHeader(uint8_t* body, uint32_t samples) const {
    storeHost32(body, samples);
    storeHost32(body + 4, static_cast<uint32_t>(blendControl_));
    storeHost32(body + 8, static_cast<uint32_t>(volumeAdjust_));
    storeHost32(body + 12, 0);  // stereo
    return body + audioHeaderSize;
}

void eexProc::prepDigInForProcessing(memDescriptor* descriptor) {
    // Descriptors of other data types pass through untouched, so this can be called for each one.
    if (descriptor->dataType != DESC_DIGITAL_AUDIO && descriptor->dataType != DESC_DIGITAL_AUDIO_SINE) return;
    const memSegment* first = descriptor->segments.empty() ? nullptr : descriptor->segments.front();
    const uint32_t offset = first ? first->memSegOffset() : 0;
    // Capture leaves 64 bytes free ahead of the samples. The headers are written into that gap, so
    // the samples need not be moved; at another offset they would overwrite samples or leave them
    // where the message does not expect them.
    if (!first || offset != capturedSamplesAt || !descriptor->memDescData()) {
        QM_REPORT(log_, 3, 11006, sourceName, "Data offset for eMDC_DIG_AUDIO_SIN_BARE is %i. Should be %i",
                  static_cast<int>(offset), static_cast<int>(capturedSamplesAt));
        return;
    }
    eexMsgHndl_Base* handler = handlerByType(EEXPX_MPS_MSG_AUDIO_DIG_PCM_ID);
    if (!handler) {
        QM_REPORT(log_, 4, 11009, sourceName, "No handler for message type %X", EEXPX_MPS_MSG_AUDIO_DIG_PCM_ID);
        return;
    }
    const uint32_t samplesBytes = first->memSegLength();
    // The body is the handler's fixed part plus the samples.
    uint8_t* body = writeRequestHeaders(descriptor->memDescData(), handler->msgId(),
                                        static_cast<uint32_t>(handler->requestBodySize()) + samplesBytes);
    // One sample of both channels takes 4 bytes, so 4096 bytes give a count of 1024.
    fillAudioMsgHeader(body, samplesBytes / 4);
    descriptor->dataType = DESC_DIGITAL_AUDIO_READY;
    if (createResponseDescriptor(descriptor, preparedResponseSize) == REQ_OK) handler->countMsgEventTimed();
}

// ---- dirty list -----------------------------------------------------------------------------

void eexProc::makeDirty(uint32_t id) {
    if (initialising_) return;
    eexMsgHndl_Base* handler = handlerByType(id);
    if (!handler) {
        QM_REPORT(log_, 4, 11005, sourceName, "Invalid msg id: %i", static_cast<int>(id));
        return;
    }
    // The mark on the handler keeps it in the list at most once without a search. Further changes
    // need no second entry, since the body is built from current data when the request is created.
    if (handler->dirty()) {
        QM_TRACE(traceLevel_, 0, "Message #%x (%s) is already dirty\n", id, handler->msgHandlerName());
        return;
    }
    handler->setDirty(true);
    dirtyList_.push_back(handler);
    dirty_ = true;
    if (id == EEXPX_CORE_MSG_ESTATE_UPDATE) {
        QM_TRACE(traceLevel_, 2, "Message #%x (%s) queued\n", id, handler->msgHandlerName());
    }
}

eexMsgHndl_Base* eexProc::nextDirtyHandler() {
    if (dirtyList_.empty()) return nullptr;
    eexMsgHndl_Base* handler = dirtyList_.front();
    dirtyList_.pop_front();
    // Cleared as the handler leaves the list, so a change made from now on queues it again behind
    // the others.
    handler->setDirty(false);
    QM_TRACE(traceLevel_, 2, "Message (%s) mhbDirty->dirtyFlag = false\n", handler->msgHandlerName());
    if (dirtyList_.empty()) dirty_ = false;
    return handler;
}

// ---- settings -------------------------------------------------------------------------------

void eexProc::setVolumeAdjust(int32_t value) {
    // A value out of range is dropped, not clamped, and the line printed then shows the old value
    // still in force.
    if (value >= volumeAdjustLowest && value <= volumeAdjustHighest) volumeAdjust_ = value;
    printf("New volume adjust = %d\n", static_cast<int>(volumeAdjust_));
    fflush(stdout);
}

void eexProc::setBlendControl(int32_t value) {
    if (value >= blendControlLowest && value <= blendControlHighest) blendControl_ = value;
    printf("New blend = %d%s\n", static_cast<int>(blendControl_), enableStateName(blendControl_));
    fflush(stdout);
}

// Reads the state image directly, so it follows each change to the image without a copy to keep in
// step.
int32_t eexProc::getAudioSamplesPerXfer() const {
    return static_cast<int32_t>(loadHost32(state_.image + eexImage::audioSamplesPerXfer));
}

// ---- console --------------------------------------------------------------------------------

void eexProc::printDirtyList(std::ostream& out) const {
    out << "Dirty List status ( " << dirtyList_.size() << " elements / dirty flag is "
        << (dirty_ ? "set" : "cleared") << " )\n";
    int position = 0;
    for (const eexMsgHndl_Base* handler : dirtyList_) out << ++position << ": " << handler->msgHandlerName() << '\n';
}

int eexProc::printMessageStats(std::ostream& out, const char* name, uint32_t mask) {
    // With a name the mask is ignored and the message totals at the end are left out.
    if (name && *name) {
        const eexMsgHndl_Base* handler = findHandlerByName(name);
        if (!handler) return 1;
        eexMsgHndl_Base::printHandlerStatsHeader(out);
        handler->printHandlerStats(out);
        return 0;
    }
    std::vector<const eexMsgHndl_Base*> rows;
    // Restarts the cursor shared with other users of nextHandler, so a walk in progress elsewhere
    // loses its place. Rows are gathered first so that the header appears only if there are any.
    for (eexMsgHndl_Base* h = nextHandler(true, mask, false); h; h = nextHandler(false, mask, false)) rows.push_back(h);
    if (rows.empty()) return 1;
    eexMsgHndl_Base::printHandlerStatsHeader(out);
    for (const eexMsgHndl_Base* handler : rows) handler->printHandlerStats(out);
    char line[64];
    for (const auto& count : exciterCounts_) {
        snprintf(line, sizeof line, "Ostrel message %3d rx count: %6d\n", count.first, count.second);
        out << line;
    }
    snprintf(line, sizeof line, "Messages exported to Ostrel: %6u\n", exportedCount_);
    out << line;
    return 0;
}

// Selector s keeps types that can be sent, r those that can be received, and another character
// shows both. Returns the number of rows written.
int eexProc::printHandlerTable(std::ostream& out, char selector) const {
    int rows = 0;
    char line[160];
    for (const auto& entry : byNumber_) {
        const eexMsgHndl_Base* handler = entry.second;
        const uint32_t flags = handler->sendRecvFlags();
        if (flags == 0) continue;
        if (selector == 's' && (flags & MSG_FLAG_SEND) == 0) continue;
        if (selector == 'r' && (flags & MSG_FLAG_RECV) == 0) continue;
        // The arrow shows the direction: "<->" for both ways, " ->" for send only and "<-" for
        // receive only. snprintf cuts a longer row at 159 characters.
        snprintf(line, sizeof line, "%4x : %-6s%s%s%s\n", entry.first, handler->quickName().c_str(),
                 (flags & MSG_FLAG_RECV) ? "<-" : " -", (flags & MSG_FLAG_SEND) ? "> " : "  ",
                 handler->msgHandlerName());
        out << line;
        ++rows;
    }
    return rows;
}
