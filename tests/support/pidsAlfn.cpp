// Spells the ALFN from the two bits each PIDS PDU carries, and finds the block offset
// under which the spelling holds across the run.
#include "pidsAlfn.h"

#include <map>

void pidsAlfnSpeller::take(uint32_t blockCount, uint32_t alfnBits) { pdus_.push_back({blockCount, alfnBits & 3u}); }

std::vector<pidsAlfnSpeller::frame> pidsAlfnSpeller::wholeFrames(uint32_t offset) const {
    const uint32_t n = blocksPerFrame();
    struct collecting {
        uint32_t seen = 0;  // one bit per block
        uint32_t value = 0;
    };
    // Ordered by index, since the spellers take the first and last frames as the earliest and
    // latest.
    std::map<int64_t, collecting> byIndex;
    // Blocks since the first PDU's frame began; a block count that skips moves on as far.
    int64_t position = 0;
    for (size_t i = 0; i < pdus_.size(); ++i) {
        const uint32_t block = (pdus_[i].blockCount + offset) % n;
        if (i == 0) {
            position = block;
        } else {
            // Adding n keeps the unsigned difference from going below zero: with 16 blocks, 15 to
            // 0 is a step of 1. Equal counts mean a whole frame later, and a longer gap shows only
            // its remainder.
            const uint32_t step = (pdus_[i].blockCount % n + n - pdus_[i - 1].blockCount % n) % n;
            position += step == 0 ? n : step;
        }
        collecting& f = byIndex[position / n];
        f.seen |= 1u << block;
        f.value |= pdus_[i].bits << (2 * block);
    }
    std::vector<frame> frames;
    // Frames cut by an end of the run or by a lost PDU are left out, but later frames keep their
    // index.
    for (const auto& [index, f] : byIndex)
        if (f.seen == (1u << n) - 1) frames.push_back({index, am_ ? f.value & 0xFFFFu : f.value});
    return frames;
}

bool pidsAlfnSpeller::spellFm(const std::vector<frame>& frames, uint32_t& alfn) const {
    if (frames.size() < framesNeeded()) return false;
    // The expected advance comes from the index distance, not the place in the list, so a frame
    // left out between two whole ones does no harm.
    for (size_t i = 1; i < frames.size(); ++i)
        if (frames[i].value != frames[0].value + static_cast<uint32_t>(frames[i].index - frames[0].index)) return false;
    alfn = frames.back().value;
    return true;
}

bool pidsAlfnSpeller::spellAm(const std::vector<frame>& frames, uint32_t& alfn) const {
    if (frames.size() < framesNeeded()) return false;
    // The frame whose ALFN is a multiple of 4 sends the upper half: try each phase.
    for (uint32_t phase = 0; phase < 4; ++phase) {
        // phase stands for the ALFN of frame index 0 modulo 4.
        const auto upper = [&](const frame& f) { return (static_cast<uint64_t>(f.index) + phase) % 4 == 0; };
        const frame* lowFrame = nullptr;
        const frame* highFrame = nullptr;
        for (const frame& f : frames) (upper(f) ? highFrame : lowFrame) = &f;
        if (!lowFrame || !highFrame) continue;
        // The ALFN of frame index 0, from a lower half and an upper half.
        const uint32_t low0 = lowFrame->value - static_cast<uint32_t>(lowFrame->index);
        // An upper half lacks the low 16 bits, so they are counted on from the lower half. Values
        // 0x2349 at index 3 and 1 at index 2 give low0 = 0x2346, atHigh = 0x12348 and first =
        // 0x12346, which is 2 modulo 4 and so fits phase 2.
        const uint32_t atHigh = highFrame->value << 16 | ((low0 + static_cast<uint32_t>(highFrame->index)) & 0xFFFFu);
        const uint32_t first = atHigh - static_cast<uint32_t>(highFrame->index);
        bool holds = first % 4 == phase;
        for (const frame& f : frames) {
            const uint32_t a = first + static_cast<uint32_t>(f.index);
            holds = holds && f.value == (a % 4 == 0 ? a >> 16 : a & 0xFFFFu);
        }
        if (holds) {
            alfn = first + static_cast<uint32_t>(frames.back().index);
            return true;
        }
    }
    return false;
}

bool pidsAlfnSpeller::spellAll(const std::vector<frame>& frames, uint32_t& alfn) const {
    return am_ ? spellAm(frames, alfn) : spellFm(frames, alfn);
}

bool pidsAlfnSpeller::spellWithJump(const std::vector<frame>& frames, uint32_t& alfn, size_t& jump) const {
    // Place 0 comes first, so an unbroken run reports no jump. With jump = 5 the frames 0 to 3
    // must hold together, 4 is ignored and 5 onwards give the ALFN; fewer frames before than
    // framesNeeded() go unchecked.
    for (jump = 0; jump + framesNeeded() <= frames.size(); ++jump) {
        // The frame the jump falls in mixes the two ALFNs.
        const std::vector<frame> before(frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(jump ? jump - 1 : 0));
        const std::vector<frame> after(frames.begin() + static_cast<std::ptrdiff_t>(jump), frames.end());
        uint32_t unused = 0;
        if (spellAll(after, alfn) && (before.size() < framesNeeded() || spellAll(before, unused))) return true;
    }
    return false;
}

pidsAlfnSpeller::spelling pidsAlfnSpeller::spell() const {
    spelling result;
    // One frame more than needed, since the run may start inside a frame: 48 PDUs in FM, 40 in AM.
    result.enough = pdus_.size() >= (framesNeeded() + 1) * blocksPerFrame();
    int found = 0;
    // The search goes on after a match, because a second one makes the answer ambiguous; the
    // fields then hold the last match and consistent stays false.
    for (uint32_t offset = 0; offset < blocksPerFrame(); ++offset) {
        const std::vector<frame> frames = wholeFrames(offset);
        uint32_t alfn = 0;
        size_t jump = 0;
        if (!spellWithJump(frames, alfn, jump)) continue;
        ++found;
        result.offset = offset;
        result.alfn = alfn;
        result.frames = static_cast<uint32_t>(frames.size());
        result.jumped = jump > 0;
    }
    result.consistent = found == 1;
    return result;
}

std::vector<int> pidsAlfnSpeller::stretchOffsets(size_t frames) const {
    const size_t stretch = frames * blocksPerFrame();
    std::vector<int> offsets;
    // PDUs left over after the last full stretch are not spelt. Block counts stay as they came, so
    // the offsets of different stretches can be compared.
    for (size_t from = 0; from + stretch <= pdus_.size(); from += stretch) {
        pidsAlfnSpeller part(am_);
        part.pdus_.assign(pdus_.begin() + static_cast<std::ptrdiff_t>(from),
                          pdus_.begin() + static_cast<std::ptrdiff_t>(from + stretch));
        const spelling s = part.spell();
        offsets.push_back(s.consistent ? static_cast<int>(s.offset) : -1);
    }
    return offsets;
}
