// The codec tool: encodes a WAV file or a generated programme with the exporter's audio
// encoder in a chosen codec mode and budget, decodes the frames with the monitor decoder,
// writes the decoded audio as WAV and prints the delay, quality figures and frame sizes,
// so that a person can listen to and measure what the exporter sends.
#include "codecRun.h"
#include "wavFiles.h"

#include "radioCore/ruqenc.h"
#include "radioCore/ruqencModes.h"

#include "testSignals.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr double rate = 44100.0;

void usage() {
    std::fprintf(stderr,
                 "usage: codecTool (--codec-mode M --pdu P1[,P2] | --budget B1[,B2] --channels C1[,C2])\n"
                 "                 (--in file.wav | --signal sine|sweep|noise|chord|clicks|silence|programme)\n"
                 "                 [--seconds S] [--frequency HZ] [--out decoded.wav] [--core-band HZ]\n"
                 "  codec modes 0, 1, 2, 3, 10, 13; P the programme bytes of a PDU per stream; channel modes\n"
                 "  1 mono, 2 stereo, 4 parametric stereo; a generated signal lasts S seconds (default 10),\n"
                 "  the sine is at HZ (default 1000); figures take the core band up to --core-band (4000;\n"
                 "  for the sine the whole output band, 22050, as a fit of the tone does)\n");
}

// "a" or "a,b" into two numbers, the second 0 when absent.
bool parsePair(const char* text, int32_t out[2]) {
    char* end = nullptr;
    out[0] = static_cast<int32_t>(std::strtol(text, &end, 10));
    out[1] = 0;
    if (end == text) return false;
    if (*end == ',') {
        const char* second = end + 1;
        out[1] = static_cast<int32_t>(std::strtol(second, &end, 10));
        if (end == second) return false;
    }
    return *end == '\0';
}

// The budgets and channel modes the encoder glue derives for the codec mode and PDU sizes,
// with the PDU framing the main programme service uses.
bool glueLayout(int32_t codecMode, const int32_t pduSizes[2], codecLayout* layout) {
    const auto ctx = std::make_unique<ruqenc_t>();
    const int32_t framesPerPdu[2] = {codecMode == 0 ? 32 : 4, codecMode == 0 || codecMode == 13 ? 0 : 32};
    if (ruqenc_setupRates(ctx.get(), codecMode, pduSizes, framesPerPdu) != 1) return false;
    for (int32_t s = 0; s < 2; ++s) {
        layout->budget[s] = ctx->maxAvgBytes[s];
        layout->channelMode[s] = ctx->channelMode[s];
    }
    return true;
}

// A generated programme of the named kind, equal in both channels except where it pans.
bool generated(const std::string& kind, double frequency, int32_t samples, stereoSignal* out) {
    const double amplitude = 16384.0;  // -6 dBFS
    std::vector<float> mono;
    if (kind == "sine") mono = signalSine(frequency, amplitude, samples, rate);
    else if (kind == "sweep") mono = signalLogSweep(20.0, 20000.0, amplitude, samples, rate);
    else if (kind == "noise") mono = signalWhiteNoise(1, amplitude, samples);
    else if (kind == "chord") mono = signalChord({261.6, 329.6, 392.0, 523.3}, amplitude / 4.0, samples, rate);
    else if (kind == "clicks") mono = signalClickTrain(amplitude, 4410, samples);
    else if (kind == "silence") mono = signalSilence(samples);
    else if (kind == "programme") {
        *out = signalProgramme(samples, rate);
        return true;
    } else return false;
    out->left = mono;
    out->right = mono;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int32_t codecMode = -1;
    int32_t pdu[2] = {0, 0};
    codecLayout layout{};
    bool haveBudget = false, haveChannels = false, havePdu = false, haveCoreBand = false;
    std::string in, signal, out;
    double seconds = 10.0;
    codecBands bands;
    double frequency = 1000.0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!value) {
            usage();
            return 2;
        }
        ++i;
        bool ok = true;
        if (arg == "--codec-mode") codecMode = std::atoi(value);
        else if (arg == "--pdu") ok = havePdu = parsePair(value, pdu);
        else if (arg == "--budget") ok = haveBudget = parsePair(value, layout.budget);
        else if (arg == "--channels") ok = haveChannels = parsePair(value, layout.channelMode);
        else if (arg == "--in") in = value;
        else if (arg == "--signal") signal = value;
        else if (arg == "--out") out = value;
        else if (arg == "--frequency") ok = (frequency = std::atof(value)) > 0.0;
        else if (arg == "--core-band") ok = haveCoreBand = (bands.coreTop = std::atof(value)) > 20.0;
        else if (arg == "--seconds") ok = (seconds = std::atof(value)) > 0.0;
        else ok = false;
        if (!ok) {
            usage();
            return 2;
        }
    }
    if (havePdu && codecMode >= 0) {
        if (!glueLayout(codecMode, pdu, &layout)) {
            std::fprintf(stderr, "codec mode %d with PDU sizes %d, %d is refused by the glue\n", codecMode, pdu[0],
                         pdu[1]);
            return 1;
        }
    } else if (!(haveBudget && haveChannels) || in.empty() == signal.empty()) {
        usage();
        return 2;
    }
    if (in.empty() == signal.empty()) {
        usage();
        return 2;
    }

    // A tone's coding noise lies anywhere up to the coded top, and a tone may lie above 4 kHz
    // itself: its figures take the whole output band, as a fit of the tone does.
    if (signal == "sine" && !haveCoreBand) bands.coreTop = rate / 2.0;

    std::vector<int16_t> pcm;
    std::string error;
    if (!in.empty()) {
        if (!readStereoWav(in, &pcm, &error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
    } else {
        stereoSignal s;
        if (!generated(signal, frequency, static_cast<int32_t>(seconds * rate), &s)) {
            usage();
            return 2;
        }
        pcm = signalInterleaved(s);
    }

    codecResult result;
    if (!runCodec(layout, pcm, &result, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    printCodecReport(layout, result, pcm, bands);
    if (!out.empty() && !writeStereoWav(out, result.decoded, static_cast<int32_t>(rate), &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    return 0;
}
