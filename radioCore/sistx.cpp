// Station information service: creation from the INIT image, the per-call step, and the
// state update after every pass in which a command changed the state.
#include "radioCore/sistx.h"

#include <cstring>

#include "osAbstraction/byteOrder.h"
#include "radioCore/bufferPool.h"
#include "radioCore/clOut.h"
#include "radioCore/coreTrace.h"
#include "radioCore/eexpx.h"
#include "radioCore/eexpxState.h"
#include "radioCore/siscpd.h"
#include "radioCore/sistcm.h"
#include "radioCore/sistdb.h"
#include "radioCore/sistdm.h"

namespace {

// Runs the station information service from creation to release. sistx_init checks and corrects
// the image part, copies it into the instance record and fills from that copy the handle the
// encoder reads. sistx_process refreshes the system settings, answers the queued PIDS indications,
// then handles the commands and sends one state update if any of them changed something. It uses
// the handle without a null test, so a successful init must come first. sistx_destroy releases the
// handle and makes a new init possible.
constexpr char coreTraceSource[] = "sistx";

// Where a field of the station information's part lies in the INIT image.
uint32_t imageOffset(const sisState_t* s, const void* field) {
    // Adds the field's distance from the start of s to the place of sisState in the image, so
    // field must point into s.
    return static_cast<uint32_t>(offsetof(EEXPX_INIT_t, sisState) +
                                 static_cast<size_t>(static_cast<const uint8_t*>(field) -
                                                     reinterpret_cast<const uint8_t*>(s)));
}

// A text of the image must fit its limit; an empty one becomes a blank.
bool checkText(const sisState_t* s, char* field, size_t size, size_t limit, const char* tooLong) {
    // The bounded search never reads past the field: a text without a terminator counts as size
    // characters.
    const size_t length = strnlen(field, size);
    if (length > limit) {
        eexpxi_refuseInit(imageOffset(s, field), "%s", tooLong);
        return false;
    }
    if (length == 0) {
        field[0] = ' ';
        field[1] = '\0';
    }
    return true;
}

bool checkIdentity(sisState_t* s) {
    if (s->countryCode[0] < 'A' || s->countryCode[0] > 'Z' || s->countryCode[1] < 'A' || s->countryCode[1] > 'Z') {
        eexpxi_refuseInit(imageOffset(s, s->countryCode),
                          "sistx init: invalid country code %c%c expected [A-Z][A-Z]!!!!!!", s->countryCode[0],
                          s->countryCode[1]);
        return false;
    }
    // The largest value accepted is 524287, the most that 19 bits can hold.
    if (s->fccId > 0x7FFFFu) {
        eexpxi_refuseInit(imageOffset(s, &s->fccId), "sistx init invalid FCC ID !!!!!!");
        return false;
    }
    // The chain stops at the first text that is too long, so only that one is reported and the
    // texts after it are neither checked nor blanked.
    return checkText(s, s->stnNameShort.name, sizeof s->stnNameShort.name, SIS_SHORT_NAME_MAX,
                     "sistx init: Station Name Short too long !!!!!!") &&
           checkText(s, s->unvStnNameShort.name, sizeof s->unvStnNameShort.name, SIS_UNV_NAME_MAX,
                     "sistx init: Unv Station Name Short too long !!!!!!") &&
           checkText(s, s->stnNameLong, sizeof s->stnNameLong, SIS_LONG_NAME_MAX,
                     "sistx init: station name long exceeds limit !!!!!!") &&
           checkText(s, s->stationMsg.msg, sizeof s->stationMsg.msg, SIS_STATION_MSG_MAX,
                     "sistx init: station message too long !!!!!!") &&
           checkText(s, s->slogan.name, sizeof s->slogan.name, SIS_SLOGAN_MAX, "sistx init: slogan too long !!!!!!");
}

void checkAlertBlocks(sisState_t* s) {
    if (sistdb_hasAlertSchedule(s->easNumSisBlks)) {
        CORE_TRACE(CORE_LOG_INFO, "sistx init easNumSisBlks being set to to %d", static_cast<int>(s->easNumSisBlks));
        return;
    }
    // The default must be a number the alert table knows, because sistx_init looks the schedule up
    // later and fails without one.
    s->easNumSisBlks = 10;
    CORE_TRACE(CORE_LOG_INFO, "sistx init defaulting easNumSisBlks to 10");
}

// Every entry in use is checked and reported; the schedule passes when all do and the
// exclusions hold.
bool checkSchedule(sisState_t* s, uint32_t blocks) {
    bool valid = true;
    for (uint32_t i = 0; i < blocks; ++i) {
        // The loop goes on after a bad entry so that one init reports them all. Each bad entry
        // also loses its payload count in the image.
        if (sistdb_plidRangeChk(static_cast<int32_t>(i), &s->schedule[i]) != 1) valid = false;
    }
    // The exclusion tests run only on entries that passed, since the slogan test does not look at
    // the count.
    if (!valid) return false;
    if (sistdb_bothShortNames(s->schedule, blocks)) {
        eexpxi_refuseInit(EEXPX_NO_INIT_FIELD,
                          "UNIVERSAL STATION NAME SHORT & STATION NAME SHORT are enabled in SIS schedule.But both are "
                          "mutually exclusive ids");
        CORE_TRACE(CORE_LOG_ERROR, "invalid sis schedule condition occured. please check the schedule");
        return false;
    }
    if (s->slogan.enableBothSloganFormats == 0 && sistdb_sloganWithLongName(s->schedule, blocks)) {
        eexpxi_refuseInit(EEXPX_NO_INIT_FIELD,
                          "enableBothSloganFormats flag is false and SIS schedule has SLOGAN & STATION NAME LONG. "
                          "Invalid condition");
        CORE_TRACE(CORE_LOG_ERROR, "please check the schedule and universal slogan options");
        return false;
    }
    return true;
}

// Identity block A from the image: the versions, the code and the extension values, with
// the parameter indexes its enable flags switch on.
void takeIdBlock(const uint8_t* idBlock, sisParams_t* params) {
    sisIdBlock_t& a = params->idBlockA;
    a.version1[0] = idBlock[SIS_ID_V1_PART1];
    a.version1[1] = idBlock[SIS_ID_V1_PART2];
    a.version1[2] = idBlock[SIS_ID_V1_PART3];
    a.version1[3] = idBlock[SIS_ID_V1_PART4];
    a.version2[0] = idBlock[SIS_ID_V2_PART1];
    a.version2[1] = idBlock[SIS_ID_V2_PART2];
    a.version2[2] = idBlock[SIS_ID_V2_PART3];
    a.version2[3] = idBlock[SIS_ID_V2_PART4];
    a.codeChar1 = idBlock[SIS_ID_CODE_CHAR1];
    a.codeChar2 = idBlock[SIS_ID_CODE_CHAR2];
    a.ext1 = idBlock[SIS_ID_EXT1];
    a.ext2 = idBlock[SIS_ID_EXT2];
    // Any nonzero byte becomes exactly 1, so the enable array holds just 0 and 1.
    const uint8_t enableA = idBlock[SIS_ID_ENABLE_A] != 0;
    const uint8_t enableB = idBlock[SIS_ID_ENABLE_B] != 0;
    params->enable[5] = enableA;
    params->enable[4] = enableB;
    params->enable[6] = enableB;
    // Index 7 is on when either flag is. With A off and B on, indexes 4, 6 and 7 are on and 5 is
    // off.
    params->enable[7] = enableA || enableB;
}

// The handle takes the checked copy; the AM system sends no append flags.
void fillHandle(sistxState_t& sis, bool amSystem) {
    sisState_t& copy = sis.sisStateCopy;
    siscpdRecord_t& p = sis.sisHdle->pdu;
    memcpy(p.countryCode, copy.countryCode, sizeof p.countryCode);
    p.fccId = copy.fccId;
    if (amSystem && copy.stnNameShort.appendInfo != 0) {
        // The flag is cleared in the state copy, before the handle takes the name, so that the
        // encoder and the update message see the same value.
        copy.stnNameShort.appendInfo = 0;
        CORE_TRACE(CORE_LOG_ERROR, "Station Name Short: invalid append flag for AM system");
    }
    p.stnNameShort = copy.stnNameShort;
    if (amSystem && copy.unvStnNameShort.appendInfo != 0) {
        copy.unvStnNameShort.appendInfo = 0;
        CORE_TRACE(CORE_LOG_ERROR, "Unv Station Name Short: invalid append flag for AM system");
    }
    p.unvStnNameShort = copy.unvStnNameShort;
    p.slogan = copy.slogan;
    p.stationMsg = copy.stationMsg;
    memcpy(p.stnNameLong, copy.stnNameLong, sizeof p.stnNameLong);
    // The whole schedule is copied, also in the AM system, where only the first 8 entries were
    // checked; the block limit in sistdm_pidsInd keeps the others from being used.
    memcpy(sis.sisHdle->normalSchedule, copy.schedule, sizeof copy.schedule);
    sis.sisHdle->easNumSisBlks = copy.easNumSisBlks;
}

// The update message with the state copy for the exporter.
void sendUpdate(sistxState_t& sis, uint8_t* header, EEXPX_IO_t* out) {
    hdpHandle_t* handle = sis.sisHdle->hdpHandle;
    CORE_TRACE(CORE_LOG_INFO, "Queing SIS update eState msg");
    clHdr_t hdr{EEXPX_SIS_MSG_ESTATE_UPDATE, 0, 0, sizeof(sisState_t), nullptr};
    // The body is the state copy as it lies in memory, so a change to the layout of sisState_t
    // changes the message too.
    const clOutResult_t sent = clOut_append(handle, header, &hdr, reinterpret_cast<const uint8_t*>(&sis.sisStateCopy),
                                            EEXPX_TO_EXPORTER, out);
    if (sent == CL_OUT_PACK_FAILED) CORE_TRACE(CORE_LOG_ERROR, "hdr_hdp_pack fail [ %s ]", hdr_hdp_errorText(handle));
    // Only an update that was really sent is counted; a packing failure is traced instead.
    if (sent == CL_OUT_SENT) ++sis.sisStats[SIS_STAT_UPDATES];
}

}  // namespace

