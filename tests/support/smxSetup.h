// Setting up the multiplexer in tests: INIT images with sized channels, a core instance
// record in freshly opened pools, and the byte helpers its golden messages use.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "radioCore/eexpxState.h"
#include "coreIo.h"

// A channel's bytes for the main programme service and for the importer.
struct smxChanAlloc {
    int32_t chan;
    int32_t mps;
    int32_t aas;
};

// The harness image with the carrier configuration, the importer buffering depth and the
// channels given sized and active.
coreInitImage smxImage(uint32_t cfg, const std::vector<smxChanAlloc>& channels, int32_t delay = 1);

// Opens the pools for one test and holds a cleared instance record from them; closes the
// pools at the end.
class corePoolState {
public:
    corePoolState();
    ~corePoolState();
    corePoolState(const corePoolState&) = delete;
    corePoolState& operator=(const corePoolState&) = delete;

    eexpxState_t* state = nullptr;  // null when the pools did not open
};

// Bytes written as hex, blanks allowed between them.
std::vector<uint8_t> hexBytes(const std::string& hex);
// The host-order word at byte `at` of a body.
int32_t bodyWord(const std::vector<uint8_t>& body, size_t at);
