// The test exciter as a program: receives the exporter's exciter link and shows what
// arrives on an 80-column terminal: a header naming the columns every 20 seconds, one row
// a second (seconds, blocks in that second, data messages, CRC failures, AFL SEQ breaks,
// timing out of order, blocks without one data message, audio frames of stream 0, unclean
// decoded frames, audio faults, the card model's capture losses and play underruns; a count
// too wide for its column shortened, as 12k or 4.5M), a line of its own when something happens
// (the stream's start, the station's name, an audio fault, frames the decoded programme
// skipped, a stretch of timing messages that arrived late), and the final counters in full
// when it ends. Optionally it decodes the audio frames with the monitor decoder into a WAV
// file, so a person can listen. With -c it also reads the card model's counters over its
// control socket and checks each timing message's arrival against the card's counter.
//   testExciter_helper [-t] [-a address] [-p port] [-s seconds] [-c control-socket] [-o file.wav]
//     -t: serve a TCP link and grant it (default: receive UDP, also reassembled raw
//         fragments); address default 0.0.0.0, port default 9000; seconds 0 = until killed.
//     -o: the decoded programme, 44.1 kHz stereo, whole whenever the exciter is stopped. A
//         write the file cannot take is the exciter's own output fault, said once and
//         counted apart from the stream's faults; the file then ends with what it holds.
// SIGUSR1 says the exporter is stopping (rows go on, marked); SIGTERM ends the exciter
// with its final counters.
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "cardCounter.h"
#include "dataMessagePids.h"
#include "exciterAudio.h"
#include "exciterTable.h"
#include "pidsAlfn.h"
#include "sisTestDecoder.h"
#include "testExciter.h"
#include "timingRelease.h"

namespace {

int32_t hostWord(const uint8_t* p) {
    int32_t v = 0;
    memcpy(&v, p, sizeof v);
    return v;
}

// The ALFN of the host's clock now: L1 frames of 65536 samples at 44100 Hz since 6 January
// 1980, leap seconds not counted.
int64_t hostAlfn() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const double seconds = static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9 - 315964800.0;
    return static_cast<int64_t>(std::ceil(seconds * 44100.0 / 65536.0));
}

// What the PIDS PDUs told so far: the ALFN they spell and the station's name.
struct stationView {
    std::unique_ptr<pidsAlfnSpeller> alfn;  // made by the first data message: FM or AM
    std::string shortName;
    sisTestTexts texts;

    void take(const exciterPacket& p) {
        const uint8_t* pids = dataMessagePids(p);
        if (!pids) return;
        const sisTestPdu pdu = sisTestDecode(pids);
        if (!pdu.crcOk) return;
        if (!alfn) alfn = std::make_unique<pidsAlfnSpeller>(p.clMsg == 6);
        alfn->take(static_cast<uint32_t>(hostWord(p.payload() + 8)), pdu.alfnBits);
        for (const sisTestMsg& m : pdu.messages) {
            if (m.msgId == SIS_TEST_SHORT_NAME) shortName = sisTestShortName(m);
            texts.take(m);
        }
    }
    std::string name() const { return !texts.longName.empty() ? texts.longName : shortName; }
    // "-" until enough whole frames came, "inconsistent" when no one block offset holds.
    std::string alfnText() const {
        if (!alfn) return "-";
        const pidsAlfnSpeller::spelling s = alfn->spell();
        if (s.consistent)
            return std::to_string(s.alfn) + " offset " + std::to_string(s.offset) + " (host clock " +
                   std::to_string(static_cast<int64_t>(s.alfn) - hostAlfn()) + (s.jumped ? ", jumped once)" : ")");
        if (!s.enough) return "-";
        // Where the lag stepped: the offsets of stretches of 8 frames.
        std::string offsets;
        for (int o : alfn->stretchOffsets(8)) offsets += (offsets.empty() ? "" : " ") + std::to_string(o);
        return "inconsistent (offsets " + offsets + ")";
    }
};