int sistx_init(sisState_t* image, eexpxState_t* state) {
    sistxState_t& sis = state->sis;
    memset(sis.sisStats, 0, sizeof sis.sisStats);
    queueReleaseAll(&sis.sisQueue);
    // A second init without a destroy in between is refused, which keeps the live handle from
    // being overwritten and lost.
    if (sis.sisHdle) {
        CORE_TRACE(CORE_LOG_ERROR, "sistx init  is not NULL !!!!!!");
        return 2;
    }
    sis.sisHdle = static_cast<sisHdle_t*>(bp_malloc(sizeof(sisHdle_t)));
    if (!sis.sisHdle) {
        CORE_TRACE(CORE_LOG_ERROR, "sistx init sisHdle malloc returned NULL !!!!!!");
        return 2;
    }
    // Zero is a meaningful start here: easAvailable 0 puts the normal schedule in force, and
    // leapAlfn 0 means no leap second is scheduled.
    memset(static_cast<void*>(sis.sisHdle), 0, sizeof *sis.sisHdle);
    sisHdle_t& h = *sis.sisHdle;
    h.pdu.location = SIS_BUILT_IN_LOCATION;
    // Indexes 0 to 3 are always switched on; takeIdBlock decides on 4 to 7.
    for (uint32_t i = 0; i < 4; ++i) h.pdu.sisParams.enable[i] = 1;
    takeIdBlock(image->idBlock, &h.pdu.sisParams);
    // A failure from here on returns with sisHdle still set. The caller has to run sistx_destroy
    // before it can try another init.
    if (hdr_hdp_openCl(&h.hdpHandle) != HDP_OK) {
        CORE_TRACE(CORE_LOG_ERROR, "sistx init: unable to init hdp handle !!!!!!");
        return 2;
    }
    // The checks work on the image itself and must precede the copy, so that the copy receives the
    // blanks, the default block number and whatever else they correct.
    if (!checkIdentity(image)) return 2;
    checkAlertBlocks(image);
    const bool amSystem = state->core.amFlag == 1;
    if (!checkSchedule(image, amSystem ? SIS_AM_BLOCKS : SIS_MAX_BLOCKS)) return 2;
    sis.sisStateCopy = *image;
    // Only the copy is cleared, from the slogan position up to and including the flag byte, hence
    // the + 1. It must happen before fillHandle, which passes the long name on to the encoder.
    memset(sis.sisStateCopy.stnNameLong + SIS_IMPORTER_SLOGAN_AT, 0,
           SIS_IMPORTER_FLAG_AT + 1 - SIS_IMPORTER_SLOGAN_AT);
    fillHandle(sis, amSystem);
    // This lookup depends on fillHandle, which has just put easNumSisBlks into the handle.
    if (sistdb_alertSchedule(h.easNumSisBlks, h.alertSchedule) != 1) return 2;
    return siscpd_init(&h.pdu);
}

