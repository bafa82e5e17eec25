// Appending a CL message that a module built to the output IO structure: its header is
// packed into a header buffer the module holds, then header and body are appended.
#pragma once

#include <cstdint>

#include "radioCore/eexpxIo.h"
#include "radioCore/hdrHdp.h"

enum clOutResult_t {
    CL_OUT_SENT,
    CL_OUT_PACK_FAILED,    // the handle's error text says why
    CL_OUT_APPEND_FAILED,  // the output is full (traced by copyAndBuild)
};

// Packs hdr (its body length set, bodyPtr null) into header, which holds the handle's
// header size, and appends {outputTo, header, body} with the limit 100000.
clOutResult_t clOut_append(hdpHandle_t* handle, uint8_t* header, clHdr_t* hdr, const uint8_t* body,
                           uint32_t outputTo, EEXPX_IO_t* out);
