// The configuration text files: the three text forms, the safe write, the read, and the
// exporter's primary file against its golden copy.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cfgTestItems.h"
#include "config/videvi_config.h"
#include "services/utf8Text.h"
#include "tempDir.h"
#include "workingDir.h"

namespace {

using namespace testItem;

const char bannerLine[] =
    "################################################################################\n";

const char alignedLines[] =
    "                  IntItem: 3               # An integer\n"
    "              Monitor_Vol: 0.000000        # Monitor volume (dBFs)\n"
    "                 BoolItem: 0               # A flag\n"
    "                   IpItem: 10.10.10.100    # An address\n"
    "                  MacItem: 00:00:00:00:00:00 # A MAC address\n"
    "                 TimeItem: 0000-00-00 00:00:00 # Date/Time at last change\n"
    "                 TextItem: US              # A text\n"
    "                CountItem: 0               # A count\n";

std::set<std::string> filesIn(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename());
    return names;
}

std::string itemText(const generic_cfg& cfg, int32_t id) {
    char buffer[256] = {};
    EXPECT_EQ(cfg.getItemText(id, buffer, sizeof buffer), 0);
    return buffer;
}

// The test configuration in a directory of its own, with the machine recorded.
struct fileFixture {
    explicit fileFixture(int32_t mode = generic_cfg::masterMode) : t(mode) {}
    std::string written() const { return fileText(dir.file("testPrime.cfg")); }
    int writePrimary() { return t.cfg.writeFileByIndex(t.primaryFile); }

    tempDir dir;
    workingDir here{dir.path()};
    recordingMachine machine;
    testConfig t;
};

TEST(cfgTextFiles, theThreeTextForms) {
    testConfig t;
    const cfgFile* file = t.cfg.registry().getFile(t.primaryFile);
    char text[2000];
    const std::string compact =
        "IntItem: 3\nMonitor_Vol: 0.000000\nBoolItem: 0\nIpItem: 10.10.10.100\nMacItem: 00:00:00:00:00:00\n"
        "TimeItem: 0000-00-00 00:00:00\nTextItem: US\nCountItem: 0\n";
    EXPECT_EQ(file->formatValues(1, text, sizeof text), static_cast<int>(compact.size()));
    EXPECT_EQ(text, compact);
    EXPECT_EQ(file->formatValues(0, text, sizeof text), static_cast<int>(compact.size())) << "as mode 1";

    file->formatValues(2, text, sizeof text);
    EXPECT_EQ(std::string(text), alignedLines);
    const std::string wholeFile =
        std::string(bannerLine) + "# Primary System Configuration #\n" + bannerLine + alignedLines + bannerLine;
    EXPECT_EQ(file->formatValues(3, text, sizeof text), static_cast<int>(wholeFile.size()));
    EXPECT_EQ(text, wholeFile);
    EXPECT_EQ(file->formatValues(7, text, sizeof text), static_cast<int>(wholeFile.size())) << "as mode 3";

    EXPECT_EQ(file->formatValues(1, text, 10), 9) << "never past the size";
    EXPECT_STREQ(text, "IntItem: ");
    EXPECT_EQ(file->formatValues(1, text, 0), 0);
    EXPECT_EQ(file->formatValues(1, nullptr, 100), 0);
    EXPECT_EQ(t.reports().back(),
              "Err #13021 in genericConfig::formatValues(): Could not allocate text buffer for configuration values");

    EXPECT_EQ(file->estimateTextSize(1), 8 * 45);
    EXPECT_EQ(file->estimateTextSize(2), 8 * 120);
    EXPECT_EQ(file->estimateTextSize(3), 8 * 120 + 320);
}

