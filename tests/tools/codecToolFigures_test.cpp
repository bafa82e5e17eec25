// The codec tool's figures hold to its own output: the core-band SNR it prints for a tone,
// at the delay it prints, agrees with a sine fit of the decoded file it writes, which knows
// nothing of delays or bands, in the service modes' layouts.
#include "forkedPeer.h"
#include "qualityMeasures.h"
#include "tempDir.h"
#include "wavFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr double RATE = 44100.0;

// Runs the tool with these arguments, its standard output into `out`; the wait status.
int runTool(const std::vector<std::string>& arguments, const std::string& out) {
    std::vector<char*> argv;
    std::string program = QM_CODEC_TOOL;
    argv.push_back(program.data());
    std::vector<std::string> words = arguments;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) _exit(126);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid < 0 ? -1 : awaitChildEnd(pid);
}

// The number after the first `key` on the first line that starts with `start`; NAN when
// there is none.
double figureAfter(const std::string& path, const std::string& start, const std::string& key) {
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        const size_t at = line.find(key);
        if (line.rfind(start, 0) == 0 && at != std::string::npos)
            return std::strtod(line.c_str() + at + key.size(), nullptr);
    }
    return NAN;
}

TEST(codecToolFigures, aTonesCoreBandSnrAgreesWithASineFitOfTheDecodedFile) {
    // The service modes' codec modes and PDU sizes: MP1 one stereo stream, MA1 mono with a
    // stereo enhancement, MP5 the same at other budgets, MP6 two stereo streams. The core
    // band is taken up to just under the coded top (12.7 kHz in MA1, 16 kHz and more in the
    // others), as the fit takes the whole output: the tone and its coding noise in both.
    const struct {
        const char* name;
        const char* codecMode;
        const char* pdu;
        const char* top;
    } modes[] = {{"MP1", "0", "18011", "15000"},
                 {"MA1", "2", "466,2400", "12000"},
                 {"MP5", "3", "500,13661", "15000"},
                 {"MP6", "1", "1149,9000", "15000"}};
    const tempDir dir;
    const std::string report = dir.file("report.txt"), decoded = dir.file("decoded.wav");
    for (const auto& mode : modes) {
        for (const char* hz : {"100", "300", "1000", "3000", "5000"}) {
            SCOPED_TRACE(std::string(mode.name) + ", " + hz + " Hz");
            const int status = runTool({"--codec-mode", mode.codecMode, "--pdu", mode.pdu, "--signal", "sine",
                                        "--frequency", hz, "--seconds", "2", "--core-band", mode.top, "--out", decoded},
                                       report);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            const double delay = figureAfter(report, "codec delay:", ": ");
            const double toolSnr = figureAfter(report, "channel 1:", "SNR ");
            ASSERT_FALSE(std::isnan(delay) || std::isnan(toolSnr));
            std::vector<int16_t> pcm;
            std::string error;
            ASSERT_TRUE(readStereoWav(decoded, &pcm, &error)) << error;
            // The stretch the tool measures: from the delay to the end of the output.
            std::vector<float> left;
            for (size_t i = static_cast<size_t>(std::ceil(delay)); 2 * i < pcm.size(); ++i) left.push_back(pcm[2 * i]);
            const double fitSnr = qualitySineFitSnr(left, std::atof(hz), RATE);
            std::printf("%-4s %5s Hz: codec delay %.1f, tool %5.1f dB, sine fit %5.1f dB\n", mode.name, hz, delay,
                        toolSnr, fitSnr);
            EXPECT_NEAR(toolSnr, fitSnr, 1.0);
        }
    }
}

}  // namespace
