// The bodies the handlers build from the processor's state (the INIT image's fixed values,
// the station information, the schedule, the service information, the MPS information)
// and the prints that must stay inside their message.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <sstream>
#include <string>
#include <vector>

#include "coreLink/eexStateData.h"
#include "messageProcessor/mpsMsgHandlers.h"
#include "processorRig.h"

namespace {

// The request body that the processor builds for id, and its CL length.
std::vector<uint8_t> requestBody(processorRig& rig, uint32_t id) {
    // This helper returns a value, so it cannot use ASSERT, which needs a void function. It
    // records the failure and returns an empty body, and callers check the size before they read.
    // INIT can be built at once, while other types need a handle first.
    memDescriptor* request = nullptr;
    EXPECT_EQ(rig.proc.createRequestByType(id, &request, nullptr, 0, 0), REQ_OK);
    if (!request) return {};
    const uint8_t* data = request->memDescData();
    const uint32_t length = loadBe32(data + 28);
    // The body is copied out before the pair is released, because the descriptor may be used again
    // afterwards.
    std::vector<uint8_t> body(data + 32, data + 32 + length);
    rig.mem.memDescReleasePair(&request);
    return body;
}

// The body a handler writes into a buffer of 0xEE bytes (unwritten bytes stay 0xEE).
std::vector<uint8_t> builtBody(processorRig& rig, uint32_t id, size_t size) {
    // Calls the handler directly, so no handle is needed and no request is counted. The 8 spare
    // bytes keep a small overrun inside the vector; the returned end pointer then shows the wrong
    // length, and resize cuts the spare bytes off.
    std::vector<uint8_t> body(size + 8, 0xEE);
    const uint8_t* end = rig.proc.handlerByType(id)->createMsgSpecific(body.data());
    EXPECT_EQ(static_cast<size_t>(end - body.data()), size);
    body.resize(size);
    return body;
}

// The configuration gets the value first and the processor is told second, so that updateItem
// finds the new value.
void setItem(processorRig& rig, int32_t id, const char* value) {
    rig.cfg.changeValue(id, value);
    rig.proc.updateItem(id);
}

// strnlen stops at the field's size, so a text that fills its field without a terminator does not
// run on into the next one.
std::string text(const std::vector<uint8_t>& body, size_t offset, size_t size) {
    const char* at = reinterpret_cast<const char*>(body.data() + offset);
    return std::string(at, strnlen(at, size));
}

TEST(coreMsgHandlers, initImageCarriesItsFixedValues) {
    processorRig rig(nullptr, true);
    // The item is set to 2 so that the 4 expected below cannot have come from it.
    setItem(rig, 89, "2");  // MPS_AnlgSrcCfg
    const std::vector<uint8_t> body = requestBody(rig, 0x01010002);
    ASSERT_EQ(body.size(), 852u);
    // The station part of the image starts at byte 156 of the INIT body. These 14 bytes are its
    // offsets 648 to 661, which makes 804 to 817 in the body.
    const std::vector<uint8_t> fixed(body.begin() + 156 + 648, body.begin() + 156 + 662);
    EXPECT_EQ(fixed, (std::vector<uint8_t>{0x00, 0x07, 0x04, 0x04, 0x00, 0x01, 0x03, 0x00, 0x08, 0x01, 0x47, 0x47,
                                           0x00, 0x01}));
    EXPECT_EQ(loadHost32(body.data() + 824 + 8), 4u) << "analogSrcCfg, whatever the item holds";
}

// Country "DE", FCC id 0x1234, call sign "WABC", a 56-character long name, a station message.
void knownStation(processorRig& rig) {
    setItem(rig, 133, "DE");
    setItem(rig, 134, "4660");
    setItem(rig, 135, "WABC");
    setItem(rig, 136, "1");
    setItem(rig, 138, "1");
    setItem(rig, 139, "1");
    setItem(rig, 140, std::string(56, 'L').c_str());
    setItem(rig, 142, "1");
    setItem(rig, 143, "0");
    setItem(rig, 144, "HELLO");
    setItem(rig, 145, "1");
    setItem(rig, 146, "7");
}

// Runs four combinations of universal name and slogan, each with a fresh rig so that nothing
// carries over. The expected body is laid out by hand and compared as a whole with what the
// handler wrote.
TEST(sisMsgHandlers, stationInformationBody) {
    const struct {
        const char* universalName;
        const char* slogan;
        uint8_t enable;
    } cases[] = {{"", "", 0}, {"UNV", "", 1}, {"", "SLOGAN", 1}, {"UNV", "SLOGAN", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.universalName) + "/" + c.slogan);
        processorRig rig(nullptr, true);
        knownStation(rig);
        setItem(rig, 137, c.universalName);
        setItem(rig, 141, c.slogan);
        const std::vector<uint8_t> body = builtBody(rig, 0x03020002, 416);

        std::vector<uint8_t> expected(416, 0);
        auto put = [&](size_t at, uint32_t v) { storeHost32(expected.data() + at, v); };
        auto putText = [&](size_t at, const std::string& t) { memcpy(expected.data() + at, t.data(), t.size()); };
        putText(0, "DE");
        put(4, 0x1234);
        put(8, 1);
        putText(12, "WABC");
        expected[20] = 1;
        put(24, 0);  // encodings are always 0
        putText(28, c.universalName);
        // Byte 44 follows the texts: it is 0 when universal name and slogan are both empty and 1
        // as soon as one of them is there.
        expected[44] = c.enable;
        put(48, 0);
        putText(52, c.slogan);
        expected[152] = 1;
        put(156, 0);
        putText(160, "HELLO");
        putText(356, std::string(56, 'L'));
        // The handler skips these bytes, which fill up the 3-byte country code and the single-byte
        // flags to the next multiple of 4. They must still hold the 0xEE that builtBody put there.
        for (size_t unwritten : {3, 21, 22, 23, 45, 46, 47, 153, 154, 155}) expected[unwritten] = 0xEE;
        // A text field is compared up to its terminator: what lies behind it is not read.
        std::vector<uint8_t> shown = body;
        // Blanks each text field from the end of its text to the end of the field. For the country
        // "DE" that is byte 2 alone; the 56 characters of the long name leave bytes 412 to 415.
        for (const auto& field : {std::pair<size_t, size_t>{0, 3}, {12, 8}, {28, 16}, {52, 100}, {160, 196}, {356, 60}}) {
            const size_t end = field.first + text(body, field.first, field.second).size();
            std::fill(shown.begin() + static_cast<long>(end), shown.begin() + static_cast<long>(field.first + field.second), 0);
        }
        EXPECT_EQ(shown, expected);
        EXPECT_EQ(text(body, 356, 60).size(), 56u) << "the long name arrives whole and terminated";
        // The state keeps what was sent; the items do not change.
        EXPECT_EQ(rig.proc.stateData()->image[eexImage::sloganEnableStdUnv], c.enable);
        int32_t item = -1;
        rig.cfg.getIntValue(142, &item);
        EXPECT_EQ(item, 1);
    }
}

