// The interface through which the exporter reaches the core: a base whose operations do
// nothing, and whose one working derivation is the core library (eexCoreLib).
#pragma once

#include <cstdint>

#include "radioCore/coreInputPort.h"
#include "radioCore/eexpxIo.h"
#include "services/trace.h"

class ErrTrcLog;
class coreOutputLinks;
class exporterAbstractLib;
class exporterPciInterface;
class videvi_config;

class eexCore : public coreInputPort {
public:
    eexCore() = default;
    virtual ~eexCore() = default;
    eexCore(const eexCore&) = delete;
    eexCore& operator=(const eexCore&) = delete;

    // Stores the collaborators (none is owned) and clears the core handle; without a
    // trace level the object's own is used. 0.
    virtual int32_t init(exporterPciInterface* pci, videvi_config* config, coreOutputLinks* links,
                         exporterAbstractLib* eexIO, ErrTrcLog* log, traceLevel* level);
    // Copies one core message record into the core's input queue: 0, or -1 when it has no room.
    int32_t putInputMsg(const EEXPX_MSG_t* record, bool lock) override;
    // Routes the core's output and moves the request transaction on; main thread only.
    virtual void service() {}
    virtual void releaseQueues() {}
    virtual int32_t getCoreHandle() { return 0; }
    // Takes an SMX state update that the core sent to the exporter: its channel sizes,
    // buffer delay and log level are written into the SMX items. 0.
    virtual int32_t handleSmxUpdate(const EEXPX_MSG_t* record);

    // ---- SMX configuration handling, main thread --------------------------------------------
    // Writes the channel allocations of the configured service mode into the SMX items. 0.
    int32_t resetSmxBandwidthAllocations();
    // Sends the SMX items to the core as a bit-rate configuration request. 1.
    int32_t smxConfigRequest();
    // Asks the core for its SMX status. 1.
    int32_t smxStatusRequest();
    // The current SMX items as text, cut at the buffer's size.
    void smxConfigPrint(char* buffer, int size);
    // The message id of a record: its CL MSG field.
    static uint32_t coreMsgId(const EEXPX_MSG_t* record);

    // Traces a core message record by the object's trace level (core thread).
    void coreMsgPrint(const EEXPX_MSG_t* record);

protected:
    traceLevel ownTraceLevel_{0};
    traceLevel* traceLevel_ = &ownTraceLevel_;
    exporterPciInterface* pci_ = nullptr;
    videvi_config* config_ = nullptr;
    coreOutputLinks* links_ = nullptr;
    exporterAbstractLib* eexIO_ = nullptr;
    ErrTrcLog* log_ = nullptr;
    int32_t coreHandle_ = 0;  // 0 until the core has made its instance
};
