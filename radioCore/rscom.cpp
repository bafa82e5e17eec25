// Reed-Solomon parity: field tables built by repeated multiplication by alpha, and the
// parity as the remainder of a shift-register division by the generator polynomial.
#include "radioCore/rscom.h"

#include "radioCore/coreTrace.h"

namespace {

constexpr char coreTraceSource[] = "rscom";

// g(x) = (x - alpha^1)(x - alpha^2) ... (x - alpha^8): g0 to g8 as powers of alpha.
constexpr int16_t generatorPowers[RS_PARITY_BYTES + 1] = {36, 203, 3, 220, 253, 211, 240, 176, 0};

constexpr int32_t fieldLow = 0x1D;  // x^8 = x^4 + x^3 + x^2 + 1

}  // namespace

int rscom_init(rsState_t* rs) {
    rs->n = RS_CODE_BYTES;
    rs->k = RS_DATA_BYTES;
    rs->nRoots = rs->n - rs->k;
    if (rs->nRoots > RS_PARITY_BYTES) {
        CORE_TRACE(CORE_LOG_ERROR, "need to resize the rs module to handle %d n-k", static_cast<int>(rs->nRoots));
        return 2;
    }
    rs->mm = 8;
    rs->fieldSize = 256;
    rs->nn = 255;
    rs->kk = rs->nn - rs->nRoots;
    rs->nRootsPlus1 = rs->nRoots + 1;
    rs->t = rs->nRoots / 2;
    int32_t s = 1;
    for (int32_t i = 0; i < rs->nn; ++i) {
        rs->alphaTo[i] = static_cast<uint16_t>(s & 0xFF);
        rs->indexOf[rs->alphaTo[i]] = static_cast<int16_t>(i);
        s = (s & 0x80) ? ((s << 1) & 0xFF) ^ fieldLow : s << 1;
    }
    rs->indexOf[0] = -1;
    rs->alphaTo[rs->nn] = 0;
    for (int32_t j = 0; j <= RS_PARITY_BYTES; ++j) rs->genPoly[j] = generatorPowers[j];
    return 1;
}

int rscom_encode(const rsState_t* rs, const uint8_t* data, uint8_t* parity) {
    uint8_t b[RS_PARITY_BYTES] = {};
    for (int32_t i = RS_DATA_BYTES - 1; i >= 0; --i) {
        const int32_t feedback = rs->indexOf[data[i] ^ b[RS_PARITY_BYTES - 1]];
        for (int32_t j = RS_PARITY_BYTES - 1; j > 0; --j) {
            b[j] = b[j - 1];
            if (feedback != -1) b[j] ^= static_cast<uint8_t>(rs->alphaTo[(rs->genPoly[j] + feedback) % rs->nn]);
        }
        b[0] = feedback != -1 ? static_cast<uint8_t>(rs->alphaTo[(rs->genPoly[0] + feedback) % rs->nn]) : 0;
    }
    for (int32_t j = 0; j < RS_PARITY_BYTES; ++j) parity[j] = b[j];
    return 1;
}