// The pace of the blocks from their timing messages' arrivals (the kernel's stamps where
// there are some), the stream's first second aside: a printed row's count also moves with
// this program's own wake-ups, the pace does not.
class blockPace {
public:
    void take(const exciterPacket& p) {
        if (!p.wellFormed || p.clMsg != exciterTimingMsg) return;
        const int64_t us = p.kernelArrivalUs != 0 ? p.kernelArrivalUs : p.arrivalUs;
        if (streamStartUs_ < 0) streamStartUs_ = us;
        if (us - streamStartUs_ < settleUs) return;
        if (fromUs_ < 0) fromUs_ = us;
        lastUs_ = us;
        ++blocks_;
    }
    std::string text() const {
        if (blocks_ < 2 || lastUs_ <= fromUs_) return "-";
        const double seconds = static_cast<double>(lastUs_ - fromUs_) * 1e-6;
        char line[64];
        snprintf(line, sizeof line, "%.2f blocks a second over %.1f s", static_cast<double>(blocks_ - 1) / seconds,
                 seconds);
        return line;
    }

private:
    static constexpr int64_t settleUs = 1000000;
    int64_t streamStartUs_ = -1, fromUs_ = -1, lastUs_ = -1;
    uint64_t blocks_ = 0;
};

// The end of a text in at most `room` characters, where the reason of a fault stands.
std::string lineEnd(const std::string& text, size_t room) {
    return text.size() <= room ? text : "..." + text.substr(text.size() - (room - 3));
}

volatile sig_atomic_t stopping = 0, ending = 0;
void onStopping(int) { stopping = 1; }
void onEnding(int) { ending = 1; }

// The card model's losses, asked on a connection of their own once a second; unknown
// (shown "-") without a control socket or an answer.
bool readCardLosses(const std::string& control, cardLosses& losses) {
    if (control.empty()) return false;
    const uniqueFd connection = cardControlConnect(control);
    std::string reply;
    return connection.valid() && cardCountersReply(connection.get(), reply, 500) && cardLossesFrom(reply, losses);
}

// One row of the table under the header.
void printRow(int elapsed, unsigned long long blocks, const exciterCounts& n, const exciterAudio& audio,
              const exciterProgramme* programme, unsigned long long audioFaults, const cardLosses* card) {
    exciterTableRow row;
    row.second = static_cast<unsigned long long>(elapsed);
    row.blocks = blocks;
    row.data = n.data;
    row.crcFailures = n.crcFailures;
    row.aflSeqBreaks = n.aflSeqBreaks;
    row.timingOutOfOrder = n.timingOutOfOrder;
    row.dataPerBlockFaults = n.dataPerBlockFaults;
    row.frames = audio.streams().empty() ? 0 : audio.streams()[0].frames;
    row.audioFaults = audioFaults;
    if (programme) row.uncleanFrames = programme->uncleanFrames();
    if (card) row.card = *card;
    printf("%s\n", exciterTableLine(row).c_str());
}

// The stretches of late timing messages from the one numbered `from` on, each a line at the
// second given; the last only once a message in time has ended it, unless it is the end.
// The count of the stretches shown.
size_t printLateStretches(int elapsed, const timingReleaseCheck::summary& r, size_t from, bool atTheEnd) {
    const size_t ended = r.lateStretches.size() - (r.lastStretchGoesOn && !atTheEnd ? 1 : 0);
    for (size_t i = from; i < ended; ++i) {
        const timingReleaseCheck::lateStretch& s = r.lateStretches[i];
        printf("%5d late: timing SEQ %u-%u, %llu messages, up to %d samples\n", elapsed, unsigned{s.first},
               unsigned{s.last}, static_cast<unsigned long long>(s.messages), s.mostLate);
    }
    return std::max(from, ended);
}

