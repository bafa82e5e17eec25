// The serial flash's command bytes and status bits, as the card and the chip speak them.
#pragma once

#include <cstdint>

namespace serialFlash {

constexpr uint8_t cmdRead = 0x03;          // address, then data
constexpr uint8_t cmdReadStatus = 0x05;    // status on the following bytes
constexpr uint8_t cmdWriteEnable = 0x06;
constexpr uint8_t cmdWriteDisable = 0x04;
constexpr uint8_t cmdWriteStatus = 0x01;   // new status
constexpr uint8_t cmdClearErrors = 0x30;
constexpr uint8_t cmdSectorErase = 0xD8;   // address
constexpr uint8_t cmdPageProgram = 0x02;   // address, data
constexpr uint8_t cmdReadId = 0x9F;        // id on bytes 1-3
constexpr uint8_t cmdReadUniqueId = 0x4B;  // unique id on bytes 7-14

constexpr uint8_t statusBusy = 0x01;
constexpr uint8_t statusWriteEnable = 0x02;
constexpr uint8_t statusProtect = 0x1C;
constexpr uint8_t statusEraseFail = 0x20;
constexpr uint8_t statusProgramFail = 0x40;
constexpr uint8_t statusFailures = statusEraseFail | statusProgramFail;

constexpr uint32_t sectorBytes = 0x10000;
constexpr uint32_t pageBytes = 256;

}  // namespace serialFlash
