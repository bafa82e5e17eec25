// Stand-ins that answer the multiplexer's indications in tests until the real main
// programme and station information services do: as those services, they take in their
// step the indications of the pass and answer in the same pass. And the importer's side
// (importerSide.h) with the indications checked.
#pragma once

#include <cstdint>
#include <vector>

#include "radioCore/eexpxState.h"
#include "radioCore/smxChanMsgs.h"
#include "coreHarness.h"
#include "importerSide.h"

// Puts its MPS and SIS steps into the override for its lifetime. One at a time.
class coreResponders {
public:
    explicit coreResponders(coreModuleOverride& override);
    ~coreResponders();
    coreResponders(const coreResponders&) = delete;
    coreResponders& operator=(const coreResponders&) = delete;

    bool mpsAnswers = true;
    bool sisAnswers = true;
    int32_t mpsStreamBytes = -1;  // bytes of the MPS's stream; -1: what the indication asks for

    // What the services were sent, in order; the MPS's input messages it dropped.
    std::vector<SMX_CHAN_IND_t> mpsIndications;
    std::vector<SMX_CHAN_IND_t> sisIndications;
    std::vector<std::vector<uint8_t>> reinits;  // bodies of the MPS re-initialisations {core, enh}
    uint32_t mpsInputsDropped = 0;
    eexpxState_t* state = nullptr;  // the instance record, as the last step saw it

    // Analog audio for the MPS step to hand the multiplexer in its next pass.
    void queueAnalog(int32_t seq, const std::vector<uint8_t>& audio);

    // The bytes of the answers: patterns that tell the indication answered.
    static std::vector<uint8_t> mpsStream(const SMX_CHAN_IND_t& ind, uint32_t bytes);
    static std::vector<uint8_t> pidsBytes(const SMX_CHAN_IND_t& ind);

private:
    static int mpsStep(eexpxState_t* state, EEXPX_IO_t* out);
    static int sisStep(eexpxState_t* state, EEXPX_IO_t* out);

    coreModuleOverride& override_;
    eexpxStepFn savedMps_;
    eexpxStepFn savedSis_;
    std::vector<std::vector<uint8_t>> analog_;
};

// The core's indications for the importer in an output (an indication of another size
// fails the test).
std::vector<importerIndication> importerIndications(const std::vector<coreMsg>& out);

// The block data message for the exciter in an output; null when there is none.
const coreMsg* findDataCmd(const std::vector<coreMsg>& out);