TEST(cfgTextFiles, theMasterWritesItsFilesAndSyncs) {
    tempDir dir;
    workingDir here(dir.path());
    recordingMachine machine;
    traceLevel level{0};
    videvi_config cfg;
    ASSERT_EQ(cfg.activateItemsAll(&level, nullptr, generic_cfg::masterMode, "qmMn.x", nullptr, 0), 0);
    EXPECT_EQ(cfg.registry().getFile(1)->estimateTextSize(3), 34880);

    EXPECT_EQ(cfg.writeAllFiles(), 0);
    EXPECT_EQ(fileText(dir.file("qmPrimeConfig.cfg")),
              fileText(std::string(QM_SOURCE_DIR) + "/tests/config/qmPrimeConfig.golden"));
    EXPECT_EQ(fileText(dir.file("qmSecondaryConfig.cfg")),
              std::string(bannerLine) + "# Secondary configuration data #\n" + bannerLine + bannerLine);
    EXPECT_EQ(filesIn(dir.path()), (std::set<std::string>{"qmPrimeConfig.cfg", "qmSecondaryConfig.cfg"}))
        << "the file without a path is skipped; no temporary file stays";
    EXPECT_EQ(machine.commandLines(), (std::vector<std::string>{"sync", "sync"}));
}

using namedTexts = std::vector<std::pair<const char*, const char*>>;

// The exporter's primary file written with a few changes and the texts, and a start from
// it: every value comes back, the texts also from the flash record's body, the same text
// in compact lines, over other values; read and written again, the file keeps its bytes.
// *written is the file.
void expectWrittenValuesBack(const namedTexts& texts, std::string* written) {
    tempDir dir;
    workingDir here(dir.path());
    recordingMachine machine;
    traceLevel level{0};
    const std::string changes =
        "Monitor_Vol: -10.5\nExctr_MAC_Addr: 0a:Bc:de:F0:01:02\nTimeZone: 60\nETH1_IP_ADDR: 172.16.0.9\n"
        "SIS_StnMsgMsg: Hello there, world\nSIS_CsStdNme: WXYZ\nSmxActChan_10: 1\nSIS_Plid1_15: -1\n"
        "Mute_Analog: 1\nREMOTE_CONFIG_ENABLED: 1\n";
    std::string first;
    std::string record;
    std::map<int32_t, std::string> values;
    {
        videvi_config cfg;
        ASSERT_EQ(cfg.activateItemsAll(&level, nullptr, generic_cfg::masterMode, "qmMn.x", nullptr, 0), 0);
        cfg.parseConfigText(changes.c_str(), static_cast<int>(changes.size()));
        for (const auto& [name, text] : texts) ASSERT_EQ(cfg.applyItemText(name, text), 0);
        for (const data_itm_Base* item : cfg.registry().getFile(1)->items) values[item->itmId()] = itemText(cfg, item->itmId());
        ASSERT_EQ(cfg.writeFilesAll(), 0);
        first = fileText(dir.file("qmPrimeConfig.cfg"));
        std::vector<char> compact(cfgContext::bigBuffSize);
        record.assign(compact.data(), static_cast<size_t>(cfg.registry().getFile(1)->formatValues(
                                          1, compact.data(), static_cast<int>(compact.size()))));
    }
    *written = first;

    videvi_config again;
    ASSERT_EQ(again.activateItemsAll(&level, nullptr, generic_cfg::masterMode, "qmMn.x", nullptr, 0), 0);
    for (const auto& [id, text] : values) EXPECT_EQ(itemText(again, id), text) << again.getItemName(id);
    for (const auto& [name, text] : texts) again.applyItemText(name, "other");
    again.parseConfigText(record.c_str(), static_cast<int>(record.size()));
    for (const auto& [name, text] : texts) EXPECT_EQ(itemText(again, again.registry().findItem(name)->itmId()), text);
    EXPECT_EQ(itemText(again, 25), "0") << "not-saved items start at their defaults";
    EXPECT_EQ(itemText(again, 319), "0");
    ASSERT_EQ(again.writeFilesAll(), 0);
    EXPECT_EQ(fileText(dir.file("qmPrimeConfig.cfg")), first) << "read and written again: the same bytes";
}