// With the text-encoding items at 1 ("Unicode"), every message that carries an encoding to
// the core says 0, the one the texts are in: the INIT image, the SIS state update and the
// station information alike.
TEST(sisMsgHandlers, everyMessageToTheCoreCarriesTheTextsIn8Bits) {
    processorRig rig(nullptr, true);
    for (int32_t id : {138, 142, 146}) setItem(rig, id, "1");
    // INIT is built first because it is the one message of the three that needs no handle.
    const std::vector<uint8_t> init = requestBody(rig, 0x01010002);
    rig.giveHandle();  // the others go to a running core
    const struct {
        const char* name;
        std::vector<uint8_t> body;
        size_t size;
        // INIT carries the layout of the SIS state update from byte 156 on, so its offsets are the
        // same three with 156 added. The station information has a layout of its own.
        size_t encodes[3];  // of the universal name, the slogan and the station message
    } messages[] = {
        {"INIT", init, 852, {156 + 24, 156 + 144, 156 + 252}},
        {"SIS state update", requestBody(rig, 0x03010001), 668, {24, 144, 252}},
        {"station information", requestBody(rig, 0x03020002), 416, {24, 48, 156}},
    };
    for (const auto& m : messages) {
        SCOPED_TRACE(m.name);
        const std::vector<uint8_t>& body = m.body;
        ASSERT_EQ(body.size(), m.size);
        for (size_t at : m.encodes) EXPECT_EQ(loadHost32(body.data() + at), 0u) << "at " << at;
    }
}

