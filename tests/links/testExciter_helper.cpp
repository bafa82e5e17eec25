// The test exciter as a program: receives the exporter's exciter link and prints once a
// second the blocks per second, the data messages, the CRC failures and sequence faults so
// far, the ALFN and station name carried by the PIDS PDUs of the data messages, and the
// audio frames and bytes per stream joined from the audio transport PDUs; optionally it
// decodes those frames with the monitor decoder into a WAV file, so a person can listen.
// With -c it also shows how the stream began (the first timing message's CL SEQ, streams
// that began otherwise) and checks each timing message's arrival against the card model's
// counter, read over the model's control socket.
//   testExciter_helper [-t] [-a address] [-p port] [-s seconds] [-c control-socket] [-o file.wav]
//     -t: serve a TCP link and grant it (default: receive UDP, also reassembled raw
//         fragments); address default 0.0.0.0, port default 9000; seconds 0 = until killed.
//     -o: the decoded programme, 44.1 kHz stereo, whole whenever the exciter is stopped.
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "exciterAudio.h"
#include "pidsAlfn.h"
#include "sisTestDecoder.h"
#include "testExciter.h"
#include "timingRelease.h"

namespace {

constexpr size_t e2xHeaderBytes = 64;  // the data message's header of host-order words
constexpr int pidsChannel = 4;
constexpr size_t pidsBytes = 10;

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
        if ((p.clMsg != 4 && p.clMsg != 6) || p.clLen < e2xHeaderBytes) return;
        const uint8_t* body = p.payload();
        const int32_t analog = hostWord(body + 16);
        size_t offset = e2xHeaderBytes + static_cast<size_t>(std::max(analog, 0));
        for (int c = 0; c < pidsChannel; ++c) offset += static_cast<size_t>(std::max(hostWord(body + 20 + 4 * c), 0));
        if (hostWord(body + 20 + 4 * pidsChannel) != static_cast<int32_t>(pidsBytes) || offset + pidsBytes > p.clLen) return;
        const sisTestPdu pdu = sisTestDecode(body + offset);
        if (!pdu.crcOk) return;
        if (!alfn) alfn = std::make_unique<pidsAlfnSpeller>(p.clMsg == 6);
        alfn->take(static_cast<uint32_t>(hostWord(body + 8)), pdu.alfnBits);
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

// How the stream began and the release of its timing messages against the card's counter.
std::string releaseText(const exciterCounts& n, timingReleaseCheck& release) {
    const timingReleaseCheck::summary r = release.counts();
    const std::string first = n.firstTimingSeq < 0 ? std::string("-")
                                                    : std::to_string(n.firstTimingSeq) + " AFL SEQ " +
                                                          std::to_string(n.firstAflSeq);
    return "  first timing SEQ " + first + "  starts without timing " + std::to_string(n.startsWithoutTiming) + "  released early " +
           std::to_string(r.early) + " of " + std::to_string(r.checked) + " (lateness " +
           std::to_string(r.minLateness) + " to " + std::to_string(r.maxLateness) + " samples, " +
           std::to_string(r.unread) + " unread)";
}

}  // namespace

int main(int argc, char** argv) {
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
    printf("test exciter on %s %s:%u\n", tcp ? "TCP" : "UDP", address.c_str(), exciter->port());
    timingReleaseCheck release(control);
    if (!control.empty()) exciter->onArrival([&release](const exciterPacket& p) { release.arrived(p); });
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
    uint64_t audioFaults = 0;
    std::string lastAudioFault;
    uint64_t lastTiming = 0;
    auto next = std::chrono::steady_clock::now();
    for (int elapsed = 0; seconds == 0 || elapsed < seconds; ++elapsed) {
        next += std::chrono::seconds(1);
        std::this_thread::sleep_until(next);
        for (const exciterPacket& p : exciter->takePackets()) {
            station.take(p);
            const std::string fault = audio.take(p);
            if (!fault.empty()) {
                ++audioFaults;
                lastAudioFault = fault;
            }
        }
        std::string streams;
        for (size_t s = 0; s < audio.streams().size(); ++s)
            streams += "  stream " + std::to_string(s) + " frames " + std::to_string(audio.streams()[s].frames) +
                       " bytes " + std::to_string(audio.streams()[s].bytes);
        if (programme)
            streams += "  decoded frames " + std::to_string(programme->decodedFrames()) + " unclean " +
                       std::to_string(programme->uncleanFrames());
        const exciterCounts n = exciter->counts();
        printf("blocks/s %3llu  packets %llu  data messages %llu  CRC failures %llu  AFL SEQ breaks %llu  "
               "timing out of order %llu  blocks without one data message %llu  ALFN %s  station \"%s\"%s%s"
               "  audio faults %llu%s%s\n",
               static_cast<unsigned long long>(n.timing - lastTiming), static_cast<unsigned long long>(n.packets),
               static_cast<unsigned long long>(n.data),
               static_cast<unsigned long long>(n.crcFailures), static_cast<unsigned long long>(n.aflSeqBreaks),
               static_cast<unsigned long long>(n.timingOutOfOrder),
               static_cast<unsigned long long>(n.dataPerBlockFaults),
               station.alfnText().c_str(), station.name().c_str(), streams.c_str(),
               control.empty() ? "" : releaseText(n, release).c_str(),
               static_cast<unsigned long long>(audioFaults), lastAudioFault.empty() ? "" : " last: ",
               lastAudioFault.c_str());
        fflush(stdout);
        lastTiming = n.timing;
    }
    return 0;
}
