// First-in first-out lists of audio blocks, linked through the blocks.
#include "hardware/audioBlockList.h"

void audioBlockList::pushBack(audioBlock* block) {
    // A null link marks the end of the list, so one left from earlier use must go.
    block->next = nullptr;
    if (tail_) {
        tail_->next = block;
    } else {
        head_ = block;
    }
    tail_ = block;
    ++count_;
}

audioBlock* audioBlockList::popFront() {
    audioBlock* block = head_;
    if (!block) return nullptr;
    head_ = block->next;
    // Without this, the next pushBack would link onto the block just removed.
    if (!head_) tail_ = nullptr;
    block->next = nullptr;
    --count_;
    return block;
}

void audioBlockList::spliceFront(audioBlockList& other) {
    if (other.empty()) return;
    // The other list's blocks go first in their own order: 1, 2 before 3 gives 1, 2, 3.
    other.tail_->next = head_;
    if (!tail_) tail_ = other.tail_;
    head_ = other.head_;
    count_ += other.count_;
    other.clear();
}

// Forgets the blocks without freeing or unlinking them.
void audioBlockList::clear() {
    head_ = tail_ = nullptr;
    count_ = 0;
}
