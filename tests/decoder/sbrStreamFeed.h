// Feeds a stream's bytes from its fill element's extension type on, collects the SBR payload
// as the engine does and parses it, for the SBR tests.
#pragma once

#include "decoder/core/bufferBitReader.h"
#include "decoder/sbr/sbrPayloads.h"

#include <memory>
#include <vector>

// stream: the 4-bit extension type, then the payload bits, byte-padded.
inline int32_t collectAndParse(SbrPayloadTarget& target, const std::vector<uint8_t>& stream, int32_t elementType) {
    auto source = std::make_unique<CBufferBitReader>();
    int32_t remaining = static_cast<int32_t>(stream.size());
    source->feed(stream.data(), remaining, &remaining);
    auto list = std::make_unique<CSbrPayloadList>();
    list->init(source.get(), 0);
    list->startFrame();
    list->setElementType(elementType);
    list->addSbrPayload(static_cast<int32_t>(source->readBits(4)));
    return parseSbrPayloads(target, *list);
}
