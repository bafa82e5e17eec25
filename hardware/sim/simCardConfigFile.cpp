// Reading the simulated platform's configuration file.
#include "hardware/sim/simCardConfigFile.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace {

// Turns the configuration text into a simPlatformConfig that starts from its defaults, so a key
// absent from the text keeps its default. The main loop cuts each line to a trimmed key and value,
// then an if chain picks the field to set and the small parse helpers check the text and its
// range. A helper reports failure only by returning false; the loop alone turns that into a
// message with the line number, and reading goes on with the next line. Source descriptions have
// their own word-by-word parser, which can also be called without a file.
std::string trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    const size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// Base 0 lets the text choose its notation: "0x10" is 16, "010" is octal 8 and "10" is ten. Empty
// text is refused first, because strtoull would leave end on the terminator and it would pass as
// 0. A leading minus is refused because strtoull would wrap it to a huge value. The output is
// written only on success.
bool parseNumber(const std::string& text, uint64_t limit, uint64_t& value) {
    if (text.empty() || text[0] == '-') return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long parsed = std::strtoull(text.c_str(), &end, 0);
    // strtoull reports overflow only through errno, hence the clearing before the call; the test
    // on end refuses trailing text such as "12ms".
    if (errno != 0 || *end != '\0' || parsed > limit) return false;
    value = parsed;
    return true;
}

// Writes value even when it returns false, so callers parse into a local and copy it after their
// own range check. The self-comparison refuses NaN, which would slip through range tests written
// as "below" or "above"; infinity passes here and is left to those tests.
bool parseDouble(const std::string& text, double& value) {
    errno = 0;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return !text.empty() && errno == 0 && *end == '\0' && value == value;
}

bool parseFlag(const std::string& text, bool& flag) {
    uint64_t n = 0;
    // The limit of 1 leaves 0 and 1 as the accepted numbers; words such as "on" fail.
    if (!parseNumber(text, 1, n)) return false;
    flag = n != 0;
    return true;
}

bool parseWord(const std::string& text, uint32_t& word) {
    uint64_t n = 0;
    if (!parseNumber(text, 0xFFFFFFFF, n)) return false;
    word = static_cast<uint32_t>(n);
    return true;
}

// One "dsp." key; false for an unknown key or a bad value.
bool parseDspKey(const std::string& field, const std::string& value, simDspConfig& dsp) {
    if (field == "busyReads") return parseWord(value, dsp.busyReads);
    if (field == "portStuck") return parseFlag(value, dsp.hostPortStuck);
    if (field == "stuckHigh") return parseWord(value, dsp.stuckHigh);
    if (field == "stuckLow") return parseWord(value, dsp.stuckLow);
    if (field == "neverReady") return parseFlag(value, dsp.neverReady);
    if (field == "neverAnswers") return parseFlag(value, dsp.neverAnswers);
    if (field == "sdramFails") return parseFlag(value, dsp.sdramFails);
    if (field == "fifoFails") return parseFlag(value, dsp.fifoFails);
    if (field == "answerDelayMs") return parseWord(value, dsp.answerDelayMs);
    return false;
}

// A peak level in dBFS, the next word of a source description.
bool parseLevel(std::istringstream& words, simSourceConfig& source) {
    std::string dbfs;
    words >> dbfs;
    double level = 0.0;
    // A missing word leaves dbfs empty, which parseDouble refuses. Both ends of the range, 0 and
    // -150, are accepted.
    if (!parseDouble(dbfs, level) || level > 0.0 || level < -150.0) return false;
    source.toneDbfs = level;
    return true;
}

}  // namespace

std::string pathBeside(const std::string& baseDir, const std::string& name) {
    // An empty name stays empty instead of becoming the directory itself, so "no file" survives
    // the join.
    if (name.empty() || name[0] == '/' || baseDir.empty()) return name;
    return baseDir + "/" + name;
}

