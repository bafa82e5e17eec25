// Appending a module's CL message.
#include "radioCore/clOut.h"

#include "radioCore/eexpx.h"

// Packs before appending, because copyAndBuild needs packedLen and the finished header; when
// packing fails it returns at once, before copyAndBuild is called on the output.
clOutResult_t clOut_append(hdpHandle_t* handle, uint8_t* header, clHdr_t* hdr, const uint8_t* body,
                           uint32_t outputTo, EEXPX_IO_t* out) {
    uint32_t packedLen = 0;
    if (hdr_hdp_pack(handle, hdr, header, &packedLen) != HDP_OK) return CL_OUT_PACK_FAILED;
    if (copyAndBuild(out, EEXPX_MAX_IO_BYTES, outputTo, packedLen, header, hdr_hdp_headerSize(handle),
                     hdr->bodyLen, body) != 1) {
        return CL_OUT_APPEND_FAILED;
    }
    return CL_OUT_SENT;
}
