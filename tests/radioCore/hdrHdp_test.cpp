// The packet layer: golden CL and AFL bytes, unpack failures, sequence checking, lengths
// that reach past the bytes handed in, frame search.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "radioCore/hdrHdp.h"

namespace {

using bytes = std::vector<uint8_t>;

// A handle of the kind for one test.
struct handle {
    // gtest's fatal assertions return from the function and so can't be used in a constructor. A
    // failed open is reported here, but the test goes on.
    explicit handle(uint32_t kind) { EXPECT_EQ(hdr_hdp_open(kind, &h.handle), HDP_OK); }
    hdpHandle_t* operator->() { return h.handle; }
    operator hdpHandle_t*() { return h.handle; }
    hdpScopedHandle h;
};

void setControl(hdpHandle_t* h, uint32_t control, uint8_t value) {
    // A failure here leaves only this helper, the calling test continues.
    ASSERT_EQ(hdr_hdp_control(h, control, &value), HDP_OK);
}

// The text inside "hdr_hdp:<line> [...]".
std::string errorBody(hdpHandle_t* h) {
    // The text contains a source line number that moves with every edit of the packet layer, so
    // tests compare only the part within the brackets.
    const std::string text = hdr_hdp_errorText(h);
    EXPECT_EQ(text.rfind("hdr_hdp:", 0), 0u) << text;
    const size_t open = text.find(" [");
    // "hdr_hdp:" has 8 characters, and four digits bring the blank to position 12.
    EXPECT_EQ(open, 12u) << "four-digit line: " << text;
    EXPECT_EQ(text.back(), ']');
    // Drops the two characters " [" in front and the closing bracket: of the size, the position
    // plus 3 is not body.
    return text.substr(open + 2, text.size() - open - 3);
}

TEST(hdrHdpCl, packGolden) {
    handle h(HDP_KIND_CL);
    // With checking off the record's own number 5 is written. With it on, the handle's counter
    // would replace it, as the next test shows.
    setControl(h, HDP_CTRL_CL_SEQ_CHECK, 0);
    clHdr_t r{0x0000000C, 5, 0, 16, nullptr};
    // Room for the header only: without a body pointer no body bytes are written, although the
    // returned length counts the 16 bytes the record announces.
    uint8_t out[12];
    uint32_t outLen = 0;
    ASSERT_EQ(hdr_hdp_pack(h, &r, out, &outLen), HDP_OK);
    EXPECT_EQ(bytes(out, out + 12), (bytes{0x10, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x10}));
    EXPECT_EQ(outLen, 28u) << "12 + body length also without a body";
    EXPECT_EQ(hdr_hdp_headerSize(h), 12u);
    EXPECT_EQ(h->clSeq, 0) << "the counter does not move with checking off";
}

TEST(hdrHdpCl, packWithBodyAndCounterRoundTrips) {
    // Two handles, because each has one CL counter of its own. If packing and unpacking shared
    // one, it would move twice per packet.
    handle packer(HDP_KIND_CL);
    handle reader(HDP_KIND_CL);
    const uint8_t body[3] = {1, 2, 3};
    for (uint32_t n = 0; n < 3; ++n) {
        // The 99 must not survive: it is overwritten with the counter's 0, 1 and 2.
        clHdr_t r{0x03020004, 99, 1, 3, body};
        uint8_t out[15];
        uint32_t outLen = 0;
        ASSERT_EQ(hdr_hdp_pack(packer, &r, out, &outLen), HDP_OK);
        EXPECT_EQ(r.seqNum, n) << "checking on: the counter's value is written and handed back";
        clHdr_t back{};
        ASSERT_EQ(hdr_hdp_unpack(reader, out, outLen, &back), HDP_OK);
        EXPECT_EQ(back.msgId, 0x03020004u);
        EXPECT_EQ(back.seqNum, n);
        EXPECT_EQ(back.rsr, 1);
        ASSERT_EQ(back.bodyLen, 3u);
        // The body is not copied. The pointer leads into the input, which must stay alive as long
        // as the record is used.
        EXPECT_EQ(back.bodyPtr, out + 12);
        EXPECT_EQ(memcmp(back.bodyPtr, body, 3), 0);
    }
}

TEST(hdrHdpCl, unpackFailures) {
    const bytes good = {0x10, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00};
    // In the "huge length" row 12 + 0xFFFFFFFF is 4294967307, which doesn't fit in 32 bits. A
    // 32-bit sum would wrap to 11, and the 12-byte packet would pass the length check. For the
    // flag byte 0x83 the text shows 0x82, since bit 0 is rsr and not reserved.
    struct {
        const char* name;
        bytes packet;
        uint32_t result;
        std::string text;
    } cases[] = {
        {"11 bytes", bytes(good.begin(), good.end() - 1), HDP_ERR_ARGUMENT,
         " packet size(11) less than min length (12)"},
        {"version", {0x11, 0, 0, 0, 1, 1, 0, 1, 0, 0, 0, 0}, HDP_ERR_VERSION,
         "cl version mismatch got 0x11 != expected 0x:10"},
        {"reserved bits", {0x10, 0x02, 0, 0, 1, 1, 0, 1, 0, 0, 0, 0}, HDP_ERR_RESERVED,
         "invalid reserved val got 0x02 != expected :0x00"},
        {"reserved bits beside rsr", {0x10, 0x83, 0, 0, 1, 1, 0, 1, 0, 0, 0, 0}, HDP_ERR_RESERVED,
         "invalid reserved val got 0x82 != expected :0x00"},
        // A body length past the bytes handed in is refused, never read.
        {"length past the bytes", {0x10, 0, 0, 0, 1, 1, 0, 1, 0, 0, 0, 1}, HDP_ERR_ARGUMENT,
         " packet size(12) less than min length (13)"},
        {"huge length", {0x10, 0, 0, 0, 1, 1, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF}, HDP_ERR_ARGUMENT,
         " packet size(12) less than min length (4294967307)"},
    };
    for (const auto& c : cases) {
        handle h(HDP_KIND_CL);
        clHdr_t r{};
        // A value that must disappear: a failed unpack clears the record instead of leaving the
        // caller's old contents.
        r.msgId = 77;
        EXPECT_EQ(hdr_hdp_unpack(h, c.packet.data(), static_cast<uint32_t>(c.packet.size()), &r), c.result)
            << c.name;
        EXPECT_EQ(errorBody(h), c.text) << c.name;
        EXPECT_EQ(r.msgId, 0u) << "the record is cleared: " << c.name;
        EXPECT_EQ(r.bodyPtr, nullptr) << c.name;
    }
    handle h(HDP_KIND_CL);
    clHdr_t r{};
    EXPECT_EQ(hdr_hdp_unpack(h, nullptr, 12, &r), HDP_ERR_ARGUMENT);
    EXPECT_EQ(errorBody(h), "dataIn is NULL memory");
}

TEST(hdrHdpCl, rsrBitZeroIsAccepted) {
    handle h(HDP_KIND_CL);
    const bytes packet = {0x10, 0x01, 0, 0, 1, 1, 0, 1, 0, 0, 0, 2, 0xAA, 0xBB, 0xCC};
    clHdr_t r{};
    ASSERT_EQ(hdr_hdp_unpack(h, packet.data(), 15, &r), HDP_OK);
    EXPECT_EQ(r.rsr, 1);
    EXPECT_EQ(r.bodyLen, 2u) << "bytes beyond the body are allowed";
}

TEST(hdrHdpCl, sequenceCheck) {
    handle h(HDP_KIND_CL);
    // After a mismatch the counter continues from the number received, not from the one expected.
    // Number 3 fails because 2 was due, yet 4 is then accepted. One lost packet thus costs one
    // error.
    struct {
        uint16_t seq;
        uint32_t result;
    } steps[] = {{0, HDP_OK}, {1, HDP_OK}, {3, HDP_ERR_SEQUENCE}, {4, HDP_OK}};
    for (const auto& s : steps) {
        const bytes packet = {0x10, 0, static_cast<uint8_t>(s.seq >> 8), static_cast<uint8_t>(s.seq), 0, 0, 0, 1, 0, 0, 0, 0};
        clHdr_t r{};
        EXPECT_EQ(hdr_hdp_unpack(h, packet.data(), 12, &r), s.result) << s.seq;
        EXPECT_EQ(r.seqNum, s.seq) << "the record is filled also on a mismatch";
    }
    const bytes again = {0x10, 0, 0, 9, 0, 0, 0, 1, 0, 0, 0, 0};
    clHdr_t r{};
    // The last accepted number was 4, so 5 is expected here. The failed 9 moves the counter to 10,
    // and so the second 9 below would fail again if checking were still on.
    ASSERT_EQ(hdr_hdp_unpack(h, again.data(), 12, &r), HDP_ERR_SEQUENCE);
    EXPECT_EQ(errorBody(h), "sequence number mismatch got 0x00000009 != expected :0x00000005");
    setControl(h, HDP_CTRL_CL_SEQ_CHECK, 0);
    EXPECT_EQ(hdr_hdp_unpack(h, again.data(), 12, &r), HDP_OK) << "checking off: never compared";
}

TEST(hdrHdp, controls) {
    struct {
        uint32_t kind;
        uint32_t control;
        bool accepted;
    } cases[] = {
        {0, 0, true}, {0, 1, false}, {0, 2, false}, {1, 0, false}, {1, 1, true},
        {1, 2, true}, {2, 0, true},  {2, 1, true},  {2, 2, true},
    };
    for (const auto& c : cases) {
        handle h(c.kind);
        const uint8_t value = 0;
        const uint32_t result = hdr_hdp_control(h, c.control, &value);
        EXPECT_EQ(result, c.accepted ? HDP_OK : HDP_ERR_ARGUMENT) << c.kind << "/" << c.control;
        if (!c.accepted) {
            EXPECT_EQ(errorBody(h), "invlaid control(" + std::to_string(c.control) + ") for " +
                                        std::to_string(c.kind) + " type hdpHandle");
        }
    }
    handle h(HDP_KIND_CL);
    EXPECT_EQ(hdr_hdp_control(h, 0, nullptr), HDP_ERR_ARGUMENT);
    EXPECT_EQ(errorBody(h), "argument can't be null");
    // Removes the text of the failure before, so that an empty text afterwards shows that the
    // unknown control wrote none.
    h->errorText[0] = '\0';
    const uint8_t value = 1;
    EXPECT_EQ(hdr_hdp_control(h, 3, &value), HDP_ERR_ARGUMENT);
    EXPECT_STREQ(hdr_hdp_errorText(h), "") << "an unknown control has no text";
    EXPECT_EQ(hdr_hdp_control(nullptr, 0, &value), HDP_ERR_ARGUMENT);
}

TEST(hdrHdp, openCloseAndQueries) {
    // An invalid address that is never followed. It only has to differ from null, so that the
    // reset by the failed open can be seen.
    hdpHandle_t* h = reinterpret_cast<hdpHandle_t*>(0x1);
    EXPECT_EQ(hdr_hdp_open(3, &h), HDP_ERR_ARGUMENT);
    EXPECT_EQ(h, nullptr) << "a failed open leaves the holder null";
    EXPECT_EQ(hdr_hdp_open(0, nullptr), HDP_ERR_ARGUMENT);
    EXPECT_EQ(hdr_hdp_headerSize(nullptr), 0u);
    EXPECT_EQ(hdr_hdp_errorText(nullptr), nullptr);
    for (uint32_t kind : {0u, 1u, 2u}) {
        ASSERT_EQ(hdr_hdp_open(kind, &h), HDP_OK);
        // Indexed by kind. The combined kind has the sum of the other two, 12 + 32 = 44.
        const uint32_t sizes[] = {12, 32, 44};
        EXPECT_EQ(hdr_hdp_headerSize(h), sizes[kind]);
        EXPECT_EQ(hdr_hdp_close(&h), HDP_OK);
        EXPECT_EQ(h, nullptr);
    }
    ASSERT_EQ(hdr_hdp_openCl(&h), HDP_OK);
    // This way of opening starts with CL checking off, whereas a handle from hdr_hdp_open starts
    // with it on.
    EXPECT_EQ(h->clSeqCheck, 0);
    hdr_hdp_close(&h);
    char version[8];
    char date[32];
    EXPECT_EQ(hdr_hdp_version(version, sizeof version, date, sizeof date), HDP_OK);
    EXPECT_STREQ(version, "1.5");
    EXPECT_STREQ(date, "Jul 21 2008-16:10:14");
}

TEST(hdrHdp, recordOfAnotherKindIsRefused) {
    handle afl(HDP_KIND_AFL);
    clHdr_t cl{1, 0, 0, 0, nullptr};
    uint8_t out[64];
    uint32_t outLen = 0;
    EXPECT_EQ(hdr_hdp_pack(afl, &cl, out, &outLen), HDP_ERR_ARGUMENT);
    // The buffer was never filled, so the refusal has to come from the mismatch of handle and
    // record, not from the bytes.
    EXPECT_EQ(hdr_hdp_unpack(afl, out, 12, &cl), HDP_ERR_ARGUMENT);
    EXPECT_EQ(hdr_hdp_pack(static_cast<hdpHandle_t*>(nullptr), &cl, out, &outLen), HDP_ERR_ARGUMENT);
}

// LEN in bytes 2 to 5 counts what follows the first 12 bytes, without... the frame's total is 12 +
// LEN, here 12 + 6 = 18. Bytes 12 and 13 are source and destination, then comes the payload "hi"
// and a two-byte CRC.
const bytes aflGolden = {0x41, 0x46, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x90,
                         0x69, 0x10, 0x00, 0x01, 0x04, 0x68, 0x69, 0x2B, 0x70};

TEST(hdrHdpAfl, packGoldenWithCrc) {
    handle h(HDP_KIND_AFL);
    const uint8_t payload[2] = {'h', 'i'};
    aflHdr_t r{1, 4, 0, 2, payload};
    uint8_t out[32];
    uint32_t outLen = 0;
    ASSERT_EQ(hdr_hdp_pack(h, &r, out, &outLen), HDP_OK);
    ASSERT_EQ(outLen, 18u);
    EXPECT_EQ(bytes(out, out + 18), aflGolden);

    setControl(h, HDP_CTRL_CRC, 0);
    ASSERT_EQ(hdr_hdp_pack(h, &r, out, &outLen), HDP_OK);
    // Byte 8 is AR: 0x90 with a CRC, 0x10 without. The frame keeps its two CRC bytes in either
    // case.
    EXPECT_EQ(out[8], 0x10);
    EXPECT_EQ(out[7], 1) << "the counter moved";
    EXPECT_EQ(out[16], 0);
    EXPECT_EQ(out[17], 0) << "no CRC: two zero bytes";
}

TEST(hdrHdpAfl, unpackGoldenAndSkippedWords) {
    handle h(HDP_KIND_AFL);
    aflHdr_t r{};
    ASSERT_EQ(hdr_hdp_unpack(h, aflGolden.data(), 18, &r), HDP_OK);
    EXPECT_EQ(r.src, 1);
    EXPECT_EQ(r.dst, 4);
    EXPECT_EQ(r.payloadLen, 2u);
    EXPECT_EQ(bytes(r.payloadPtr, r.payloadPtr + 2), (bytes{'h', 'i'}));

    // Two words after MTP/MLN (n = 2): LEN grows by 8, the words are skipped.
    bytes skipped = {0x41, 0x46, 0, 0, 0, 13, 0, 5, 0x10, 0x69, 0x10, 0x40,
                     9, 9, 9, 9, 9, 9, 9, 9, 7, 8, 'x', 0, 0};
    handle plain(HDP_KIND_AFL);
    setControl(plain, HDP_CTRL_AFL_SEQ_CHECK, 0);
    ASSERT_EQ(hdr_hdp_unpack(plain, skipped.data(), static_cast<uint32_t>(skipped.size()), &r), HDP_OK);
    EXPECT_EQ(r.src, 7);
    EXPECT_EQ(r.dst, 8);
    EXPECT_EQ(r.seqNum, 5);
    ASSERT_EQ(r.payloadLen, 1u);
    EXPECT_EQ(r.payloadPtr[0], 'x');
    // The handle was opened with the CRC on, and the frame alone changed that. Later calls on this
    // handle work with the new setting.
    EXPECT_EQ(plain->crcFlag, 0) << "AR 0x10 switches the CRC off";
    EXPECT_EQ(plain->aflSeq, 5) << "checking off: the counter takes SEQ";
}

TEST(hdrHdpAfl, unpackFailures) {
    // Changes one byte of a copy and leaves the CRC bytes as they were. That a row reports its own
    // error and not a CRC failure shows that the header is checked first.
    auto with = [](size_t at, uint8_t value) {
        bytes b = aflGolden;
        b[at] = value;
        return b;
    };
    // LEN 5 stands for a frame of 17 bytes and LEN 200 for 212, while 18 were handed in. 0xE0 asks
    // for 7 skipped words, 28 bytes, so with 14 bytes before the payload and 2 for the CRC at
    // least 44 are needed.
    struct {
        const char* name;
        bytes frame;
        uint32_t result;
        std::string text;
    } cases[] = {
        {"13 bytes", bytes(aflGolden.begin(), aflGolden.begin() + 13), HDP_ERR_FRAME,
         " packet size(13) less than min length (14)"},
        {"sync", with(1, 'G'), HDP_ERR_FRAME, "invalid afl sync byte received{AG} != expected{AF}"},
        {"AR", with(8, 0x11), HDP_ERR_VERSION, "unsupported afl version received(11) != expected(90)"},
        {"protocol", with(9, 'j'), HDP_ERR_FRAME, "unsupported protocol received ('j') != expected('i')"},
        {"TAL version", with(10, 0x20), HDP_ERR_VERSION,
         "unsupported tal version received(20) != expected(10)"},
        {"payload byte", with(15, 'j'), HDP_ERR_CRC, "crc fails: expected:00001B13 != recieved:00002B70"},
        {"LEN too small", with(5, 5), HDP_ERR_LENGTH, "invalid length value actual(17) != received(18)"},
        // LEN reaching past the bytes handed in: refused before anything behind it is read.
        {"LEN past the end", with(5, 200), HDP_ERR_LENGTH, "invalid length value actual(212) != received(18)"},
        {"skipped words past the end", with(11, 0xE0), HDP_ERR_FRAME,
         " packet size(18) less than min length (44)"},
    };
    for (const auto& c : cases) {
        handle h(HDP_KIND_AFL);
        aflHdr_t r{};
        EXPECT_EQ(hdr_hdp_unpack(h, c.frame.data(), static_cast<uint32_t>(c.frame.size()), &r), c.result)
            << c.name;
        EXPECT_EQ(errorBody(h), c.text) << c.name;
    }
    handle h(HDP_KIND_AFL);
    aflHdr_t r{};
    ASSERT_EQ(hdr_hdp_unpack(h, with(15, 'j').data(), 18, &r), HDP_ERR_CRC);
    EXPECT_EQ(r.src, 1) << "a CRC failure still reports the frame's fields";
    EXPECT_EQ(r.payloadLen, 2u);
}

TEST(hdrHdpAfl, sequenceCheck) {
    handle h(HDP_KIND_AFL);
    setControl(h, HDP_CTRL_CRC, 0);
    bytes frame = aflGolden;
    // Without a CRC the sequence number in byte 7 can be changed below without computing a new
    // one.
    frame[8] = 0x10;
    aflHdr_t r{};
    ASSERT_EQ(hdr_hdp_unpack(h, frame.data(), 18, &r), HDP_OK);
    // The same frame again: number 0 was taken, so 1 is due. As the counter is set to the received
    // number plus one, it stays at 1, and the changed frame then passes.
    ASSERT_EQ(hdr_hdp_unpack(h, frame.data(), 18, &r), HDP_ERR_SEQUENCE);
    EXPECT_EQ(errorBody(h), " afl sequence no. mismatch received(00000000) != expected(00000001)");
    EXPECT_EQ(r.payloadLen, 2u) << "filled also on a mismatch";
    frame[7] = 1;
    EXPECT_EQ(hdr_hdp_unpack(h, frame.data(), 18, &r), HDP_OK) << "the counter went to SEQ + 1";
}

// The CL packet starts at offset 14 and takes 12 + 2 bytes. With the 4 fixed bytes that makes LEN
// 18, and 30 bytes for the frame.
const bytes clInAflGolden = {0x41, 0x46, 0x00, 0x00, 0x00, 0x12, 0x00, 0x07, 0x90, 0x69, 0x10, 0x00,
                             0x00, 0x02, 0x10, 0x00, 0x00, 0x03, 0x02, 0x01, 0x00, 0x01, 0x00, 0x00,
                             0x00, 0x02, 0x61, 0x62, 0x3E, 0x77};

TEST(hdrHdpClInAfl, packAndUnpackGolden) {
    handle h(HDP_KIND_CL_AFL);
    // Both checks are off so that the record's numbers 3 and 7 go into the bytes. Counters of a
    // new handle would write 0 for both.
    setControl(h, HDP_CTRL_CL_SEQ_CHECK, 0);
    setControl(h, HDP_CTRL_AFL_SEQ_CHECK, 0);
    const uint8_t body[2] = {'a', 'b'};
    clAflHdr_t r{{0x02010001, 3, 0, 2, body}, 0, 2, 7};
    uint8_t out[64];
    uint32_t outLen = 0;
    ASSERT_EQ(hdr_hdp_pack(h, &r, out, &outLen), HDP_OK);
    EXPECT_EQ(bytes(out, out + outLen), clInAflGolden);

    handle reader(HDP_KIND_CL_AFL);
    setControl(reader, HDP_CTRL_CL_SEQ_CHECK, 0);
    setControl(reader, HDP_CTRL_AFL_SEQ_CHECK, 0);
    clAflHdr_t back{};
    ASSERT_EQ(hdr_hdp_unpack(reader, clInAflGolden.data(), static_cast<uint32_t>(clInAflGolden.size()), &back),
              HDP_OK);
    EXPECT_EQ(back.cl.msgId, 0x02010001u);
    EXPECT_EQ(back.cl.seqNum, 3u);
    EXPECT_EQ(back.cl.bodyLen, 2u);
    EXPECT_EQ(back.dst, 2);
    EXPECT_EQ(back.aflSeqNum, 7);
}

TEST(hdrHdpClInAfl, innerFailureCarriesItsCodeAndText) {
    bytes frame = clInAflGolden;
    frame[14] = 0x11;  // CL version
    frame[8] = 0x10;   // no CRC, so that the frame itself passes
    handle h(HDP_KIND_CL_AFL);
    setControl(h, HDP_CTRL_AFL_SEQ_CHECK, 0);
    clAflHdr_t r{};
    EXPECT_EQ(hdr_hdp_unpack(h, frame.data(), static_cast<uint32_t>(frame.size()), &r), HDP_ERR_VERSION);
    EXPECT_EQ(errorBody(h), "cl version mismatch got 0x11 != expected 0x:10");
    // The outer frame was read before the inner packet failed, so its fields are filled in despite
    // the error.
    EXPECT_EQ(r.dst, 2);

    frame = clInAflGolden;
    frame[8] = 0x10;
    // Byte 25 is the lowest byte of the CL length, at 14 + 11. A body of 32 would need 44 bytes,
    // but the payload has only 14.
    frame[25] = 0x20;  // CL LEN reaching past the frame's payload
    handle past(HDP_KIND_CL_AFL);
    setControl(past, HDP_CTRL_AFL_SEQ_CHECK, 0);
    EXPECT_EQ(hdr_hdp_unpack(past, frame.data(), static_cast<uint32_t>(frame.size()), &r), HDP_ERR_ARGUMENT);
}

TEST(hdrHdp, resync) {
    handle cl(HDP_KIND_CL);
    uint8_t small[4] = {};
    uint32_t length = 4;
    uint32_t frameLength = 9;
    EXPECT_EQ(hdr_hdp_resync(cl, small, &length, &frameLength), HDP_ERR_ARGUMENT) << "CL handles have no frames";

    handle h(HDP_KIND_AFL);
    // "AF" at position 1 is a false start, since the bytes after it don't form a frame header. The
    // search has to go on to the real frame at position 4.
    bytes buffer = {'x', 'A', 'F', 'A'};
    buffer.insert(buffer.end(), aflGolden.begin(), aflGolden.end());
    length = static_cast<uint32_t>(buffer.size());
    ASSERT_EQ(hdr_hdp_resync(h, buffer.data(), &length, &frameLength), HDP_OK);
    // The length goes in as 22 and comes back as the bytes left once the frame has been moved to
    // the front of the buffer.
    EXPECT_EQ(length, 18u);
    EXPECT_EQ(frameLength, 18u);
    EXPECT_EQ(bytes(buffer.begin(), buffer.begin() + 18), aflGolden);

    bytes garbage(25);
    for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<uint8_t>(i);
    length = 25;
    // Finding nothing still changes the buffer: the first 16 of the 25 bytes are dropped and the
    // last 9 move to the front, so that the caller can append more data and search again.
    EXPECT_EQ(hdr_hdp_resync(h, garbage.data(), &length, &frameLength), HDP_ERR_ARGUMENT);
    EXPECT_EQ(frameLength, 0u);
    ASSERT_EQ(length, 9u) << "the bytes that could still begin a frame stay";
    EXPECT_EQ(garbage[0], 16);
    EXPECT_EQ(garbage[8], 24);

    // The beginning of a frame, cut off after AR. It is too short to be judged, so nothing may be
    // dropped although the result is the same as for garbage.
    bytes shortOne = {'A', 'F', 0, 0, 0, 6, 0, 0, 0x90};
    length = 9;
    EXPECT_EQ(hdr_hdp_resync(h, shortOne.data(), &length, &frameLength), HDP_ERR_ARGUMENT);
    EXPECT_EQ(length, 9u);
}

}  // namespace