TEST(cfgTextFiles, writtenValuesComeBackAtTheNextStart) {
    // Texts an operator may give that a plain line would not carry whole.
    const namedTexts texts = {
        {"SIS_SlgnUnvNme", "Rock #1 in town"}, {"SYSTEM_NAME", "#1 station"},
        {"SIS_SlgnStd", "  two  spaces  "},    {"SIS_CsUnvNme", "\"Q\" \\x\\"},
    };
    std::string first;
    expectWrittenValuesBack(texts, &first);
    EXPECT_NE(first.find("           Exctr_MAC_Addr: 0A:BC:DE:F0:01:02 # Exiter MAC address\n"), std::string::npos);
    EXPECT_NE(first.find("              SIS_SlgnStd: \"  two  spaces  \" # sisState.stnNameLong\n"), std::string::npos);
}

// An empty or all-blank text has no line of its own but in quotes: as it stands, the line
// applies nothing and the item would start at its default.
TEST(cfgTextFiles, emptyAndBlankTextsComeBackAtTheNextStart) {
    const namedTexts texts = {{"SIS_SlgnUnvNme", ""}, {"SYSTEM_NAME", "   "}, {"SIS_CsUnvNme", ""}};
    std::string first;
    expectWrittenValuesBack(texts, &first);
    EXPECT_NE(first.find("              SYSTEM_NAME: \"   \"           # SystemName\n"), std::string::npos) << first;
}

// The exporter's primary file saved with "\r\n" line ends, free and quoted texts among its
// values, reads to the values of its "\n" twin and is written back with "\n" alone.
TEST(cfgTextFiles, aFileSavedWithCarriageReturnsReadsAsItsTwin) {
    tempDir dir;
    workingDir here(dir.path());
    recordingMachine machine;
    traceLevel level{0};
    const std::string twin = fileText(std::string(QM_SOURCE_DIR) + "/tests/config/qmPrimeConfig.golden") +
                             "SIS_SlgnStd: Hello\nSIS_SlgnUnvNme: \"Rock #1 in town\"   # quoted\n"
                             "SYSTEM_NAME: \"   \"\nSIS_CsStdNme: WXYZ\nMonitor_Vol: -10.5\n"
                             "Exctr_MAC_Addr: 0a:Bc:de:F0:01:02\nETH1_IP_ADDR: 172.16.0.9\n";
    std::string crlf;
    for (const char c : twin) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    std::ofstream("twin.cfg", std::ios::binary) << twin;
    std::ofstream("crlf.cfg", std::ios::binary) << crlf;
    videvi_config fromTwin;
    videvi_config fromCrlf;
    for (videvi_config* cfg : {&fromTwin, &fromCrlf})
        ASSERT_EQ(cfg->activateItemsAll(&level, nullptr, generic_cfg::masterMode, "qmMn.x", nullptr, 0), 0);
    ASSERT_EQ(fromTwin.readFromFile("twin.cfg"), 0);
    ASSERT_EQ(fromCrlf.readFromFile("crlf.cfg"), 0);

    const auto textOf = [](const generic_cfg& cfg, const char* name) {
        return itemText(cfg, cfg.registry().findItem(name)->itmId());
    };
    EXPECT_EQ(textOf(fromCrlf, "SIS_SlgnStd"), "Hello");
    EXPECT_EQ(textOf(fromCrlf, "SIS_SlgnUnvNme"), "Rock #1 in town");
    EXPECT_EQ(textOf(fromCrlf, "SYSTEM_NAME"), "   ");
    for (const data_itm_Base* item : fromTwin.registry().getFile(1)->items)
        EXPECT_EQ(itemText(fromCrlf, item->itmId()), itemText(fromTwin, item->itmId())) << item->itmName();

    ASSERT_EQ(fromTwin.writeFilesAll(), 0);
    const std::string written = fileText(dir.file("qmPrimeConfig.cfg"));
    ASSERT_EQ(fromCrlf.writeFilesAll(), 0);
    const std::string writtenBack = fileText(dir.file("qmPrimeConfig.cfg"));
    EXPECT_EQ(writtenBack.find('\r'), std::string::npos) << "no carriage return written";
    EXPECT_TRUE(writtenBack == written) << "the twin's bytes";
}