// Everything counted, when the exciter ends; each line within 80 columns.
void printFinal(int elapsed, const exciterCounts& n, const blockPace& pace, const stationView& station,
                const exciterAudio& audio, const exciterProgramme* programme, unsigned long long audioFaults,
                const cardLosses* card, const timingReleaseCheck::summary* release) {
    printf("final counters after %d s:\n", elapsed);
    printf("  blocks %llu  packets %llu  data messages %llu  station \"%s\"\n",
           static_cast<unsigned long long>(n.timing), static_cast<unsigned long long>(n.packets),
           static_cast<unsigned long long>(n.data), station.name().substr(0, 40).c_str());
    printf("  CRC failures %llu  AFL SEQ breaks %llu  timing out of order %llu\n",
           static_cast<unsigned long long>(n.crcFailures), static_cast<unsigned long long>(n.aflSeqBreaks),
           static_cast<unsigned long long>(n.timingOutOfOrder));
    printf("  blocks without one data message %llu  audio faults %llu\n",
           static_cast<unsigned long long>(n.dataPerBlockFaults), audioFaults);
    printf("  pace %s\n", pace.text().c_str());
    printf("  ALFN %s\n", station.alfnText().c_str());
    for (size_t s = 0; s < audio.streams().size(); ++s)
        printf("  stream %zu frames %llu bytes %llu\n", s, static_cast<unsigned long long>(audio.streams()[s].frames),
               static_cast<unsigned long long>(audio.streams()[s].bytes));
    if (programme) {
        printf("  decoded frames %llu unclean %llu  written %llu  output faults %d\n",
               static_cast<unsigned long long>(programme->decodedFrames()),
               static_cast<unsigned long long>(programme->uncleanFrames()),
               static_cast<unsigned long long>(programme->writtenFrames()), programme->outputFault().empty() ? 0 : 1);
        printf("  not decoded: unpaired %llu skipped %llu",
               static_cast<unsigned long long>(programme->unpairedFrames()),
               static_cast<unsigned long long>(programme->skippedFrames()));
        if (const auto& lag = programme->trailingLag())
            printf("  lag %llu to %llu frames", static_cast<unsigned long long>(lag->least),
                   static_cast<unsigned long long>(lag->most));
        printf("\n");
    }
    const std::string first = n.firstTimingSeq < 0 ? std::string("-")
                                                    : std::to_string(n.firstTimingSeq) + " AFL SEQ " +
                                                          std::to_string(n.firstAflSeq);
    printf("  first timing SEQ %s  starts without timing %llu\n", first.c_str(),
           static_cast<unsigned long long>(n.startsWithoutTiming));
    if (release) {
        const timingReleaseCheck::summary& r = *release;
        printf("  released early %llu of %llu (lateness %d to %d samples, %llu unread)\n",
               static_cast<unsigned long long>(r.early), static_cast<unsigned long long>(r.checked), r.minLateness,
               r.maxLateness, static_cast<unsigned long long>(r.unread));
        printf("  released late %llu in %zu stretches\n", static_cast<unsigned long long>(r.late),
               r.lateStretches.size());
    }
    if (card)
        printf("  card capture losses %llu/%llu  play underruns %llu/%llu (analog/digital)\n",
               card->captureLosses[0], card->captureLosses[1], card->playUnderruns[0], card->playUnderruns[1]);
    fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    struct sigaction action {};
    action.sa_handler = onStopping;
    sigaction(SIGUSR1, &action, nullptr);
    action.sa_handler = onEnding;
    sigaction(SIGTERM, &action, nullptr);
    bool tcp = false;
    std::string address = "0.0.0.0";
    uint16_t port = 9000;
    int seconds = 0;
    std::string control;
    std::string decodedWav;
    for (int option; (option = getopt(argc, argv, "ta:p:s:c:o:")) != -1;) {
        switch (option) {
        case 't': tcp = true; break;
        case 'a': address = optarg; break;
        case 'p': port = static_cast<uint16_t>(atoi(optarg)); break;
        case 's': seconds = atoi(optarg); break;
        case 'c': control = optarg; break;
        case 'o': decodedWav = optarg; break;
        default:
            fprintf(stderr, "usage: %s [-t] [-a address] [-p port] [-s seconds] [-c control-socket] [-o file.wav]\n",
                    argv[0]);
            return 2;
        }
    }
    auto exciter = tcp ? testExciter::tcp(exciterAnswer::grant, "", address.c_str(), port)
                       : testExciter::udp(address.c_str(), port);
    if (!exciter) {
        fprintf(stderr, "cannot listen on %s:%u\n", address.c_str(), port);
        return 1;
    }
    timingReleaseCheck release(control);
    // Declared after what its hook reads: it ends, waiting for a check under way, before that goes.
    arrivalWatch releaseWatch;
    if (!control.empty())
        releaseWatch = exciter->watchArrivals([&release](const exciterPacket& p) { release.arrived(p); });
    // Said once the exciter listens and checks each release: a starter may wait for this line.
    printf("test exciter on %s %s:%u\n", tcp ? "TCP" : "UDP", address.c_str(), exciter->port());
    fflush(stdout);
    blockPace pace;
    stationView station;
    exciterAudio audio;
    std::optional<exciterProgramme> programme;
    if (!decodedWav.empty()) {
        std::string error;
        programme = exciterProgramme::create(decodedWav, &error);
        if (!programme) {
            fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        audio.decodeInto(&*programme);
    }
    unsigned long long audioFaults = 0;
    uint64_t lastTiming = 0, shownSkipped = 0;
    cardLosses card;
    bool cardRead = false, stoppingShown = false, outputFaultShown = false;
    std::string shownStation;
    int32_t shownFirstTiming = -1;
    size_t lateShown = 0;
    // A row a second by the clock: an exciter kept from running for seconds on a busy machine
    // shows them in one row, numbered by the clock, rather than falling behind it.
    int elapsed = 0, rows = 0;
    const auto start = std::chrono::steady_clock::now();
    for (; !ending && (seconds == 0 || elapsed < seconds); ++rows) {
        std::this_thread::sleep_until(start + std::chrono::seconds(elapsed + 1));
        if (ending) break;
        elapsed = static_cast<int>(
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count());
        for (const exciterPacket& p : exciter->takePackets()) {
            pace.take(p);
            station.take(p);
            const std::string fault = audio.take(p);
            if (!fault.empty()) {
                ++audioFaults;
                printf("%5d audio fault: %.66s\n", elapsed, fault.c_str());
            }
        }
        if (programme && programme->skippedFrames() > shownSkipped) {
            printf("%5d decoded programme skipped %llu frames\n", elapsed,
                   static_cast<unsigned long long>(programme->skippedFrames() - shownSkipped));
            shownSkipped = programme->skippedFrames();
        }
        if (programme && !programme->outputFault().empty() && !outputFaultShown) {
            outputFaultShown = true;
            printf("%5d output fault: %s\n", elapsed, lineEnd(programme->outputFault(), 61).c_str());
        }
        const exciterCounts n = exciter->counts();
        if (n.firstTimingSeq >= 0 && n.firstTimingSeq != shownFirstTiming) {
            shownFirstTiming = n.firstTimingSeq;
            printf("%5d stream began with timing SEQ %d, AFL SEQ %u\n", elapsed, n.firstTimingSeq, n.firstAflSeq);
        }
        if (station.name() != shownStation) {
            shownStation = station.name();
            printf("%5d station \"%.60s\"\n", elapsed, shownStation.c_str());
        }
        if (stopping && !stoppingShown) {
            stoppingShown = true;
            printf("%5d stopping: the exporter was told to stop\n", elapsed);
        }
        if (!control.empty()) lateShown = printLateStretches(elapsed, release.counts(), lateShown, false);
        cardRead = readCardLosses(control, card) || cardRead;
        if (rows % 20 == 0) printf("%s\n", exciterTableHeader().c_str());
        printRow(elapsed, n.timing - lastTiming, n, audio, programme ? &*programme : nullptr, audioFaults,
                 cardRead ? &card : nullptr);
        fflush(stdout);
        lastTiming = n.timing;
    }
    // One reading of the checks for the last stretches and the final counters, so that both
    // count the same messages while more may still arrive.
    const timingReleaseCheck::summary released = release.counts();
    if (!control.empty()) printLateStretches(elapsed, released, lateShown, true);
    printFinal(elapsed, exciter->counts(), pace, station, audio, programme ? &*programme : nullptr, audioFaults,
               cardRead ? &card : nullptr, control.empty() ? nullptr : &released);
    return 0;
}
