// Header CRCs on the process's CRC engine.
#include "radioCore/hdrCrc.h"

#include "services/crc.h"

int hdr_crc_init() { return 1; }

int hdr_crc_calc(int width, const uint8_t* data, uint32_t length, uint32_t* result) {
    const uint32_t* table = width > 0 ? crcMsbFirstTable(static_cast<uint32_t>(width)) : nullptr;
    if (!table) return 2;
    *result = crcMsbFirstRun(table, 0xFFFFFFFFu << (32 - width), data, length);
    return 1;
}

const char* hdr_crc_version() { return "hdr_crc v1.6 Jul 21 2008"; }

uint32_t hdr_crc_nameHash(uint32_t length, const char* text) {
    if (length == 0 || !text) return 0;
    uint32_t reg = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < length; ++i) {
        uint8_t c = static_cast<uint8_t>(text[i]);
        if (c >= 'A' && c <= 'Z') c = static_cast<uint8_t>(c - 'A' + 'a');
        reg = crc32ReflectedRun(reg, &c, 1);
    }
    return reg;
}
