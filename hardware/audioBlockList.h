// The audio control's DMA blocks and the first-in first-out lists they move through. A
// block sits in at most one list at a time; the lists link the blocks themselves, so
// moving a block never allocates.
#pragma once

#include <cstdint>

#include "hardware/cardRegisters.h"

struct audioBlock {
    uint32_t physical = 0;        // bus address, for the DMA engines
    uint32_t* words = nullptr;    // the buffer in the process: 513 pairs, left word first
    uint32_t length = 0;          // bytes, always cardAudio::blockBytes
    uint32_t handle = 0;          // the card's handle of the buffer, for dmaSyncCpu
    audioBlock* next = nullptr;   // the next block of the list it sits in

    uint32_t left(uint32_t pair) const { return words[2 * pair]; }
    uint32_t right(uint32_t pair) const { return words[2 * pair + 1]; }
};

// Pairs of a block: the card's header pair carries in bits 8-31 of its left word the
// position of the sample that follows it; a swapped header has the nibbles crossed.
inline bool isHeaderPair(uint32_t left, uint32_t right) {
    return (left & 0xFu) == cardAudio::headerLeftNibble && (right & 0xFu) == cardAudio::headerRightNibble;
}
inline bool isSwappedHeaderPair(uint32_t left, uint32_t right) {
    return (left & 0xFu) == cardAudio::headerRightNibble && (right & 0xFu) == cardAudio::headerLeftNibble;
}
inline uint32_t headerPosition(uint32_t left) { return left >> 8; }
// A sample word negated, its eight unused low bits cleared; unsigned, so that the most
// negative sample has a defined result.
inline uint32_t invertedSampleWord(uint32_t word) { return (0u - word) & ~0xFFu; }

class audioBlockList {
public:
    audioBlock* front() const { return head_; }
    bool empty() const { return head_ == nullptr; }
    int size() const { return count_; }

    void pushBack(audioBlock* block);
    audioBlock* popFront();  // null when empty
    // Moves every block of other, in order, in front of this list's blocks.
    void spliceFront(audioBlockList& other);
    // Forgets every block (the blocks themselves are not touched).
    void clear();

private:
    audioBlock* head_ = nullptr;
    audioBlock* tail_ = nullptr;
    int count_ = 0;
};