int sistx_updateSystem(eexpxState_t* state) {
    sisHdle_t& h = *state->sis.sisHdle;
    const bool amSystem = state->core.amFlag == 1;
    // The init leaves this field at 0, which reads as the AM system, so it has to be set before a
    // block is answered: it decides the block limit and which ALFN bits are sent.
    h.pdu.fmSystem = amSystem ? 0 : 1;
    h.numBlocks = static_cast<int32_t>(amSystem ? SIS_AM_BLOCKS : SIS_MAX_BLOCKS);
    h.pdu.serviceInfo.mpsProgramType = state->mps.mpsState.stationInfoProgType;
    h.pdu.serviceInfo.mpsAudioProcessing = state->mps.mpsState.stationInfoProcessingInfo;
    return 1;
}

int sistx_process(eexpxState_t* state, EEXPX_IO_t* out) {
    sistxState_t& sis = state->sis;
    sistx_updateSystem(state);
    hdpHandle_t* handle = sis.sisHdle->hdpHandle;
    // The buffer is taken before either queue is touched, so when memory runs out the waiting
    // messages stay queued.
    auto* header = static_cast<uint8_t*>(bp_malloc(hdr_hdp_headerSize(handle)));
    if (!header) {
        CORE_TRACE(CORE_LOG_ERROR, "Malloc returned NULL");
        return 2;
    }
    // Indications are answered before commands are read, so a command handled in this pass first
    // shows in the PDUs of a later one. Empty slots may lie between used ones and are skipped.
    for (uint32_t slot = 0; slot < MODULE_QUEUE_SLOTS && sis.sisQueue.half[QUEUE_DERIVED].count; ++slot) {
        const uint8_t* msg = sis.sisQueue.half[QUEUE_DERIVED].slot[slot];
        if (!msg) continue;
        const uint32_t id = loadHost32(msg);
        if (id == INT_MSG_SIS_PIDS_IND) {
            sistdm_pidsInd(state, msg);
        } else {
            CORE_TRACE(CORE_LOG_ERROR, "SIS: recv an invalid dervd msgId: %d ", static_cast<int>(id));
        }
        // The slot is freed whether or not the indication was accepted, so a bad message is not
        // met again.
        queueReleaseSlot(&sis.sisQueue, QUEUE_DERIVED, slot);
    }
    // One flag serves all commands of the pass, so at most one update goes out, after the last of
    // them.
    uint8_t changed = 0;
    for (uint32_t slot = 0; slot < MODULE_QUEUE_SLOTS && sis.sisQueue.half[QUEUE_INPUT].count; ++slot) {
        const uint8_t* msg = sis.sisQueue.half[QUEUE_INPUT].slot[slot];
        if (!msg) continue;
        clHdr_t hdr;
        if (queueUnpackInput(handle, msg, &hdr) != HDP_OK) {
            CORE_TRACE(CORE_LOG_ERROR, "hdr_hdp_unpack fail [ %s ]", hdr_hdp_errorText(handle));
        } else if (msgType(hdr.msgId) == MSG_TYPE_CMD) {
            sistcm_cmdRsp(state, hdr, queueInputSource(msg), out, &changed);
        }
        // Released only now because msg points to the slot's message, which the command handling
        // still uses. Messages that are not commands are dropped here without a reply.
        queueReleaseSlot(&sis.sisQueue, QUEUE_INPUT, slot);
    }
    if (changed) sendUpdate(sis, header, out);
    bp_freebuf(header);
    return 1;
}

int sistx_destroy(eexpxState_t* state) {
    sistxState_t& sis = state->sis;
    // With no handle there is nothing to release, so a repeated call also returns 1.
    if (!sis.sisHdle) return 1;
    // The encoder's record and the CL handle are reached through sisHdle, so they must be released
    // before it.
    siscpd_destroy(&sis.sisHdle->pdu);
    hdr_hdp_close(&sis.sisHdle->hdpHandle);
    bp_freebuf(sis.sisHdle);
    // sistx_init takes a null pointer as the sign that it may run.
    sis.sisHdle = nullptr;
    return 1;
}
