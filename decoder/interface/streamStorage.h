// Room for one channel stream of either kind, owned by an element or an output stage, so
// that a stream is built per frame, and changed in kind, without allocating.
#pragma once

#include "decoder/core/channelStream.h"

#include <algorithm>
#include <cstddef>
#include <new>

class CStreamStorage {
public:
    CStreamStorage() = default;
    CStreamStorage(const CStreamStorage&) = delete;
    CStreamStorage& operator=(const CStreamStorage&) = delete;
    ~CStreamStorage() { destroy(); }

    // Destroys what the storage holds and builds the kind for the window sequence of ics:
    // short for eight short windows, long otherwise.
    CChannelStream& construct(CIcsInfo& ics, int32_t channel) {
        destroy();
        if (ics.isLong())
            held = new (room) CLongChannelStream(ics, channel);
        else
            held = new (room) CShortChannelStream(ics, channel);
        return *held;
    }
    void destroy() {
        if (held) held->~CChannelStream();
        held = nullptr;
    }
    CChannelStream* stream() const { return held; }

private:
    static constexpr std::size_t SIZE = std::max(sizeof(CLongChannelStream), sizeof(CShortChannelStream));
    static constexpr std::size_t ALIGN = std::max(alignof(CLongChannelStream), alignof(CShortChannelStream));
    alignas(ALIGN) unsigned char room[SIZE];
    CChannelStream* held = nullptr;
};
