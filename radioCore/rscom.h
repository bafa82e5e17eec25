// Reed-Solomon (96, 88) parity over GF(2^8): the 8 bytes that protect the start of every
// audio transport PDU. The (255, 247) code with the roots alpha^1 to alpha^8, shortened.
#pragma once

#include <cstdint>

constexpr int32_t RS_CODE_BYTES = 96;  // n
constexpr int32_t RS_DATA_BYTES = 88;  // k
constexpr int32_t RS_PARITY_BYTES = 8;

// Field x^8 + x^4 + x^3 + x^2 + 1 with alpha = 2; built once by rscom_init, read-only after.
struct rsState_t {
    uint16_t alphaTo[256];  // alpha^i for i < 255; entry 255 is 0
    int16_t indexOf[256];   // the power of each non-zero element; entry 0 is -1
    int16_t genPoly[RS_PARITY_BYTES + 1];  // powers of alpha of g0 to g8
    int32_t nRootsPlus1;
    int32_t t;  // correctable symbol errors
    int32_t k;
    int32_t n;
    int32_t kk;  // data symbols of the unshortened code
    int32_t nRoots;
    int32_t fieldSize;
    int32_t nn;  // symbols of the unshortened code
    int32_t mm;  // bits per symbol
};

// Fills the state: 1, or 2 when the code needs more parity bytes than the state holds.
int rscom_init(rsState_t* rs);
// Parity of 88 data bytes: with the parity bytes at offsets 0 to 7 and the data at 8 to 95,
// the byte at offset j being the coefficient of x^j, the 96 bytes are a code word. 1.
int rscom_encode(const rsState_t* rs, const uint8_t* data, uint8_t* parity);
