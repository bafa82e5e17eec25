// Test-side PSD stream reading.
#include "psdFrames.h"

#include <gtest/gtest.h>

#include "radioCore/psdHdlc.h"

std::vector<std::vector<uint8_t>> psdPayloads(const std::vector<uint8_t>& stream, std::vector<uint16_t>* seqs) {
    std::vector<std::vector<uint8_t>> payloads;
    std::vector<uint8_t> segment;
    bool open = false;  // the bytes before the first flag belong to no frame seen whole
    for (uint8_t b : stream) {
        if (b != 0x7E) {
            segment.push_back(b);
            continue;
        }
        // Two flags in a row enclose nothing and are no frame.
        if (open && !segment.empty()) {
            std::vector<uint8_t> plain;
            for (size_t i = 0; i < segment.size(); ++i) {
                // An escape takes the byte after it along: 7D 5E becomes 7E. A 7D at the very end
                // of a segment is kept as it is.
                plain.push_back(segment[i] == 0x7D && i + 1 < segment.size() ? segment[++i] ^ 0x20 : segment[i]);
            }
            // The sum runs over the frame's own FCS bytes too, hence the comparison with a fixed
            // value.
            EXPECT_EQ(psdFcsUpdate(PSD_FCS_INIT, plain.data(), static_cast<uint32_t>(plain.size())), PSD_FCS_GOOD);
            // Protocol 1, port 2, sequence number 2 and FCS 2 bytes make 7 even with an empty
            // payload.
            EXPECT_GE(plain.size(), 7u);
            if (plain.size() < 7) continue;
            EXPECT_EQ(plain[0], 0x21);
            EXPECT_EQ(plain[1] | plain[2] << 8, 0x5100);
            seqs->push_back(static_cast<uint16_t>(plain[3] | plain[4] << 8));
            payloads.emplace_back(plain.begin() + 5, plain.end() - 2);
        }
        open = true;
        segment.clear();
    }
    return payloads;
}
