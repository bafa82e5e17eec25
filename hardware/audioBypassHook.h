// The interface board's audio-bypass operation, as the message processor reaches it when
// the bypass setting changes. It does nothing on this board.
#pragma once

#include <cstdint>

class audioBypassHook {
public:
    virtual ~audioBypassHook() = default;
    virtual void emptyHook(uint8_t enable) = 0;
};