// The body is a 4-byte block count followed by 192 bytes of schedule, 12 for each of the 16
// blocks. Mode 1 counts 16 blocks, modes 4 and 5 count 8; the size of the message is 196 in either
// case.
TEST(sisMsgHandlers, scheduleBodyCountsBlocksOnceTheCoreRuns) {
    for (int32_t mode : {1, 4, 5}) {
        SCOPED_TRACE(mode);
        processorRig rig(nullptr, true);
        rig.cfg.setIntValue(77, mode);
        // Built without a handle, which requestBody could not do, to see the body as it is before
        // the core runs.
        std::vector<uint8_t> body = builtBody(rig, 0x03020004, 196);
        EXPECT_EQ(loadHost32(body.data()), 0u) << "no block count before the INIT answer";
        EXPECT_EQ(0, memcmp(body.data() + 4, rig.proc.stateData()->image + eexImage::schedule, 192))
            << "all sixteen blocks whatever the count";
        rig.giveHandle();
        setItem(rig, 150, "2");  // a schedule change once the core runs
        body = requestBody(rig, 0x03020004);
        ASSERT_EQ(body.size(), 196u);
        EXPECT_EQ(loadHost32(body.data()), mode == 1 ? 16u : 8u);
    }
}

TEST(sisMsgHandlers, serviceInformationTakesTheStationInformationWords) {
    processorRig rig(nullptr, true);
    rig.giveHandle();
    // Items 199 and 200 get values that differ from those of 84 and 86, so the 9 and 3 expected
    // below show which pair wins. The third word still comes from item 201.
    setItem(rig, 199, "5");   // SrvInf_mpsPrgTyp
    setItem(rig, 200, "6");   // SrvInf_mpsProcInf
    setItem(rig, 84, "9");    // MPS_StnInfPrgTyp
    setItem(rig, 86, "3");    // MPS_StnInfProcInf
    setItem(rig, 201, "2");   // noOfSpsAudioInfo
    const std::vector<uint8_t> body = requestBody(rig, 0x03020006);
    ASSERT_EQ(body.size(), 432u);
    EXPECT_EQ(loadHost32(body.data()), 9u);
    EXPECT_EQ(loadHost32(body.data() + 4), 3u);
    EXPECT_EQ(loadHost32(body.data() + 8), 2u);
    // Building the request writes the chosen words back into the state, so message and state are
    // equal over all 432 bytes.
    EXPECT_EQ(0, memcmp(body.data(), rig.proc.stateData()->serviceInfo, 432)) << "the state's copy is replaced";
}

TEST(mpsMsgHandlers, setInfoCarriesTheLow16Bits) {
    processorRig rig(nullptr, true);
    // Written straight into the state, with values too large for 16 bits: 70000 - 65536 = 4464 and
    // 65537 - 65536 = 1. The message holds two 16-bit words in host order, so the upper halves are
    // dropped.
    storeHost32(rig.proc.stateData()->image + eexImage::stationInfoProgType, 70000);
    storeHost32(rig.proc.stateData()->image + eexImage::stationInfoProcessingInfo, 65537);
    const std::vector<uint8_t> body = builtBody(rig, 0x04020001, 4);
    uint16_t words[2];
    memcpy(words, body.data(), sizeof words);
    EXPECT_EQ(words[0], 4464);
    EXPECT_EQ(words[1], 1);
}

TEST(mpsMsgHandlers, audioRequestOfAFrame) {
    processorRig rig(nullptr, true);
    rig.giveHandle();
    // Blend and volume are set before the header is filled, because fillAudioMsgHeader writes the
    // values in force at that moment.
    rig.proc.setBlendControl(1);
    rig.proc.setVolumeAdjust(-3);
    // A 32-byte audio header and 2048 samples of 4 bytes make 8224 bytes, the CL length checked
    // below.
    std::vector<uint8_t> data(32 + 2048 * 4, 0);
    rig.proc.fillAudioMsgHeader(data.data(), 2048);
    memDescriptor* request = nullptr;
    ASSERT_EQ(rig.proc.createRequestByType(0x04010005, &request, data.data(), static_cast<uint32_t>(data.size()), 0),
              REQ_OK);
    EXPECT_EQ(loadBe32(request->memDescData() + 28), 8224u);
    rig.mem.memDescReleasePair(&request);

    eexMsgHndl_Base* audio = rig.proc.handlerByType(0x04010005);
    std::ostringstream out;
    int result = -1;
    audio->printMsgExchange(out, &result, data.data(), 0x04010005, 8224, MSG_KIND_REQUEST, 3);
    EXPECT_EQ(result, MSG_CHECK_OK) << "longer bodies are accepted";
    EXPECT_NE(out.str().find("     numSamples: 2048\n      blendCtrl: 1 (SELECT)\n   volumeAdjust: -3\n"
                             " stereoMonoFlag: 0 (STEREO)\n     data bytes: 8192\n"),
              std::string::npos)
        << out.str();
    // Byte 12 of the audio header is the stereo/mono flag. Printed with a length of 32, the
    // message is the header alone, so the data byte count, the length less 32, comes to 0.
    storeHost32(data.data() + 12, 1);
    out.str("");
    audio->printResponse(out, data.data(), 3, 32);
    EXPECT_NE(out.str().find(" stereoMonoFlag: 1 (MONO)\n     data bytes: 0\n"), std::string::npos) << out.str();
}