TEST(cfgTextFiles, aFailedWriteLeavesTheOldFile) {
    fileFixture f;
    ASSERT_EQ(f.writePrimary(), 0);
    const std::string old = f.written();
    ASSERT_EQ(f.t.cfg.changeValue(intId, "5"), 0);

    // A disk that fills up in the middle of the text: the write fails, the old file stays.
    struct fileSizeLimit {
        fileSizeLimit() {
            getrlimit(RLIMIT_FSIZE, &saved);
            previous = std::signal(SIGXFSZ, SIG_IGN);
            rlimit small = saved;
            small.rlim_cur = 300;
            setrlimit(RLIMIT_FSIZE, &small);
        }
        ~fileSizeLimit() {
            setrlimit(RLIMIT_FSIZE, &saved);
            std::signal(SIGXFSZ, previous);
        }
        rlimit saved{};
        void (*previous)(int) = nullptr;
    };
    {
        fileSizeLimit limit;
        EXPECT_EQ(f.writePrimary(), 1);
    }
    EXPECT_EQ(f.t.reports().back().rfind("Err #13024 in genericConfig::writeToFile(): unable to write CONFIG_FILE "
                                         "<testPrime.cfg>: ", 0),
              0u)
        << f.t.reports().back();
    EXPECT_EQ(f.written(), old);
    EXPECT_EQ(filesIn(f.dir.path()), std::set<std::string>{"testPrime.cfg"}) << "the temporary file is removed";

    ASSERT_EQ(mkdir(f.dir.file("testPrime.cfg.tmp").c_str(), 0755), 0);
    EXPECT_EQ(f.writePrimary(), 1);
    EXPECT_EQ(f.t.reports().back(), "Err #13024 in genericConfig::writeToFile(): unable to open CONFIG_FILE");
    EXPECT_EQ(f.written(), old);
    rmdir(f.dir.file("testPrime.cfg.tmp").c_str());

    std::filesystem::remove(f.dir.file("testPrime.cfg"));
    ASSERT_EQ(mkdir(f.dir.file("testPrime.cfg").c_str(), 0755), 0);
    EXPECT_EQ(f.writePrimary(), 1) << "the new file cannot take the old one's place";
    EXPECT_EQ(filesIn(f.dir.path()), std::set<std::string>{"testPrime.cfg"});
    EXPECT_EQ(f.machine.commandLines(), std::vector<std::string>{"sync"}) << "only the write that succeeded";
}

TEST(cfgTextFiles, aLongTextIsNeverCut) {
    tempDir dir;
    workingDir here(dir.path());
    recordingMachine machine;
    recordingSyslog sink;
    ErrTrcLog log(&sink);
    generic_cfg cfg;
    cfg.context().bind(generic_cfg::masterMode, nullptr, &log);
    const int file = cfg.addCfgFile("long.cfg", "Long", 2, -1);
    const std::string value(400, 'v');
    cfg.addStringItem(file, 0, 1, 255, value.c_str(), 0, 1000, "Long", std::string(100, 'L').c_str(), nullptr,
                      nullptr, nullptr);
    EXPECT_EQ(cfg.registry().getFile(file)->estimateTextSize(3), 440) << "far less than the text needs";
    ASSERT_EQ(cfg.writeFileByIndex(file), 0);
    const std::string text = fileText(dir.file("long.cfg"));
    EXPECT_NE(text.find("Long: " + value + " # " + std::string(100, 'L') + "\n"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 81), bannerLine);

    generic_cfg big;
    big.context().bind(generic_cfg::masterMode, nullptr, &log);
    const int bigFile = big.addCfgFile("big.cfg", "Big", 2, -1);
    for (int32_t id = 0; id < 420; ++id) {
        big.addIntItem(bigFile, id, 1, 255, id, 0, 1000, ("Item" + std::to_string(id)).c_str(), "An item",
                       nullptr, nullptr, nullptr, nullptr);
    }
    ASSERT_EQ(big.writeFileByIndex(bigFile), 0);
    EXPECT_EQ(sink.entries().back().text.find("Err #13023 in genericConfig::writeToFile()"), 0u);
    const std::string bigText = fileText(dir.file("big.cfg"));
    EXPECT_NE(bigText.find("                  Item419: 419             # An item\n"), std::string::npos);
}

