// The codec's true delay; see the header.
#include "codecDelay.h"

#include "encoder/interface/ruqcEncoder.h"
#include "encoder/resample/sampleRateConverter.h"

double codecTrueDelay(const ruqcEnc_t* encoder) {
    const ruqcEncoder& enc = *reinterpret_cast<const ruqcEncoder*>(encoder);
    const resampler* converter = enc.sbrDownsampler.converter.get();
    // Testing the pointer first also guards the tapsPerBranch read below: without a converter this
    // is false and the reported delay is returned unchanged.
    const bool throughConverter = converter && enc.coreInputKind != CORE_INPUT_PARAMETRIC;
    return enc.delay - (throughConverter && converter->tapsPerBranch % 2 == 0 ? 0.5 : 0.0);
}
