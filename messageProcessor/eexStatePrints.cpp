// The state prints: one value a line, named as the fields are.
#include "messageProcessor/eexStatePrints.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "osAbstraction/byteOrder.h"
#include "services/latin1Text.h"
#include "messageProcessor/eexProc.h"
#include "coreLink/eexStateData.h"
#include "messageProcessor/msgHandlerNames.h"

namespace {

// Signed view of a stored word: a plid of -1 in the schedule prints as -1, where uword() would
// show 4294967295.
int32_t word(const uint8_t* part, uint32_t offset) { return static_cast<int32_t>(loadHost32(part + offset)); }
uint32_t uword(const uint8_t* part, uint32_t offset) { return loadHost32(part + offset); }

// A text field, shown up to its NUL and never beyond the field: the state's texts are in
// ISO-8859-1, shown in UTF-8.
void printText(std::ostream& out, const char* label, const uint8_t* part, uint32_t offset, uint32_t size) {
    // The bound matters for a text that fills its field without a NUL: strnlen stops at size, so
    // the next field's bytes stay out of the line.
    const char* text = reinterpret_cast<const char*>(part + offset);
    out << label << utf8FromLatin1(std::string_view(text, strnlen(text, size))) << '\n';
}

}  // namespace

// Applies the image offsets to part directly, with no shift as in the other part prints, so it
// fits only a core part that starts at image offset 0.
const uint8_t* printCoreState(std::ostream& out, const uint8_t* part) {
    using namespace eexImage;
    const uint32_t cfg = uword(part, primaryCarrierCfg);
    out << "CORE_DATA...\nprimaryCarrierCfg: " << cfg << " (" << carrierConfigName(cfg) << ")\n"
        << "audioSamplesPerXfer: " << word(part, audioSamplesPerXfer) << '\n'
        << "audioStrobeLocked: " << static_cast<int>(part[audioStrobeLocked]) << '\n'
        << "audioSamplesPerStrobe: " << word(part, audioSamplesPerStrobe) << '\n'
        << "logLevel: " << uword(part, coreLogLevel) << '\n' << "alfnTime:";
    // Year, day of the year from 1, hour, minute and second in UTC, as updateAllItems() stores
    // them: 1 February 2024, 12:30:05 prints as 2024 32 12 30 5.
    for (uint32_t i = 0; i < 5; ++i) out << ' ' << uword(part, alfnTime + 4 * i);
    // The byte goes out as a character, unlike audioStrobeLocked above, which is cast to a number:
    // a stored 0x31 shows as 1.
    out << "\ngpsLocked: " << static_cast<char>(part[gpsLocked]) << '\n';
    return part + coreStateSize;
}

const uint8_t* printSmxState(std::ostream& out, const uint8_t* image) {
    using namespace eexImage;
    // The shifted pointer serves only as a base for this part's own offsets. The caller may hold
    // the part alone, without the image around it, so no field of another part may be read through
    // it.
    const uint8_t* part = image - smx;  // offsets count from the image
    out << "\nSMX_DATA...\n";
    // Each channel has one byte in smxActChan and a pair of words in smxCfg, 8 bytes apart:
    // channel 2 has its MPS size at smxCfg + 16 and its AAS size at smxCfg + 20.
    for (uint32_t i = 0; i < smxChannels; ++i) {
        out << "smxActChan[" << i << "]: " << static_cast<int>(part[smxActChan + i]) << "  smxCfg[" << i
            << "].mpsSize: " << word(part, smxCfg + 8 * i) << "  smxCfg[" << i
            << "].aasSize: " << word(part, smxCfg + 8 * i + 4) << '\n';
    }
    out << "bufferDelayInAlfn: " << uword(part, bufferDelayInAlfn) << "\nlogLevel: " << uword(part, smxLogLevel)
        << '\n';
    return image + smxStateSize;
}

// scheduleBlocks limits only what is shown. The returned position always lies sisStateSize behind
// the start, so blocks that are not printed are still stepped over.
const uint8_t* printSisState(std::ostream& out, const uint8_t* image, int32_t scheduleBlocks) {
    using namespace eexImage;
    const uint8_t* part = image - sis;
    out << "\nSIS_DATA...\n";
    // The field sizes given to printText() here and below repeat the size column of
    // stateItems::rows. A field that changes its length has to change in both places.
    printText(out, "countryCode: ", part, countryCode, 3);
    out << "fccId: " << uword(part, fccId) << "\nstnNameShort.appendInfo: " << word(part, stnNameShortAppendInfo)
        << '\n';
    printText(out, "stnNameShort.name: ", part, stnNameShortName, 8);
    out << "unvStnNameShort.appendInfo: " << static_cast<int>(part[unvStnNameShortAppendInfo])
        << "\nunvStnNameShort.encode: " << word(part, unvStnNameShortEncode) << '\n';
    printText(out, "unvStnNameShort.name: ", part, unvStnNameShortName, 16);
    printText(out, "stnNameLong: ", part, stnNameLong, 96);
    out << "slogan.enableStdUnvSlogan: " << static_cast<int>(part[sloganEnableStdUnv])
        << "\nslogan.encode: " << word(part, sloganEncode) << '\n';
    printText(out, "slogan.name: ", part, sloganName, 100);
    out << "stationMsg.priority: " << static_cast<int>(part[stationMsgPriority])
        << "\nstationMsg.encode: " << word(part, stationMsgEncode) << '\n';
    printText(out, "stationMsg.msg: ", part, stationMsgMsg, 196);
    // A negative count becomes 0 before the cast. Cast as it is, -1 would turn into 4294967295 and
    // print the whole table.
    printScheduleBlocks(out, part + schedule, static_cast<uint32_t>(std::max<int32_t>(scheduleBlocks, 0)));
    out << "logLevel: " << uword(part, sisLogLevel) << '\n';
    return image + sisStateSize;
}