TEST(cfgTextFiles, readingAFile) {
    fileFixture f;
    const auto read = [&](const std::string& content) {
        std::ofstream(f.dir.file("hand.cfg"), std::ios::binary) << content;
        return f.t.cfg.readFromFile("hand.cfg");
    };
    EXPECT_EQ(read("# made by hand\n  IntItem: 2   # a comment\nMonitor_Vol: -12"), 0);
    EXPECT_EQ(itemText(f.t.cfg, intId), "2");
    EXPECT_EQ(itemText(f.t.cfg, floatId), "-12.000000") << "the last byte is read too";
    EXPECT_EQ(read("IntItem: 1\r\nCountItem: 12\r\n"), 0);
    EXPECT_EQ(itemText(f.t.cfg, intId), "1");
    EXPECT_EQ(itemText(f.t.cfg, countId), "12");
    EXPECT_EQ(read(""), 0) << "an empty file";
    EXPECT_EQ(itemText(f.t.cfg, intId), "1");

    const size_t reportsBefore = f.t.reports().size();
    EXPECT_EQ(read("# " + std::string(60000, 'x') + "\nIntItem: 0\n"), 0);
    EXPECT_EQ(itemText(f.t.cfg, intId), "0");
    ASSERT_EQ(f.t.reports().size(), reportsBefore + 1);
    EXPECT_EQ(f.t.reports().back(), "Err #13025 in genericConfig::readFromFile(): 'bigBuff' is not large enough for file read");

    EXPECT_EQ(f.t.cfg.readFromFile("absent.cfg"), 1);
    EXPECT_EQ(f.t.cfg.readFileByIndex(99), 1);
    EXPECT_EQ(f.t.cfg.readFileByIndex(f.t.notSavedFile), 1) << "a file without a path cannot be read";
    EXPECT_EQ(f.t.cfg.readFilesAll(), 1);
    std::ofstream(f.dir.file("testPrime.cfg")) << "TextItem: OK\n";
    EXPECT_EQ(f.t.cfg.readFileByIndex(f.t.primaryFile), 0);
    EXPECT_EQ(itemText(f.t.cfg, textId), "OK");
    EXPECT_EQ(f.t.reports().size(), reportsBefore + 1) << "a file that cannot be read is no error";
}

