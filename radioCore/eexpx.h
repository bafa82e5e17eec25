// The core's one entry: eexpx_process creates the instance from the INIT message, runs
// the modules in their fixed order on every later call, reports failures with the error
// message, and closes the instance again. Called from one thread only.
#pragma once

#include <cstdint>

#include "radioCore/eexpxIo.h"
#include "radioCore/eexpxState.h"
#include "radioCore/hdrHdp.h"

// 1 success, 2 failure. On success out holds this call's messages and the handle. After a
// failure that produced an error message, out holds only that message and handle 0.
// The output area must hold 100000 bytes.
int eexpx_process(EEXPX_IO_t* in, EEXPX_IO_t* out);

// Appends {outputTo, msgLen, header, body} at the end of io's messages and counts it:
// 1, or 2 ("not enough space left on output IO struct") unless
// headerLen + bLen + bodyLen + 20 stays below limit.
int copyAndBuild(EEXPX_IO_t* io, uint32_t limit, uint32_t outputTo, uint32_t msgLen,
                 const uint8_t* header, uint32_t headerLen, uint32_t bodyLen, const uint8_t* body);

// Error message EEXPX_CORE_MSG_ERROR_ID: {code, 256-byte text}, output-to 3.
constexpr uint32_t EEXPX_ERROR_BODY_SIZE = 260;
constexpr uint32_t EEXPX_ERROR_TEXT_SIZE = 256;
enum eexpxErrorCode_t : uint32_t {
    EEXPX_ERR_NO_INIT = 0,       // handle 0 without an INIT message
    EEXPX_ERR_STATE = 1,         // a module init or the routing failed
    EEXPX_ERR_BAD_IO = 4,        // handle, count or length not acceptable
    EEXPX_ERR_SMX_RSP = 5,       // processRsp
    EEXPX_ERR_SIS = 7,           // sistx_process
    EEXPX_ERR_MPS = 9,           // mpstx_process
    EEXPX_ERR_SMX = 11,          // smxtx_processState
    EEXPX_ERR_CORE_CMD = 12,     // coretx_cmdRsp
    EEXPX_ERR_CRIT_TIMING = 13,  // coretx_critTiming
};

// Operations of the entry step.
// Copies the body of the first INIT message with an 852-byte body: 1 found, 2 not.
int eexpxi_findInitMsg(const EEXPX_IO_t* in, EEXPX_INIT_t* image);
// Runs the module inits in order; after a failure the modules already started (and the
// one that failed) are destroyed again. 1 or 2.
int eexpxi_initModules(EEXPX_INIT_t* image, eexpxState_t* state);
// Appends the error message; 1, or 2 when it could not be appended.
int eexpxi_sendErrorMsg(uint32_t code, const char* text, EEXPX_IO_t* out);
// Where a module init refuses a field of the INIT image: why, traced as an error, and the
// offset of the field in the image (EEXPX_NO_INIT_FIELD when no one field decided), kept
// for the error message that answers the INIT. Its text then goes on after "Could not sync
// state (initialize) correctly" with ": " and why, and the field as EEXPX_INIT_FIELD_MARK,
// the offset and ")". The first refusal of an INIT is kept.
constexpr uint32_t EEXPX_NO_INIT_FIELD = 0xFFFFFFFFu;
constexpr char EEXPX_INIT_FIELD_MARK[] = " (INIT byte ";
void eexpxi_refuseInit(uint32_t imageOffset, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Visits the messages of an IO structure in order, each whole within bLen and with its
// CL header unpacked, until the visitor answers false. 1, or 2 when a record reaches past
// bLen or a header does not unpack (both traced).
using eexpxVisitFn = bool (*)(void* context, uint32_t index, const eexpxRecord_t& rec, const clHdr_t& hdr);
int eexpxi_forEachMessage(const EEXPX_IO_t* io, eexpxVisitFn visit, void* context);
// Checks an IO structure and traces its content under the label. 1 or 2.
int eexpxi_pasrseIO(const EEXPX_IO_t* io, const char* label);

// The module operations the entry runs, in their fixed order. The core uses
// eexpxDefaultModules; tests put failing or recording operations in their place.
enum eexpxModule_t : int { EEXPX_MOD_CORE = 0, EEXPX_MOD_SMX, EEXPX_MOD_SIS, EEXPX_MOD_MPS, EEXPX_NUM_MODULES };
constexpr int EEXPX_NUM_STEPS = 6;
using eexpxStepFn = int (*)(eexpxState_t* state, EEXPX_IO_t* out);
struct eexpxModules_t {
    int (*coreInit)(const coreState_t* image, eexpxState_t* state);
    int (*smxInit)(const smxState_t* image, eexpxState_t* state);
    int (*sisInit)(sisState_t* image, eexpxState_t* state);
    int (*mpsInit)(const mpsState_t* image, eexpxState_t* state);
    int (*cycleTiming)(eexpxState_t* state);
    // critTiming, core commands, multiplexer state, MPS, SIS, multiplexer responses
    eexpxStepFn steps[EEXPX_NUM_STEPS];
    int (*destroy[EEXPX_NUM_MODULES])(eexpxState_t* state);  // by eexpxModule_t
};
extern const eexpxModules_t eexpxDefaultModules;
// Null restores the default.
void eexpxi_useModules(const eexpxModules_t* modules);
