// Station information configuration through the core: the checks of the INIT image, the
// thirteen commands with their replies and reasons, the importer's slogan, the state
// update once per changing pass, and command bodies that are short or hold unterminated
// texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "radioCore/coretx.h"
#include "radioCore/eexpx.h"
#include "radioCore/sistcm.h"
#include "radioCore/sistx.h"
#include "coreHarness.h"
#include "sisTestRecords.h"

namespace {

// Clears the field first, so a shorter text leaves nothing of the old one behind. A text of N
// characters or more fills the field without a terminator, which some tests want.
template <size_t N>
void setText(char (&field)[N], const std::string& text) {
    memset(field, 0, N);
    memcpy(field, text.data(), text.size() < N ? text.size() : N);
}

// Reads at most size characters, so a field without a terminator gives its full width instead of
// running on into the next member.
std::string textOf(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

// Each helper that talks to the core makes a call of its own and replaces the messages of the call
// before it. A test therefore looks at updates() right after the command it means, before it asks
// for the station information, the dump or the status. The tests create the session themselves, so
// that they can edit the INIT image first.
class sis : public testing::Test {
protected:
    // Sends the commands in one call; the output's messages.
    const std::vector<coreMsg>& send(const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& commands,
                                     uint16_t seq = 0, uint32_t from = EEXPX_TO_EXPORTER) {
        coreIoBuilder in;
        for (const auto& c : commands) in.add(from, c.first, c.second, seq);
        EXPECT_EQ(core.call(in), 1);
        return core.messages();
    }
    // One command; the body of its reply (empty when none came).
    std::vector<uint8_t> command(uint32_t id, const std::vector<uint8_t>& body = {}) {
        // The reply is found by its id because a command that changes the state also puts out an
        // update message in the same call.
        for (const coreMsg& m : send({{id, body}})) {
            if (m.msgId == id) return m.body;
        }
        return {};
    }
    // Counts the update messages of the latest call alone.
    size_t updates() const {
        size_t n = 0;
        for (const coreMsg& m : core.messages()) n += m.msgId == EEXPX_SIS_MSG_ESTATE_UPDATE;
        return n;
    }
    // The record follows the result word, hence offset 4.
    stationInfo_t stationInfo() { return recordAt<stationInfo_t>(command(EEXPX_SIS_MSG_GET_STATION_INFO), 4); }
    // Gives the state as the exporter would hand it on. It can differ from stationInfo() after a
    // refused command, which setStationInfoStepsAndReasons shows.
    sisState_t stateDump() {
        return recordAt<sisState_t>(command(EEXPX_CORE_MSG_EMB_EXP_STATE_ID), CORE_DUMP_SIS);
    }
    // Gives the result and the reason: {1, 0} when accepted, {2, reason} when refused.
    std::vector<uint32_t> setStation(const stationInfo_t& info) {
        const std::vector<uint8_t> reply = command(EEXPX_SIS_MSG_SET_STATION_INFO, bytesOf(info));
        return {wordAt(reply, 0), wordAt(reply, 4)};
    }
    // Words 0 to 8 are the result and eight counters. The bytes at 36 and 37 are added as words 9
    // and 10: whether there is an alert service, and whether an alert is available. 0xFF marks a
    // reply too short to hold them. Asking for the status is itself a command and is counted.
    std::vector<uint32_t> status() {
        const std::vector<uint8_t> reply = command(EEXPX_SIS_MSG_STATUS);
        std::vector<uint32_t> words;
        for (size_t at = 0; at + 4 <= 36; at += 4) words.push_back(wordAt(reply, at));
        words.push_back(reply.size() > 37 ? reply[36] : 0xFF);
        words.push_back(reply.size() > 37 ? reply[37] : 0xFF);
        return words;
    }

    coreSession core;
};

TEST_F(sis, initChecksFailTheCreationWithCode1) {
    // The texts and the FCC id lie just past their limits, for example 57 characters where 56 are
    // allowed; initAcceptsAndCorrects takes the limits themselves. Checks that involve the
    // schedule use EEXPX_NO_INIT_FIELD, as no single byte is at fault. The edits capture nothing,
    // so they convert to plain function pointers.
    const struct {
        const char* name;
        void (*edit)(coreInitImage&);
        const char* trace;
        uint32_t field;  // the INIT byte the error message names
    } cases[] = {
        {"country", [](coreInitImage& i) { i.byte(coreInitImage::SIS_COUNTRY + 1, '1'); },
         "sistx init: invalid country code U1 expected [A-Z][A-Z]!!!!!!", coreInitImage::SIS_COUNTRY},
        {"fcc id", [](coreInitImage& i) { i.u32(coreInitImage::SIS_FCC, 0x80000); }, "sistx init invalid FCC ID !!!!!!",
         coreInitImage::SIS_FCC},
        {"short name", [](coreInitImage& i) { i.text(coreInitImage::SIS_SHORT_NAME, 8, "KABCD"); },
         "sistx init: Station Name Short too long !!!!!!", coreInitImage::SIS_SHORT_NAME},
        {"universal name", [](coreInitImage& i) { i.text(coreInitImage::SIS_UNV_NAME, 16, "ABCDEFGHIJKLM"); },
         "sistx init: Unv Station Name Short too long !!!!!!", coreInitImage::SIS_UNV_NAME},
        {"long name", [](coreInitImage& i) { i.text(coreInitImage::SIS_LONG, 96, std::string(57, 'L').c_str()); },
         "sistx init: station name long exceeds limit !!!!!!", coreInitImage::SIS_LONG},
        {"unterminated long name",
         [](coreInitImage& i) { memset(i.bytes.data() + coreInitImage::SIS_LONG, 'L', 96); },
         "sistx init: station name long exceeds limit !!!!!!", coreInitImage::SIS_LONG},
        {"station message", [](coreInitImage& i) { i.text(coreInitImage::SIS_MSG, 196, std::string(191, 'M').c_str()); },
         "sistx init: station message too long !!!!!!", coreInitImage::SIS_MSG},
        {"slogan", [](coreInitImage& i) { i.text(coreInitImage::SIS_SLOGAN, 100, std::string(96, 'S').c_str()); },
         "sistx init: slogan too long !!!!!!", coreInitImage::SIS_SLOGAN},
        {"schedule entry", [](coreInitImage& i) { setSisEntry(i, 3, 2, 2, 0); },
         "invalid schedule value: no of payload = 2, plid1 = 2, plid2 0 for 3 block", EEXPX_NO_INIT_FIELD},
        {"both short names",
         [](coreInitImage& i) {
             // The two payloads stand in different blocks, 2 and 9, as the check covers the whole
             // schedule and not one block at a time. The second is the first payload of a pair, so
             // pairs are looked at too.
             setSisEntry(i, 2, 1, 5);
             setSisEntry(i, 9, 2, 1, 0);
         },
         "UNIVERSAL STATION NAME SHORT & STATION NAME SHORT are enabled in SIS schedule.But both are mutually "
         "exclusive ids",
         EEXPX_NO_INIT_FIELD},
        {"slogan and long name",
         [](coreInitImage& i) {
             // The flag has to be cleared as well: with it set, the same two entries pass, as
             // setStationInfoSloganAgainstTheSchedule shows.
             i.byte(coreInitImage::SIS_SLOGAN_BOTH, 0);
             setSisEntry(i, 3, 1, 6);
             setSisEntry(i, 9, 1, 2);
         },
         "please check the schedule and universal slogan options", EEXPX_NO_INIT_FIELD},
    };
    coreLogCapture capture;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Two cases expect the same trace for the long name, so a trace left over from the first
        // would let the second pass without a check.
        capture.clear();
        coreInitImage image;
        c.edit(image);
        // Creation fails with 2, and there is no session to close before the next case.
        EXPECT_EQ(core.init(image), 2);
        const coreErrorMsg error = core.onlyError();
        EXPECT_EQ(error.code, 1u);
        // Finding the text at position 0 means that the message starts with it. The schedule cases
        // are held to this beginning only.
        EXPECT_EQ(error.text.rfind("Could not sync state (initialize) correctly", 0), 0u) << error.text;
        // A check of one field says why behind the text, and names the field.
        if (c.field != EEXPX_NO_INIT_FIELD) {
            EXPECT_EQ(error.text, "Could not sync state (initialize) correctly: " + std::string(c.trace) +
                                      " (INIT byte " + std::to_string(c.field) + ")");
        }
        EXPECT_TRUE(capture.has(c.trace));
    }
}

TEST_F(sis, initAcceptsAndCorrects) {
    const struct {
        const char* name;
        void (*edit)(coreInitImage&);
    } cases[] = {
        {"limits", [](coreInitImage& i) {
             i.u32(coreInitImage::SIS_FCC, 0x7FFFF).text(coreInitImage::SIS_SHORT_NAME, 8, "KABC");
             i.text(coreInitImage::SIS_LONG, 96, std::string(56, 'L').c_str());
             i.text(coreInitImage::SIS_MSG, 196, std::string(190, 'M').c_str());
             i.text(coreInitImage::SIS_SLOGAN, 100, std::string(95, 'S').c_str());
         }},
        {"slogan and long name as second payloads", [](coreInitImage& i) {
             // The flag is off as in the refused case, but 6 and 2 now stand in second place in
             // entries that count one payload, and the schedule is accepted.
             i.byte(coreInitImage::SIS_SLOGAN_BOTH, 0);
             setSisEntry(i, 3, 1, 0, 6);
             setSisEntry(i, 9, 1, 3, 2);
         }},
        {"AM: blocks 8 to 15 unused", [](coreInitImage& i) {
             i.u32(coreInitImage::CORE_CFG, AM_HYBRID);
             // The same pair, 2 and 0, is refused in block 3 by the test above. AM uses blocks 0
             // to 7 only, so block 12 is not checked.
             setSisEntry(i, 12, 2, 2, 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        coreInitImage image;
        c.edit(image);
        EXPECT_EQ(core.init(image), 1);
        EXPECT_EQ(core.close(), 1);
    }
}

TEST_F(sis, initDefaultsAlertBlocksAndBlanksEmptyTexts) {
    coreInitImage image;
    // The block count 9 lies below the accepted values and is replaced by 10, while 11 is kept
    // further down. Empty texts are not an error and turn into a single blank.
    image.u32(coreInitImage::SIS_EAS_BLOCKS, 9).text(coreInitImage::SIS_SLOGAN, 100, "").text(coreInitImage::SIS_MSG, 196, "");
    coreLogCapture capture;
    ASSERT_EQ(core.init(image), 1);
    EXPECT_TRUE(capture.has("sistx init defaulting easNumSisBlks to 10"));
    sisState_t dump = stateDump();
    EXPECT_EQ(dump.easNumSisBlks, 10);
    EXPECT_EQ(textOf(dump.slogan.name, 100), " ");
    EXPECT_EQ(textOf(dump.stationMsg.msg, 196), " ");
    EXPECT_EQ(dump.idBlock[SIS_ID_CODE_CHAR1], 71);

    // The update message carries the same state.
    sisPlSchedule_t schedule{};
    // Starting from the core's own entries keeps the rest of the record valid. With numBlocks at 1
    // the command concerns block 0 alone.
    memcpy(schedule.entry, dump.schedule, sizeof schedule.entry);
    schedule.numBlocks = 1;
    // One payload, number 3; -1 fills the unused second place.
    schedule.entry[0] = {1, {3, -1}};
    send({{EEXPX_SIS_MSG_SET_PL_SCHEDULE, bytesOf(schedule)}});
    ASSERT_EQ(updates(), 1u);
    // The update comes after the reply, so it is the last message. It goes to the exporter with
    // sequence number 0, being no answer to a command.
    const coreMsg& update = core.messages().back();
    EXPECT_EQ(update.outputTo, uint32_t{EEXPX_TO_EXPORTER});
    EXPECT_EQ(update.seq, 0u);
    ASSERT_EQ(update.body.size(), sizeof(sisState_t));
    dump = recordAt<sisState_t>(update.body, 0);
    EXPECT_EQ(textOf(dump.slogan.name, 100), " ");
    EXPECT_EQ(dump.schedule[0].plid[0], 3);

    capture.clear();
    // The session has to be closed before the edited image can create another one.
    ASSERT_EQ(core.close(), 1);
    image.u32(coreInitImage::SIS_EAS_BLOCKS, 11);
    ASSERT_EQ(core.init(image), 1);
    EXPECT_TRUE(capture.has("sistx init easNumSisBlks being set to to 11"));
}

TEST_F(sis, setStationInfoStepsAndReasons) {
    ASSERT_EQ(core.init(), 1);
    const stationInfo_t initial = stationInfo();
    EXPECT_EQ(std::string(initial.countryCode, 2), "US");
    EXPECT_EQ(initial.fccId, 0x1234u);
    EXPECT_EQ(textOf(initial.stnNameShort.name, 8), "WXYZ");
    EXPECT_EQ(textOf(initial.stnNameLong, 60), "Zovaravu Radio");

    // Each attempt starts from values the core has given out itself, so a refusal can only come
    // from the fields changed here.
    stationInfo_t info = initial;
    info.countryCode[1] = '1';
    info.fccId = 0x777;
    EXPECT_EQ(setStation(info), (std::vector<uint32_t>{2, SIS_REASON_COUNTRY}));
    EXPECT_EQ(updates(), 0u);
    // The FCC id was valid but comes after the country code in the order of steps, so it was not
    // reached.
    EXPECT_EQ(stationInfo().fccId, 0x1234u);

    // A refusal keeps what the steps before it took, and reports no change.
    info = initial;
    info.countryCode[0] = 'C';
    info.countryCode[1] = 'A';
    info.fccId = 0x777;
    // Lower-case letters are refused in the short name. Country and FCC id come before it and have
    // been taken by then.
    setText(info.stnNameShort.name, "ab");
    EXPECT_EQ(setStation(info), (std::vector<uint32_t>{2, SIS_REASON_OTHER}));
    EXPECT_EQ(updates(), 0u);
    stationInfo_t now = stationInfo();
    EXPECT_EQ(std::string(now.countryCode, 2), "CA");
    EXPECT_EQ(now.fccId, 0x777u);
    EXPECT_EQ(textOf(now.stnNameShort.name, 8), "WXYZ");
    // The refused command has changed the station information but not the exporter's state, which
    // keeps the old country until a later command succeeds.
    EXPECT_EQ(std::string(stateDump().countryCode, 2), "US");

    // Texts that are too long are cut here, whereas INIT refuses them: 5 characters become 4, 15
    // become 12 and 60 become 56.
    setText(info.stnNameShort.name, "KABCD");
    setText(info.unvStnNameShort.name, "ABCDEFGHIJKLMNO");
    setText(info.stnNameLong, std::string(60, 'L'));  // unterminated
    info.stationMsg.priority = 1;  // the text is the same: the message stays as it was
    info.stationMsg.encode = 4;
    EXPECT_EQ(setStation(info), (std::vector<uint32_t>{1, 0}));
    EXPECT_EQ(updates(), 1u);
    now = stationInfo();
    EXPECT_EQ(textOf(now.stnNameShort.name, 8), "KABC");
    EXPECT_EQ(textOf(now.unvStnNameShort.name, 16), "ABCDEFGHIJKL");
    EXPECT_EQ(textOf(now.stnNameLong, 60), std::string(56, 'L'));
    EXPECT_EQ(now.stationMsg.priority, 0);
    EXPECT_EQ(now.stationMsg.encode, 0);
    const sisState_t dump = stateDump();
    // The country taken by the refused attempt reaches the state now, together with the fields of
    // the accepted one.
    EXPECT_EQ(std::string(dump.countryCode, 2), "CA");
    EXPECT_EQ(textOf(dump.stnNameShort.name, 8), "KABC");
    EXPECT_EQ(textOf(dump.stnNameLong, 96), std::string(56, 'L'));

    // Empty texts become a blank; a station message that fills its field is terminated.
    setText(info.stnNameShort.name, "");
    setText(info.slogan.name, "");
    setText(info.stnNameLong, "");
    // All 196 bytes are filled. One is given up for the terminator, which leaves 195 characters.
    memset(info.stationMsg.msg, 'M', sizeof info.stationMsg.msg);
    EXPECT_EQ(setStation(info), (std::vector<uint32_t>{1, 0}));
    now = stationInfo();
    EXPECT_EQ(textOf(now.stnNameShort.name, 8), " ");
    EXPECT_EQ(textOf(now.slogan.name, 100), " ");
    EXPECT_EQ(textOf(now.stnNameLong, 60), " ");
    EXPECT_EQ(textOf(now.stationMsg.msg, 196), std::string(195, 'M'));
    // The text differs this time, so the priority that was passed over before is taken with it.
    EXPECT_EQ(now.stationMsg.priority, 1);
    EXPECT_EQ(textOf(stateDump().stationMsg.msg, 196), std::string(195, 'M'));
}

TEST_F(sis, setStationInfoSloganAgainstTheSchedule) {
    coreInitImage image;
    // Payloads 6 and 2 are the slogan and the long name. INIT accepts them together because the
    // flag for both slogan formats is still set in the image.
    setSisEntry(image, 3, 1, 6);
    setSisEntry(image, 9, 1, 2);
    ASSERT_EQ(core.init(image), 1);
    stationInfo_t info = stationInfo();
    info.slogan.enableBothSloganFormats = 0;
    coreLogCapture capture;
    EXPECT_EQ(setStation(info), (std::vector<uint32_t>{2, SIS_REASON_SLOGAN_AND_LONG_NAME}));
    EXPECT_TRUE(capture.has(
        "enableBothSloganFormats flag is false and SIS schedule has SLOGAN & STATION NAME LONG. Invalid condition"));
    // The refusal comes before the flag is stored, so the schedule and the flag still agree.
    EXPECT_EQ(stationInfo().slogan.enableBothSloganFormats, 1);
}

TEST_F(sis, amSystemDropsAppendFlags) {
    coreInitImage image;
    // The flags are set in the image and again by command, to cover both ways in. Each time AM
    // clears them with a trace and goes on instead of refusing.
    image.u32(coreInitImage::CORE_CFG, AM_HYBRID).u32(coreInitImage::SIS_SHORT_APPEND, 1).byte(coreInitImage::SIS_UNV_APPEND, 1);
    coreLogCapture capture;
    ASSERT_EQ(core.init(image), 1);
    EXPECT_TRUE(capture.has("Station Name Short: invalid append flag for AM system"));
    EXPECT_TRUE(capture.has("Unv Station Name Short: invalid append flag for AM system"));
    EXPECT_EQ(stateDump().stnNameShort.appendInfo, 0);
    stationInfo_t info = stationInfo();
    info.stnNameShort.appendInfo = 2;
    info.unvStnNameShort.appendInfo = 1;
    EXPECT_EQ(setStation(info), (std::vector<uint32_t>{1, 0}));
    // These traces write appendflag as one word, unlike those of INIT, so the earlier ones cannot
    // satisfy the check and the capture needs no clearing.
    EXPECT_TRUE(capture.has("Station Name Short: invalid appendflag for AM system"));
    EXPECT_TRUE(capture.has("Universal Station Name Short: invalid appendflag for AM system"));
    EXPECT_EQ(stationInfo().stnNameShort.appendInfo, 0);
    EXPECT_EQ(stationInfo().unvStnNameShort.appendInfo, 0);
}

TEST_F(sis, importerSloganIsTerminatedAndTakesPrecedence) {
    coreInitImage image;
    // Longer than the 32 bytes taken from the importer, so its characters from the 33rd on would
    // show behind the new slogan if no terminator were written.
    const std::string configured = "The sound of the Zovaravu valley, day and night";  // 47 characters
    image.text(coreInitImage::SIS_SLOGAN, 100, configured.c_str());
    ASSERT_EQ(core.init(image), 1);
    const std::string importer = "Importer slogan of forty bytes!!!-------";  // only 32 are read
    const std::vector<uint8_t> reply =
        command(EEXPX_SIS_MSG_SET_IMPORTER_SLOGAN, std::vector<uint8_t>(importer.begin(), importer.end()));
    EXPECT_EQ(reply.size(), 33u);
    EXPECT_EQ(wordAt(reply, 0), 1u);
    EXPECT_EQ(updates(), 1u);
    const std::string sent = importer.substr(0, 32);
    EXPECT_EQ(textOf(stationInfo().slogan.name, 100), sent);
    sisState_t dump = stateDump();
    EXPECT_EQ(textOf(dump.slogan.name, 100), sent);
    // The state also keeps the importer's 32 bytes and a flag inside the 96-byte long name field,
    // at positions of their own.
    EXPECT_EQ(std::string(dump.stnNameLong + SIS_IMPORTER_SLOGAN_AT, 32), sent);
    EXPECT_EQ(dump.stnNameLong[SIS_IMPORTER_FLAG_AT], 1);

    stationInfo_t info = stationInfo();
    setText(info.slogan.name, "Another slogan");
    coreLogCapture capture;
    // The other slogan is passed over with a trace, and the command as a whole still succeeds.
    EXPECT_EQ(setStation(info), (std::vector<uint32_t>{1, 0}));
    EXPECT_TRUE(capture.has("Slogan is being supplied by the Importer and can not be changed"));
    EXPECT_EQ(textOf(stationInfo().slogan.name, 100), sent);

    const std::string shorter = "Hi";
    // The importer can replace its own slogan. The body holds two bytes and no terminator, and
    // nothing of the 32 characters before it may remain.
    command(EEXPX_SIS_MSG_SET_IMPORTER_SLOGAN, std::vector<uint8_t>(shorter.begin(), shorter.end()));
    EXPECT_EQ(textOf(stationInfo().slogan.name, 100), "Hi");
}

TEST_F(sis, plScheduleCommands) {
    ASSERT_EQ(core.init(), 1);
    std::vector<uint8_t> reply = command(EEXPX_SIS_MSG_GET_PL_SCHEDULE);
    // 4 bytes of result, 4 of block count and 16 entries of 12 bytes make 200. An entry is the
    // number of payloads followed by two payload numbers, so the first payload lies 4 bytes into
    // it.
    ASSERT_EQ(reply.size(), 200u);
    EXPECT_EQ(wordAt(reply, 0), 1u);
    EXPECT_EQ(wordAt(reply, 4), 16u);
    EXPECT_EQ(wordAt(reply, 8 + 12 + 4), 3u);  // block 1's payload

    sisPlSchedule_t base{};
    memcpy(base.entry, reply.data() + 8, sizeof base.entry);
    // An entry {2, {1, {5, -1}}} puts one payload, number 5, into block 2. The two conflicts give
    // reasons of their own, 2 and 1, while a bad count or a pair that does not fit gives 0. The
    // count 0xFFFFFFFF is read as -1, so the check has to refuse negative values too. The valid
    // case stands last, so that its entries are the ones read back after the loop.
    const struct {
        const char* name;
        uint32_t numBlocks;
        std::vector<std::pair<uint32_t, sisScheduleEntry_t>> entries;
        uint32_t result, reason;
        const char* trace;
    } cases[] = {
        {"too many blocks", 17, {}, 2, 0, "invalid num blocks (17) for system"},
        {"negative blocks", 0xFFFFFFFFu, {}, 2, 0, "invalid num blocks (-1) for system"},
        {"both short names", 16, {{2, {1, {5, -1}}}, {9, {2, {1, 0}}}}, 2, 2,
         "invalid sis schedule condition occured. please check the schedule"},
        {"slogan with long name", 16, {{3, {1, {6, -1}}}, {9, {1, {2, -1}}}}, 2, 1,
         "please check the schedule and universal slogan options"},
        {"too large", 4, {{2, {2, {2, 0}}}}, 2, 0, "sistdb_plidRangeChk failed"},
        {"valid", 4, {{0, {2, {1, 0}}}, {3, {1, {7, -1}}}}, 1, 0, nullptr},
    };
    coreLogCapture capture;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        capture.clear();
        // A fresh copy for each case keeps the entries of one out of the next.
        sisPlSchedule_t schedule = base;
        schedule.numBlocks = c.numBlocks;
        for (const auto& e : c.entries) schedule.entry[e.first] = e.second;
        // The conflict needs the flag for both slogan formats cleared. It is cleared just before
        // this case, while the schedule in force does not yet hold the two payloads together, and
        // stays cleared for the cases after it.
        if (c.result == 2 && std::string(c.name) == "slogan with long name") {
            stationInfo_t info = stationInfo();
            info.slogan.enableBothSloganFormats = 0;
            ASSERT_EQ(setStation(info)[0], 1u);
        }
        reply = command(EEXPX_SIS_MSG_SET_PL_SCHEDULE, bytesOf(schedule));
        EXPECT_EQ(wordAt(reply, 0), c.result);
        EXPECT_EQ(wordAt(reply, 4), c.reason);
        // Only this last command is counted, not the station information set above, which went out
        // in an earlier call.
        EXPECT_EQ(updates(), c.result == 1 ? 1u : 0u);
        if (c.trace) {
            EXPECT_TRUE(capture.has(c.trace));
        }
    }
    reply = command(EEXPX_SIS_MSG_GET_PL_SCHEDULE);
    EXPECT_EQ(wordAt(reply, 8 + 4), 1u);
    // Block 3 starts 3 * 12 = 36 bytes into the entries.
    EXPECT_EQ(wordAt(reply, 8 + 36 + 4), 7u);
    EXPECT_EQ(stateDump().schedule[3].plid[0], 7);
}

TEST_F(sis, amScheduleHasEightBlocks) {
    coreInitImage image;
    image.u32(coreInitImage::CORE_CFG, AM_ALL_DIGITAL);
    ASSERT_EQ(core.init(image), 1);
    const std::vector<uint8_t> reply = command(EEXPX_SIS_MSG_GET_PL_SCHEDULE);
    EXPECT_EQ(wordAt(reply, 4), 8u);
    sisPlSchedule_t schedule{};
    // Only the eight entries in use are copied; the others stay zero. The count of 16 is refused
    // although it is the normal one in FM.
    memcpy(schedule.entry, reply.data() + 8, 8 * sizeof(sisScheduleEntry_t));
    schedule.numBlocks = 16;
    coreLogCapture capture;
    EXPECT_EQ(wordAt(command(EEXPX_SIS_MSG_SET_PL_SCHEDULE, bytesOf(schedule)), 0), 2u);
    EXPECT_TRUE(capture.has("invalid num blocks (16) for system"));
}

TEST_F(sis, serviceInfoChecks) {
    coreInitImage image;
    image.u32(coreInitImage::MPS_PROG_TYPE, 5).u32(coreInitImage::MPS_PROC_INFO, 2);
    ASSERT_EQ(core.init(image), 1);
    serviceInfo_t valid{};
    valid.mpsProgramType = 99;  // replaced by the main programme service's own
    valid.numAudio = 2;
    // The two audio entries touch the ends of the ranges between them: programme numbers 1 and 7,
    // types 0 and 255, processing 31 and 0, access 1 and 0. The 24 data entries fill the table
    // with the largest values allowed.
    valid.audio[0] = {1, 0, 31, 1, {}};
    valid.audio[1] = {7, 255, 0, 0, {}};
    valid.numData = 24;
    for (auto& d : valid.data) d = {511, 4095, 1, {}};
    // Each edit breaks one value of an otherwise valid record, mostly by a single step past its
    // range. The trace names the entry, so data entry 23 shows that the check reaches the last
    // one.
    const struct {
        const char* name;
        void (*edit)(serviceInfo_t&);
        const char* trace;
    } cases[] = {
        {"audio count", [](serviceInfo_t& s) { s.numAudio = 9; },
         "[no. of audio msg (9) > (8) max] [no. of data msg (24) > (24) max]"},
        {"data count", [](serviceInfo_t& s) { s.numData = -1; },
         "[no. of audio msg (2) > (8) max] [no. of data msg (-1) > (24) max]"},
        {"programme number", [](serviceInfo_t& s) { s.audio[1].progNum = 8; }, "[1] audio service msg: progNum 8 not implemented"},
        {"programme type", [](serviceInfo_t& s) { s.audio[0].progType = 256; },
         "[0] audio service msg: progType not in the range0 < 256 < 255"},
        {"processing", [](serviceInfo_t& s) { s.audio[0].processingInfo = 32; },
         "[0] audio service msg: processing info not in the range0 < 32 < 31"},
        {"audio access", [](serviceInfo_t& s) { s.audio[0].caLevel = 2; },
         "[0] audio service msg: caLevel val(2) is equal toneither 1 nor 0"},
        {"data type", [](serviceInfo_t& s) { s.data[23].dataType = 512; },
         "[23] data service msg: data type not in the range0 < 512 < 511"},
        {"mime type", [](serviceInfo_t& s) { s.data[0].mimeType = -1; },
         "[0] data service msg: mime type not in the range0 < -1 < 4095"},
        {"data access", [](serviceInfo_t& s) { s.data[4].caLevel = 3; },
         "[4] data service msg: caLevel val(3) is equal toneither 1 nor 0"},
    };
    coreLogCapture capture;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        serviceInfo_t bad = valid;
        c.edit(bad);
        EXPECT_EQ(wordAt(command(EEXPX_SIS_MSG_SET_STATION_ALL_SERVICE_INFO, bytesOf(bad)), 0), 2u);
        EXPECT_TRUE(capture.has(c.trace));
    }
    serviceInfo_t unused = valid;
    // Lowering the count to 1 takes the second entry out of use, and its programme number 0 no
    // longer matters.
    unused.numAudio = 1;
    unused.audio[1].progNum = 0;  // past the count: not checked
    EXPECT_EQ(wordAt(command(EEXPX_SIS_MSG_SET_STATION_ALL_SERVICE_INFO, bytesOf(unused)), 0), 1u);
    const std::vector<uint8_t> reply = command(EEXPX_SIS_MSG_GET_STATION_ALL_SERVICE_INFO);
    ASSERT_EQ(reply.size(), 436u);
    const serviceInfo_t now = recordAt<serviceInfo_t>(reply, 4);
    // The 99 sent by the command is gone: type 5 and processing 2 come from the main programme
    // settings of the INIT image.
    EXPECT_EQ(now.mpsProgramType, 5);
    EXPECT_EQ(now.mpsAudioProcessing, 2);
    EXPECT_EQ(now.numAudio, 1);
    EXPECT_EQ(now.data[23].mimeType, 4095);
    EXPECT_EQ(updates(), 0u);
}

TEST_F(sis, statusAlertsAndCounters) {
    ASSERT_EQ(core.init(), 1);
    std::vector<uint32_t> words = status();
    EXPECT_EQ(words[0], 1u);
    // The status request counts itself, as received and as handled, before its reply is filled in.
    EXPECT_EQ(words[1 + SIS_STAT_CMD_RECEIVED], 1u);
    EXPECT_EQ(words[1 + SIS_STAT_CMD_HANDLED], 1u);

    easAlert_t alert{};
    alert.numFrames = 3;
    coreLogCapture capture;
    EXPECT_EQ(wordAt(command(EEXPX_SIS_MSG_EAS_ALERT, bytesOf(alert)), 0), 1u);
    EXPECT_TRUE(capture.has("New EAS Alert Message Frames --> 3 !!!!!"));
    // The alert was accepted with result 1, yet without a service it is not made available. It has
    // to be sent again once the service is set.
    EXPECT_EQ(status()[10], 0u) << "no alert service yet";

    const sisEasServiceInfo_t service{300, 0x123, 1, {}};
    const std::vector<uint8_t> reply = command(EEXPX_SIS_MSG_SET_EAS_SERVICE_INFO, bytesOf(service));
    EXPECT_EQ(reply.size(), 12u);
    EXPECT_EQ(wordAt(reply, 0), 1u);
    // 516 bytes are 4 and 64 frames of 8 bytes, the most that an alert can hold.
    EXPECT_EQ(command(EEXPX_SIS_MSG_EAS_ALERT, bytesOf(alert)).size(), 516u);
    EXPECT_TRUE(capture.has("eas Available set to True !!!!!"));
    words = status();
    EXPECT_EQ(words[9], 1u);
    EXPECT_EQ(words[10], 1u);

    // These are the values just outside the valid range of 1 to 64 frames.
    for (int32_t frames : {0, 65}) {
        alert.numFrames = frames;
        EXPECT_EQ(wordAt(command(EEXPX_SIS_MSG_EAS_ALERT, bytesOf(alert)), 0), 2u);
        EXPECT_TRUE(capture.has("New EAS Alert Message Illegal Number Of Frames --> " + std::to_string(frames) + " !!!!!"));
    }
    // An alert of 2 frames needs 20 bytes of body, no more.
    EXPECT_EQ(wordAt(command(EEXPX_SIS_MSG_EAS_ALERT, {2, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 5, 6, 7}), 0), 2u);
    // The frame count takes 4 bytes and two frames of 8 bytes take 16; the body with 19 bytes was
    // refused.
    EXPECT_EQ(wordAt(command(EEXPX_SIS_MSG_EAS_ALERT, {2, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 5, 6, 7, 8}), 0), 1u);

    EXPECT_EQ(wordAt(command(EEXPX_SIS_MSG_EAS_CANCEL), 0), 1u);
    EXPECT_TRUE(capture.has("eas Available set to False!!!!!"));
    EXPECT_EQ(status()[10], 0u);

    // Neither id belongs to a command. The trace writes the first in decimal: 0x0302000E is
    // 50462734.
    send({{0x0302000E, {}}, {0x03020000, {}}});
    EXPECT_TRUE(core.messages().empty()) << "unknown ids are not answered";
    EXPECT_TRUE(capture.has("unknown msg id = 50462734"));
    words = status();
    EXPECT_EQ(words[1 + SIS_STAT_CMD_UNKNOWN], 2u);
    // Unknown ids are counted as received but not as handled, which makes the difference of 2. The
    // status requests add one to both sides.
    EXPECT_EQ(words[1 + SIS_STAT_CMD_RECEIVED], words[1 + SIS_STAT_CMD_HANDLED] + 2);
}

TEST_F(sis, repliesGoBackWhereTheCommandCameFromAndShortBodiesAreRefused) {
    ASSERT_EQ(core.init(), 1);
    // The body is too short for the time record, and it comes from the importer's administration
    // with a sequence number. The refusal has to carry both back.
    const auto& messages = send({{EEXPX_SIS_MSG_SET_TIME_INFO, std::vector<uint8_t>(59, 0)}}, 0x1234, EEXPX_TO_IMPORTER_ADMIN);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].outputTo, uint32_t{EEXPX_TO_IMPORTER_ADMIN});
    EXPECT_EQ(messages[0].seq, 0x1234);
    EXPECT_EQ(messages[0].msgId, uint32_t{EEXPX_SIS_MSG_SET_TIME_INFO});
    EXPECT_EQ(wordAt(messages[0].body, 0), 2u);

