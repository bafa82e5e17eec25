// The recording encoder: the product's encoder, its frames copied into fixed records.
#include "recordingEncoder.h"

#include <algorithm>

#include "radioCore/ruqenc.h"

// Puts a table of encoder operations behind the glue whose encode entry runs the real encoder and
// then copies each stream's output into a ring, one ring per stream. The constructor empties the
// rings before installing the table, and the destructor hands the glue a null table. The rings are
// global, so the frames stay readable until the next recordingEncoder clears them.
frameRecord encodedFrames[2];

bool frameRecord::frontEquals(const std::vector<uint8_t>& bytes) const {
    const slot& f = slots_[first_];
    return bytes.size() == f.size && std::equal(bytes.begin(), bytes.end(), f.bytes);
}

void frameRecord::popFront() {
    first_ = (first_ + 1) % slots_.size();
    --count_;
}

void frameRecord::push(const uint8_t* bytes, int32_t size) {
    if (count_ == slots_.size()) popFront();
    // The slot behind the newest frame: with first_ 250 and count_ 10 it is 260 % 256 = 4.
    slot& f = slots_[(first_ + count_) % slots_.size()];
    // A frame longer than a slot is cut, so frontEquals then fails against the full frame.
    f.size = static_cast<size_t>(std::min(size, static_cast<int32_t>(sizeof f.bytes)));
    std::copy(bytes, bytes + f.size, f.bytes);
    ++count_;
}

namespace {

int32_t recordingEncode(ruqcEnc_t* encoder, int16_t pcm[], int32_t samplesPerChannel, uint8_t* outBuf[2],
                        int32_t outCapacity[2], int32_t outBytes[2], int32_t stats1[2], int32_t stats2[2],
                        int32_t stats3[2], int32_t stats4[2], int32_t stats5[2]) {
    const int32_t result = ruqcEncEncode(encoder, pcm, samplesPerChannel, outBuf, outCapacity, outBytes, stats1,
                                         stats2, stats3, stats4, stats5);
    for (size_t s = 0; s < 2; ++s) {
        if (outBytes[s] > 0) encodedFrames[s].push(outBuf[s], outBytes[s]);
    }
    return result;
}

const ruqencEncoderOps_t recordingOps = {ruqcEncOpen, recordingEncode, ruqcEncClose, ruqcEncGetVersion,
                                         ruqcEncGetNumChannels};

}  // namespace

recordingEncoder::recordingEncoder() {
    for (frameRecord& frames : encodedFrames) frames.clear();
    ruqenc_useEncoderOps(&recordingOps);
}

recordingEncoder::~recordingEncoder() { ruqenc_useEncoderOps(nullptr); }