bool parseSourceSpec(const std::string& spec, const std::string& baseDir, simSourceConfig& source) {
    std::istringstream words(spec);
    std::string kind;
    words >> kind;
    if (kind == "silence") {
        source.kind = simSourceKind::silence;
    } else if (kind == "ramp") {
        source.kind = simSourceKind::positionRamp;
    } else if (kind == "positions") {
        source.kind = simSourceKind::positionWords;
    } else if (kind == "tone") {
        std::string hz;
        words >> hz;
        double frequency = 0.0;
        // The order matters: the frequency word is taken first, then parseLevel takes the next
        // word from the same stream. "tone 1000 -20" gives 1000 Hz and -20 dBFS.
        if (!parseDouble(hz, frequency) || frequency < 0.0 || frequency > 22050.0 || !parseLevel(words, source)) {
            return false;
        }
        source.kind = simSourceKind::tone;
        source.toneHz = frequency;
    } else if (kind == "mix") {
        if (!parseLevel(words, source)) return false;
        source.kind = simSourceKind::mix;
    } else if (kind == "wav") {
        std::string file;
        // Takes the rest of the text, not one word, so a file name may contain spaces: "wav my
        // take.wav" names "my take.wav". Nothing is left over afterwards, so this branch returns
        // without the check for extra words.
        std::getline(words, file);
        file = trim(file);
        if (file.empty()) return false;
        source.kind = simSourceKind::wavFile;
        source.wavPath = pathBeside(baseDir, file);
        return true;
    } else {
        return false;
    }
    // A surplus word makes the description invalid: "ramp 5" is refused.
    std::string extra;
    return !(words >> extra);
}