    // The bodies are filled with the letter A, not zeros, so a short one taken by mistake would
    // show: the country would read AA and an alert service would appear. The checks after the loop
    // look for these two.
    const struct {
        uint32_t id;
        size_t bytes;
    } shortBodies[] = {
        {EEXPX_SIS_MSG_SET_STATION_INFO, 415}, {EEXPX_SIS_MSG_SET_PL_SCHEDULE, 100},
        {EEXPX_SIS_MSG_SET_STATION_ALL_SERVICE_INFO, 0}, {EEXPX_SIS_MSG_EAS_ALERT, 3},
        {EEXPX_SIS_MSG_SET_EAS_SERVICE_INFO, 11}, {EEXPX_SIS_MSG_SET_ID_INFO, 51},
    };
    for (const auto& c : shortBodies) {
        EXPECT_EQ(wordAt(command(c.id, std::vector<uint8_t>(c.bytes, 'A')), 0), 2u) << std::hex << c.id;
        // A refused command leaves the state as it was, so no update may follow.
        EXPECT_EQ(updates(), 0u);
    }
    EXPECT_EQ(std::string(stationInfo().countryCode, 2), "US");
    EXPECT_EQ(status()[9], 0u) << "no alert service";
}

TEST_F(sis, oneUpdatePerChangingPass) {
    ASSERT_EQ(core.init(), 1);
    const stationInfo_t info = stationInfo();
    const std::string slogan = "New";
    // Two changing commands and a query share one call. Three replies and a single update make the
    // four messages, with the update last, after the changes of the whole pass.
    send({{EEXPX_SIS_MSG_SET_STATION_INFO, bytesOf(info)},
          {EEXPX_SIS_MSG_SET_IMPORTER_SLOGAN, std::vector<uint8_t>(slogan.begin(), slogan.end())},
          {EEXPX_SIS_MSG_GET_STATION_INFO, {}}});
    EXPECT_EQ(core.messages().size(), 4u);
    EXPECT_EQ(updates(), 1u);
    EXPECT_EQ(core.messages().back().msgId, uint32_t{EEXPX_SIS_MSG_ESTATE_UPDATE});
    EXPECT_EQ(status()[1 + SIS_STAT_UPDATES], 1u);
    // A call that only reads brings no update.
    command(EEXPX_SIS_MSG_GET_STATION_INFO);
    EXPECT_EQ(updates(), 0u);
}

}  // namespace