// blocks points at the first entry itself, not at the image, so a schedule held elsewhere can be
// printed too.
void printScheduleBlocks(std::ostream& out, const uint8_t* blocks, uint32_t count) {
    using namespace eexImage;
    const uint32_t shown = std::min(count, scheduleBlocksMax);
    for (uint32_t n = 0; n < shown; ++n) {
        // An entry is three words, the count and two plids. Item 155 is index 5 from item 150, so
        // it fills byte 20, which is plid[1] of block 1.
        const uint32_t entry = n * scheduleEntrySize;
        out << "schedule[" << n << "]: ..noOfPlids: " << word(blocks, entry) << "  ..plid[0]: "
            << word(blocks, entry + 4) << "  ..plid[1]: " << word(blocks, entry + 8) << '\n';
    }
}

const uint8_t* printMpsState(std::ostream& out, const uint8_t* image) {
    using namespace eexImage;
    // Same shift as in printSmxState(). The ESTATE_UPDATE handler passes a message body that
    // begins with this part, so the caller must make sure that mpsStateSize bytes are there.
    const uint8_t* part = image - mps;
    out << "\nMPS_DATA...\nstationInfoProgType: " << uword(part, stationInfoProgType)
        << "\nstationInfoProcessingInfo: " << uword(part, stationInfoProcessingInfo)
        << "\ndecodeDigital: " << static_cast<int>(part[decodeDigital]) << "\nanalogSrcCfg: " << word(part, analogSrcCfg)
        << "\nlogLevel: " << uword(part, mpsLogLevel) << '\n';
    return image + mpsStateSize;
}

const uint8_t* printServiceInfo(std::ostream& out, const uint8_t* part) {
    using namespace eexServiceInfo;
    out << "mpsProgType: " << uword(part, mpsProgType) << "\nmpsProcessingInfo: " << uword(part, mpsProcessingInfo)
        << "\nnoOfSpsAudioInfo: " << word(part, noOfSpsAudioInfo) << '\n';
    // The count is a configured value, so it is held to the size of the table before it drives the
    // loop. The line above still shows it as stored, and a negative count prints no records.
    const int32_t audio = std::min<int32_t>(word(part, noOfSpsAudioInfo), audioRecordCount);
    for (int32_t i = 0; i < audio; ++i) {
        // Three words and a byte at offset 12 make up a record. The records lie 16 bytes apart, so
        // record 2 starts 32 bytes behind audioRecords.
        const uint32_t at = audioRecords + static_cast<uint32_t>(i) * audioRecordSize;
        out << "       progNum[" << i << "]: " << word(part, at) << "\n      progType[" << i << "]: " << word(part, at + 4)
            << "\nprocessingInfo[" << i << "]: " << word(part, at + 8) << "\n       caLevel[" << i
            << "]: " << static_cast<int>(part[at + 12]) << '\n';
    }
    out << "noOfDataInfo: " << word(part, noOfDataInfo) << '\n';
    const int32_t data = std::min<int32_t>(word(part, noOfDataInfo), dataRecordCount);
    char index[16];
    for (int32_t i = 0; i < data; ++i) {
        const uint32_t at = dataRecords + static_cast<uint32_t>(i) * dataRecordSize;
        // Two digits keep the labels of records 0 to 9 as wide as those from 10 on.
        snprintf(index, sizeof index, "%02i", static_cast<int>(i));
        out << "dataType[" << index << "]: " << word(part, at) << "\nmimeType[" << index << "]: " << word(part, at + 4)
            << "\n caLevel[" << index << "]: " << static_cast<int>(part[at + 8]) << '\n';
    }
    // The full size, whatever the two counts say, so the position does not depend on how many
    // records were printed.
    return part + size;
}

// The volume and blend settings are members of the processor, not part of the image, so they are
// printed first and on their own.
void eexProc::dumpEexData(std::ostream& out) const {
    const uint8_t* image = state_.image;
    out << "-------- data structure dump begin -----------\n"
        << "Volume Adjust: " << volumeAdjust_ << '\n'
        << "Blend Control: " << blendControl_ << enableStateName(blendControl_) << '\n';
    // Each part is located by its own offset in the image. The returned positions are not chained
    // here, so the order of these calls affects only the order of the text.
    printCoreState(out, image + eexImage::core);
    printSmxState(out, image + eexImage::smx);
    // scheduleChanged() sets this count to 8 for carrier configurations 4 and 5 and to 16
    // otherwise.
    printSisState(out, image + eexImage::sis, state_.scheduleBlocks);
    printMpsState(out, image + eexImage::mps);
    out << "scheduleBlocks: " << state_.scheduleBlocks << '\n';
    printServiceInfo(out, state_.serviceInfo);
    out << "-------- data structure dump end -----------\n";
}