simPlatformConfig parseSimPlatformConfig(const std::string& text, const std::string& baseDir,
                                         std::vector<std::string>& errors) {
    simPlatformConfig config;
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        // Counted before blank and comment lines are skipped, so messages carry the line's number
        // in the text.
        ++number;
        const size_t hash = line.find('#');
        // The cut comes before the split at '=', so a value cannot contain '#'.
        if (hash != std::string::npos) line.resize(hash);
        line = trim(line);
        if (line.empty()) continue;
        const size_t equals = line.find('=');
        const std::string key = trim(line.substr(0, equals));
        // The test for npos is needed: npos + 1 wraps to 0 and would make the whole line the
        // value. Only the first '=' splits, so later ones stay in the value.
        const std::string value = equals == std::string::npos ? std::string() : trim(line.substr(equals + 1));
        const std::string where = "line " + std::to_string(number) + ": ";
        if (equals == std::string::npos || key.empty()) {
            errors.push_back(where + "not \"key = value\"");
            continue;
        }
        uint64_t n = 0;
        bool ok = true;
        // rfind with position 0 can match only at the start, which makes it a prefix test.
        const bool analog = key.rfind("analog.", 0) == 0;
        const bool digital = key.rfind("digital.", 0) == 0;
        // Index into the per-input arrays, 0 for analog and 1 for digital; it has meaning only in
        // branches that have tested for one of the two prefixes.
        const size_t s = digital ? 1 : 0;
        const std::string field = analog || digital ? key.substr(key.find('.') + 1) : std::string();
        if (key == "cards") {
            // The pattern used down this chain: && stores the number only after it parsed within
            // its limit, and the comma's true keeps a stored 0 from counting as failure. "cards =
            // 0" therefore sets 0 and leaves ok true.
            ok = parseNumber(value, 2, n) && (config.cards = static_cast<int>(n), true);
        } else if (key == "vendor") {
            ok = parseNumber(value, 0xFFFF, n) && (config.card.vendorId = static_cast<uint32_t>(n), true);
        } else if (key == "device") {
            ok = parseNumber(value, 0xFFFF, n) && (config.card.deviceId = static_cast<uint32_t>(n), true);
        } else if (key == "revision") {
            ok = parseNumber(value, 0xFFFFFFFF, n) && (config.card.revisionId = static_cast<uint32_t>(n), true);
        } else if ((analog || digital) && field == "source") {
            ok = parseSourceSpec(value, baseDir, config.card.sources[s]);
        } else if ((analog || digital) && field == "rate") {
            double rate = 0.0;
            // Both bounds are exclusive, so exactly 1000 is refused; they also keep out infinity.
            ok = parseDouble(value, rate) && rate > 1000.0 && rate < 200000.0 &&
                 (config.card.sources[s].rateHz = rate, true);
        } else if ((analog || digital) && field == "locked") {
            ok = parseNumber(value, 1, n) && (config.card.sources[s].locked = n != 0, true);
        } else if ((analog || digital) && field == "start") {
            ok = parseNumber(value, 0xFFFFFF, n) && (config.card.startOffsets[s] = static_cast<uint32_t>(n), true);
        } else if (key == "flash.image") {
            config.card.flashImage = pathBeside(baseDir, value);
        } else if (key == "flash.id") {
            ok = parseNumber(value, 0xFFFFFF, n) && (config.card.flash.id = static_cast<uint32_t>(n), true);
        } else if (key == "flash.programUs") {
            ok = parseNumber(value, 600000000, n) && (config.card.flash.programBusyUs = static_cast<int64_t>(n), true);
        } else if (key == "flash.eraseUs") {
            ok = parseNumber(value, 600000000, n) && (config.card.flash.eraseBusyUs = static_cast<int64_t>(n), true);
        } else if (key == "flash.releaseMs") {
            // Given in milliseconds but kept in microseconds: 5000 becomes 5000000. The cast comes
            // first so that the product is 64-bit.
            ok = parseNumber(value, 600000, n) && (config.card.flash.releaseWaitUs = static_cast<int64_t>(n) * 1000, true);
        } else if (key == "bypass.switch") {
            ok = parseNumber(value, 1, n) && (config.bypassSwitch = n != 0, true);
        } else if (key == "serial.busyReads") {
            ok = parseNumber(value, 1000000, n) && (config.serialBusyReads = static_cast<uint32_t>(n), true);
        } else if (key == "serial.stuck") {
            ok = parseNumber(value, 1, n) && (config.serialStuck = n != 0, true);
        } else if (key == "pps.external") {
            ok = parseNumber(value, 1, n) && (config.card.externalPps = n != 0, true);
        } else if (key == "record.pairs") {
            ok = parseNumber(value, 1u << 24, n) && (config.card.recordPairs = static_cast<size_t>(n), true);
        } else if (key == "realtime") {
            ok = parseNumber(value, 1, n) && (config.realTime = n != 0, true);
        } else if (key == "gps.receiver") {
            using gps = simPlatformConfig::gps;
            // Checked before the mapping because its last case is none: without this test a
            // misspelt word would quietly select none.
            ok = value == "none" || value == "internal" || value == "pty";
            if (ok) config.gpsReceiver = value == "internal" ? gps::internal : value == "pty" ? gps::pty : gps::none;
        } else if (key == "interface.board") {
            using board = simPlatformConfig::board;
            ok = value == "none" || value == "internal" || value == "pty";
            if (ok) {
                config.interfaceBoard = value == "internal" ? board::internal : value == "pty" ? board::pty : board::none;
            }
        } else if (key.rfind("dsp.", 0) == 0) {
            // Drops the four characters of "dsp.", so "dsp.stuckLow" is looked up as "stuckLow".
            // An unknown name after the prefix is reported as a bad value, not as an unknown key.
            ok = parseDspKey(key.substr(4), value, config.card.dsp);
        } else if (key == "control.socket") {
            config.controlSocket = value.empty() ? value : pathBeside(baseDir, value);
        } else {
            errors.push_back(where + "unknown key \"" + key + "\"");
            continue;
        }
        if (!ok) errors.push_back(where + "bad value for " + key + ": \"" + value + "\"");
    }
    return config;
}