// A hand-edited line whose value the item cannot hold as written, a character outside its
// set or an address other than its fields of a byte each, is refused in one report naming
// the item and the value; the item keeps what it held, and the file written next holds
// that. What the item holds as written it takes without a word.
TEST(cfgTextFiles, aValueTheItemCannotHoldAsWrittenIsRefusedInOneReport) {
    const std::string notAllBlank = "1 to 4 characters of \"ABCDEFGHIJKLMNOPQRSTUVWXYZ\", not all blank";
    const std::string letters = notAllBlank + "; ";
    const std::string dotted = "four numbers 0 to 255 as 10.10.10.100; ";
    const std::string hex = "six hex bytes as 00:1B:2C:3D:4E:5F; ";
    const struct {
        const char* line;
        int32_t id;
        const char* held;      // afterwards
        std::string refusal;  // the report's text after the item's name and " takes ", or none
    } cases[] = {
        {"TextItem: kqvr", textId, "US", letters + "\"kqvr\" refused, the item keeps \"US\""},
        // A control or a byte of no UTF-8 is named and written escaped: the log stays UTF-8.
        {"TextItem:\tK\tQ", textId, "US", notAllBlank + ", not U+0009; \"K\\x09Q\" refused, the item keeps \"US\""},
        {"TextItem: K\xc2\x85Q", textId, "US", notAllBlank + ", not U+0085; \"K\\xC2\\x85Q\" refused, the item keeps \"US\""},
        {"TextItem: K\xe9Q", textId, "US", letters + "\"K\\xE9Q\" refused, the item keeps \"US\""},
        {"TextItem: \"KQ", textId, "US", letters + "\"\"KQ\" refused, the item keeps \"US\""},
        {"TextItem: K Q", textId, "US", letters + "\"K Q\" refused, the item keeps \"US\""},
        {"TextItem: KQVR", textId, "KQVR", ""},
        {"TextItem\t:\tKTAB\t", textId, "KTAB", ""},  // a tab is a blank of the line
        {"TextItem: \"KQ\"", textId, "KQ", ""},
        {"IpItem: 127.0.0.300", ipId, "10.10.10.100", dotted + "\"127.0.0.300\" refused, the item keeps \"10.10.10.100\""},
        {"IpItem: 10.1", ipId, "10.10.10.100", dotted + "\"10.1\" refused, the item keeps \"10.10.10.100\""},
        {"IpItem: 10.1.2.3.4", ipId, "10.10.10.100", dotted + "\"10.1.2.3.4\" refused, the item keeps \"10.10.10.100\""},
        {"IpItem: 127.0.0.1", ipId, "127.0.0.1", ""},
        {"MacItem: 00:1B:2C:3D:4E:100", macId, "00:00:00:00:00:00",
         hex + "\"00:1B:2C:3D:4E:100\" refused, the item keeps \"00:00:00:00:00:00\""},
        {"MacItem: 00:1B:2C:3D:4E", macId, "00:00:00:00:00:00",
         hex + "\"00:1B:2C:3D:4E\" refused, the item keeps \"00:00:00:00:00:00\""},
        {"MacItem: 00:1B:2C:3D:4E:5F:60", macId, "00:00:00:00:00:00",
         hex + "\"00:1B:2C:3D:4E:5F:60\" refused, the item keeps \"00:00:00:00:00:00\""},
        {"MacItem: 0a:1b:2C:3D:4E:5F", macId, "0A:1B:2C:3D:4E:5F", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        fileFixture f;
        const data_itm_Base* item = f.t.cfg.getItem(c.id);
        const int32_t changesBefore = item->itmChangeCount();
        std::ofstream(f.dir.file("hand.cfg"), std::ios::binary) << c.line << "\n";
        ASSERT_EQ(f.t.cfg.readFromFile("hand.cfg"), 0);
        EXPECT_EQ(itemText(f.t.cfg, c.id), c.held);
        const std::vector<std::string> reports = f.t.reports();
        if (c.refusal.empty()) {
            EXPECT_EQ(item->itmChangeCount(), changesBefore + 1);
            EXPECT_TRUE(reports.empty()) << reports.front();
        } else {
            EXPECT_EQ(item->itmChangeCount(), changesBefore) << "nothing changed, nothing marked";
            ASSERT_EQ(reports.size(), 1u);
            EXPECT_EQ(reports[0], "Err #13030 in genericConfig::applyText(): " + std::string(item->itmName()) +
                                      " takes " + c.refusal);
            EXPECT_TRUE(validUtf8(reports[0]));
        }
        ASSERT_EQ(f.writePrimary(), 0);
        EXPECT_NE(f.written().find(std::string(item->itmName()) + ": " + c.held + " "), std::string::npos)
            << f.written();
    }
}

// The master's start over a primary file that cannot be a configuration, in a child
// process so that a start that hangs fails at the deadline instead of hanging the test.
// Returns the time zone the start ended with and the last report, or "hung".
std::string startMasterIn(const std::string& dir) {
    int fds[2];
    if (pipe(fds) != 0) return "no pipe";
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        workingDir here(dir);
        testConfig reporter;
        videvi_config cfg;
        cfg.activateItemsAll(&reporter.level, &reporter.log, generic_cfg::masterMode, "qmMn.x", nullptr, -1);
        const std::vector<std::string> reports = reporter.reports();
        const std::string out = itemText(cfg, 16) + " | " + (reports.empty() ? "" : reports.back());
        const bool sent = write(fds[1], out.data(), out.size()) == static_cast<ssize_t>(out.size());
        _exit(sent ? 0 : 1);
    }
    close(fds[1]);
    pollfd answer{fds[0], POLLIN, 0};
    std::string out = "hung";
    if (poll(&answer, 1, 10000) > 0) {
        out.clear();
        char buffer[512];
        for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(fds[0]);
    return out;
}

TEST(cfgTextFiles, theMasterStartsOverAPrimaryFileItCannotRead) {
    const std::string refused = "Err #13025 in genericConfig::readFromFile(): unable to read CONFIG_FILE <qmPrimeConfig.cfg>: ";
    const struct {
        const char* what;
        void (*make)(const std::string& path);
        std::string report;
    } cases[] = {
        {"a FIFO without a writer", [](const std::string& path) { mkfifo(path.c_str(), 0600); },
         refused + "not a regular file"},
        {"a directory", [](const std::string& path) { std::filesystem::create_directory(path); },
         refused + "not a regular file"},
        {"a link to an endless device",
         [](const std::string& path) { std::filesystem::create_symlink("/dev/zero", path); },
         refused + "not a regular file"},
        {"a file far larger than any configuration",
         [](const std::string& path) {
             std::ofstream(path) << "TimeZone: 60\n";
             std::filesystem::resize_file(path, 100u << 20);
         },
         refused + "File too large"},
    };
    for (const auto& c : cases) {
        tempDir dir;
        std::ofstream(dir.file("qmSecondaryConfig.cfg")) << "TimeZone: 120\n";
        c.make(dir.file("qmPrimeConfig.cfg"));
        EXPECT_EQ(startMasterIn(dir.path()), "120 | " + c.report)
            << c.what << ": the other file is read, the primary one is refused and reported";
    }
}

TEST(cfgTextFiles, aClientHasNoFileAccess) {
    fileFixture f(generic_cfg::clientMode);
    EXPECT_EQ(f.t.cfg.writeFilesAll(), 1);
    EXPECT_EQ(f.t.reports().back(), "Err #13026 in genericConfig::noAccess(): No file access from client mode");
    EXPECT_EQ(f.t.cfg.readFilesAll(), 1);
    EXPECT_EQ(f.t.reports().size(), 2u);
    EXPECT_EQ(f.writePrimary(), 1);
    EXPECT_EQ(f.t.reports().back(), "Err #13022 in genericConfig::writeToFile(): Must be in master mode to write to files.");
    EXPECT_EQ(f.t.cfg.writeFileByIndex(f.t.notSavedFile), 0) << "nothing to write for a file without a path";

    EXPECT_EQ(f.t.cfg.writeAllFiles(), 1) << "no link to ask the master through";
    auto link = std::make_unique<recordingLink>();
    recordingLink* sent = link.get();
    f.t.cfg.attachLink(std::move(link));
    EXPECT_EQ(f.t.cfg.writeAllFiles(), 0);
    EXPECT_EQ(sent->writeFileRequests, 1);
    EXPECT_TRUE(filesIn(f.dir.path()).empty());
    EXPECT_TRUE(f.machine.commands().empty());
}

}  // namespace
