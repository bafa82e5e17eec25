// Messages between the program's view and the kernel's layout.
#include "services/ipcKernelMsg.h"

#include <cstring>

// Moves messages between the program's view and the kernel's long type and text, which overlap in
// one storage. For sending, load fills the view and then the long; after a receive, received ends
// the text and exposeType completes the view.
ipcMsgHeader readIpcHeader(const uint8_t* message) {
    ipcMsgHeader h{};
    memcpy(&h.type, message + 0, 4);
    memcpy(&h.kind, message + 4, 4);
    memcpy(&h.value, message + 8, 4);
    memcpy(&h.sendTime, message + 12, 4);
    return h;
}

void writeIpcHeader(uint8_t* message, const ipcMsgHeader& header) {
    memcpy(message + 0, &header.type, 4);
    memcpy(message + 4, &header.kind, 4);
    memcpy(message + 8, &header.value, 4);
    memcpy(message + 12, &header.sendTime, 4);
}

ipcKernelMsg::ipcKernelMsg(size_t textCapacity)
    : textCapacity_(textCapacity), storage_(sizeof(long) + textCapacity + slack, 0) {}

void ipcKernelMsg::reserveText(size_t textSize) {
    if (textSize <= textCapacity_) return;
    textCapacity_ = textSize;
    storage_.resize(sizeof(long) + textSize + slack, 0);
}

long ipcKernelMsg::kernelType() const {
    long type = 0;
    memcpy(&type, storage_.data(), sizeof type);
    return type;
}

size_t ipcKernelMsg::load(const uint8_t* message, size_t length) {
    reserveText(length);
    uint8_t* view = storage_.data() + viewOffset;
    memcpy(view, message, length);
    // A 20-byte message fills storage bytes 4 to 23, while its text runs from 8 to 27: these zeros
    // are the text's last four bytes.
    memset(view + length, 0, ipcSpareBytes);
    // Last, as the long covers the view's type word.
    const long type = readIpcHeader(message).type;
    memcpy(storage_.data(), &type, sizeof type);
    return length;
}

void ipcKernelMsg::received(size_t textSize) {
    // The limit keeps the zero within the slack even for a size above the capacity.
    storage_[sizeof(long) + (textSize < textCapacity_ ? textSize : textCapacity_)] = 0;
}

void ipcKernelMsg::exposeType() {
    const int32_t type = static_cast<int32_t>(kernelType());
    memcpy(storage_.data() + viewOffset, &type, sizeof type);
}

ipcMsgHeader ipcKernelMsg::header() const {
    ipcMsgHeader h = readIpcHeader(view());
    h.type = static_cast<int32_t>(kernelType());
    return h;
}
