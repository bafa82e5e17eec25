// The codec tool's figures hold to its own output: the SNR it prints for a tone, at the delay
// and in the band it takes by default, agrees with a sine fit of the decoded file it writes,
// which knows nothing of delays or bands, in the service modes' layouts.
#include "forkedPeer.h"
#include "qualityMeasures.h"
#include "tempDir.h"
#include "wavFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <iterator>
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

// The whole report as text.
std::string contents(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(codecToolFigures, aTonesSnrInTheDefaultBandAgreesWithASineFitOfTheDecodedFile) {
    // The service modes' codec modes and PDU sizes: MP1 one stereo stream, MA1 mono with a
    // stereo enhancement, MP5 the same at other budgets, MP6 two stereo streams. No band is
    // given: the tone's coding noise reaches the coded top (12.7 kHz in MA1, 16 kHz and more in
    // the others) and 5 kHz lies above the wide signals' core band, while the fit takes the
    // whole output.
    const struct {
        const char* name;
        const char* codecMode;
        const char* pdu;
    } modes[] = {{"MP1", "0", "18011"}, {"MA1", "2", "466,2400"}, {"MP5", "3", "500,13661"}, {"MP6", "1", "1149,9000"}};
    const tempDir dir;
    const std::string report = dir.file("report.txt"), decoded = dir.file("decoded.wav");
    for (const auto& mode : modes) {
        for (const char* hz : {"100", "300", "1000", "3000", "5000"}) {
            SCOPED_TRACE(std::string(mode.name) + ", " + hz + " Hz");
            const int status = runTool({"--codec-mode", mode.codecMode, "--pdu", mode.pdu, "--signal", "sine",
                                        "--frequency", hz, "--seconds", "2", "--out", decoded},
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

TEST(codecToolFigures, aGivenCoreBandHoldsAndAnEmptySbrBandIsSaidSo) {
    // For a tone too, and up to the SBR figures' top (16 kHz in MP1), where no band is left.
    const tempDir dir;
    const std::string report = dir.file("report.txt");
    const int status = runTool(
        {"--codec-mode", "0", "--pdu", "18011", "--signal", "sine", "--seconds", "1", "--core-band", "16000"}, report);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string text = contents(report);
    EXPECT_NE(text.find("core band 20..16000 Hz, SBR band empty"), std::string::npos) << text;
    EXPECT_NE(text.find("dB, SBR band empty\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("nan"), std::string::npos) << text;
}

}  // namespace
