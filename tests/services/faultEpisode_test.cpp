// Recurring faults reach the error log once per episode, with their count at the end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "manualClock.h"
#include "recorders.h"
#include "services/errTrcLog.h"
#include "services/faultEpisode.h"

namespace {

// Drives fault episodes through losses, floods and their ends and compares the lines that reach
// the error log. An episode is given no log, so this helper installs its own as the process-wide
// one and takes it out before its members are destroyed. Tests with a quiet time move a manual
// clock, which must exist before the first occurrence; nothing ends by quiet until expire() is
// called.
struct logged {
    recordingSyslog sink;
    ErrTrcLog log{&sink};
    logged() { setProcessLog(&log); }
    ~logged() { setProcessLog(nullptr); }
    std::vector<std::string> lines() const {
        std::vector<std::string> texts;
        for (const auto& e : sink.entries()) texts.push_back(e.text);
        return texts;
    }
};

TEST(faultEpisode, aLossAndItsRecoveryAreOneLineEach) {
    logged out;
    faultEpisode link("exciter link");
    for (int i = 0; i < 500; ++i) link.occurred("send failed (111: Connection refused)");
    EXPECT_TRUE(link.active());
    link.cleared("restored");
    // No episode is open any more, so this second call must add no line.
    link.cleared("restored");
    link.occurred("connection closed by the exciter");
    EXPECT_EQ(out.lines(), (std::vector<std::string>{"exciter link: send failed (111: Connection refused)",
                                                     "exciter link: restored after 500 occurrences",
                                                     "exciter link: connection closed by the exciter"}));
    // The second loss counts as soon as it begins, though it has not been cleared.
    EXPECT_EQ(link.episodes(), 2u);
    EXPECT_FALSE(out.log.fatal) << "a link fault is reported, not fatal";
}

TEST(faultEpisode, refusedInputEndsItsEpisodeWhenQuiet) {
    logged out;
    manualClock clock;
    faultEpisode refused("importer frames refused", 10);
    refused.occurred("oversized frame from 127.0.0.1");
    clock.advanceUs(9000000);
    refused.occurred("bad CRC");
    refused.expire();
    EXPECT_TRUE(refused.active()) << "9 s apart belongs to the same flood";
    // The quiet time runs from the last occurrence, here "bad CRC", and not from the start of the
    // episode. That text never gets a line of its own; it only raises the count to 2.
    clock.advanceUs(10000001);
    refused.expire();
    EXPECT_FALSE(refused.active());
    clock.advanceUs(60000000);
    refused.occurred("garbage");
    EXPECT_EQ(out.lines(), (std::vector<std::string>{"importer frames refused: oversized frame from 127.0.0.1",
                                                     "importer frames refused: quiet again after 2 occurrences",
                                                     "importer frames refused: garbage"}));
}

// A receiver that waits for its input bounds the wait by the quiet time left, so that the
// episode ends on time without another occurrence; with several episodes, the first of
// them to end.
TEST(faultEpisode, tellsHowLongUntilQuiet) {
    manualClock clock;
    faultEpisode refused("RTP datagrams refused", 10);
    faultEpisode fullRing("RTP receive ring full", 10);
    // Built without a quiet time, so only cleared() can end its episode.
    faultEpisode link("exciter link");
    EXPECT_EQ(refused.usUntilQuiet(), -1) << "no episode";
    refused.occurred("partial RTP packet");
    link.occurred("data socket closed");
    EXPECT_EQ(refused.usUntilQuiet(), 10000000);
    EXPECT_EQ(link.usUntilQuiet(), -1) << "only its recovery ends a link's loss";
    EXPECT_EQ(usUntilFirstQuiet({&link, &fullRing}), -1) << "none can end by being quiet";
    EXPECT_EQ(usUntilFirstQuiet({&link, &fullRing, &refused}), 10000000);
    fullRing.occurred("channel 0");
    clock.advanceUs(4000000);
    refused.occurred("partial RTP packet");
    clock.advanceUs(3000000);
    EXPECT_EQ(refused.usUntilQuiet(), 7000000) << "from the last occurrence";
    // At 7 s the full ring, last seen at 0 s, is due at 10 s and so has 3 s left; the refused
    // datagrams, last seen at 4 s, are due at 14 s and have 7 s.
    EXPECT_EQ(usUntilFirstQuiet({&refused, &fullRing}), 3000000) << "the first to end";
    clock.advanceUs(8000000);
    // The clock stands at 15 s, one second past the due time. The answer stops at 0, as -1 would
    // mean that there is nothing to wait for.
    EXPECT_EQ(refused.usUntilQuiet(), 0) << "due";
    refused.expire();
    EXPECT_EQ(refused.usUntilQuiet(), -1);
}

// A flood's episode ends once it has been quiet for the whole spell, not sooner, and its
// end is said once.
TEST(faultEpisode, endsOnceQuietForTheWholeSpell) {
    logged out;
    manualClock clock;
    faultEpisode refused("PSD senders refused", 10);
    refused.occurred("from 10.77.0.2");
    refused.occurred("from 10.77.0.3");
    clock.advanceUs(9999999);
    refused.expire();
    EXPECT_TRUE(refused.active());
    // This brings the silence to exactly 10 s, which is already enough; one microsecond less was
    // not.
    clock.advanceUs(1);
    refused.expire();
    // The repeated call finds no open episode and must not say the end again.
    refused.expire();
    EXPECT_EQ(out.lines(), (std::vector<std::string>{"PSD senders refused: from 10.77.0.2",
                                                     "PSD senders refused: quiet again after 2 occurrences"}));
}

}  // namespace
