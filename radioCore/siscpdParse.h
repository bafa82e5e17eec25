// Station information PDU parser: a received 80-bit PDU decoded back into the station
// information it carries. Texts that travel in frames across PDUs are collected in one
// working state for the process and delivered when their cycle completes.
#pragma once

#include <cstdint>

#include "radioCore/siscpd.h"

struct siscpdParseStats_t {
    uint32_t parsed;    // every PDU handed in
    uint32_t accepted;
    uint32_t errors;    // refused PDUs and the faults the message decoders found
};

// Clears the record, then fills what the PDU completed: the payload list (one payload:
// plid[1] -1), the time-locked bit, and the fields of every message whose value or text
// is complete, the texts as the encoder takes them (ISO-8859-1, a byte a character; a
// code that no byte has comes back as a blank). A parameter message also sets its index's
// enable flag. 1 accepted, 2 refused. The ALFN bits and the CRC are not read: a receiver
// checks the CRC first. One caller at a time.
int siscpd_parse(const uint8_t pdu[SIS_PDU_BYTES], siscpdRecord_t* record);
siscpdParseStats_t siscpd_parseStats();
// Forgets every text collected so far and clears the counters.
void siscpd_parseReset();