// Answers shorter than what their prints show are printed only as far as they go.
TEST(msgHandlers, printsStayInsideTheMessage) {
    processorRig rig(nullptr, true);
    const struct {
        uint32_t id;
        uint32_t length;
        const char* shown;
    } cases[] = {
        {0x01020004, 0, ""},
        {0x01020004, 8, "return Code: 1\n\nCORE_STATUS...\ndummy: 2\n"},
        {0x01020002, 4, " retCode: 1\n"},
        {0x01010004, 4, ""},
        {0x03010001, 4, "  --->>> should the data be copied to the active configuration ? <<<---\n"},
        {0x03020008, 12, " retCode: 1\n\nMPS_STATUS...\nQuant ind Rxd Total  :2\nQuant ind Rxd Invalid:3\n"},
        {0x02020001, 100, ""},
    };
    std::vector<uint8_t> answer(128, 0);
    // Word i holds i + 1, so a printed value tells which word it was read from: the 2 and 3 of the
    // 12-byte case are the second and third words.
    for (uint32_t i = 0; i < 16; ++i) storeHost32(answer.data() + 4 * i, i + 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.id << " " << std::dec << c.length);
        // A copy of exactly the message, so that AddressSanitizer sees any read behind it.
        std::vector<uint8_t> message(answer.begin(), answer.begin() + c.length);
        std::ostringstream out;
        // The length is passed separately from the data, and the handler has no other way to know
        // where the message ends.
        rig.proc.handlerByType(c.id)->printResponse(out, message.data(), 3, c.length);
        EXPECT_EQ(out.str(), c.shown);
    }
}

TEST(smxMsgHandlers, statusAnswerPrintsItsActiveChannels) {
    processorRig rig(nullptr, true);
    // The answer is 56 bytes of heading and 11 channel records of 20 bytes, 276 in all. The count
    // of active channels is the word at byte 12.
    std::vector<uint8_t> answer(276, 0);
    storeHost32(answer.data(), 1);
    storeHost32(answer.data() + 4, 2);
    storeHost32(answer.data() + 8, 3);
    // The next text starts directly behind these 8 bytes, so a print that looked for a terminator
    // would show both texts as one.
    memcpy(answer.data() + 16, "MP1_LONG", 8);  // the whole field, no terminator
    memcpy(answer.data() + 24, "FM_HYBRID", 9);
    for (uint32_t i = 0; i < 11; ++i) {
        uint8_t* r = answer.data() + 56 + 20 * i;
        storeHost32(r, i);
        storeHost32(r + 4, 100 + i);
        storeHost32(r + 8, 90 + i);
        storeHost32(r + 12, 10);
        const float rate = 1.5f;
        memcpy(r + 16, &rate, 4);
    }
    eexMsgHndl_Base* status = rig.proc.handlerByType(0x02020001);
    // 3 is an ordinary count, 12 is one more than the answer has records for. The print must stop
    // at 11, or it would read behind byte 276.
    for (uint32_t count : {3u, 12u}) {
        storeHost32(answer.data() + 12, count);
        std::ostringstream out;
        status->printResponse(out, answer.data(), 3, 276);
        const std::string s = out.str();
        EXPECT_NE(s.find(" currentModeStr: MP1_LONG\n primaryCarrierCfgStr: FM_HYBRID\n"), std::string::npos) << s;
        EXPECT_NE(s.find(" channelNumber[00]: 0\n totalSize[00]: 100\n mpsSize[00]: 90\n aasSize[00]: 10\n"
                         " channelRate[00]: 1.5\n"),
                  std::string::npos)
            << s;
        const uint32_t shown = count > 11 ? 11 : count;
        // The last channel shown must be there and the one after it must not: numbers 02 and 03
        // for a count of 3, and 10 and 11 for a count of 12.
        char last[32], beyond[32];
        snprintf(last, sizeof last, " channelNumber[%02u]", shown - 1);
        snprintf(beyond, sizeof beyond, " channelNumber[%02u]", shown);
        EXPECT_NE(s.find(last), std::string::npos);
        EXPECT_EQ(s.find(beyond), std::string::npos);
    }
}

}  // namespace
