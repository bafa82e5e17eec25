// The exporter's configuration: every item against an independent transcription of the
// item tables, the set-up as master and as client, and the edge cases of the table.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "config/cfgValueCheck.h"
#include "config/videvi_config.h"
#include "cfgTestItems.h"
#include "masterConfig.h"
#include "recorders.h"
#include "tempDir.h"
#include "textPatterns.h"
#include "workingDir.h"

namespace {

// ---- the transcription ---------------------------------------------------------------

std::vector<std::string> cellsOf(const std::string& line) {
    // Parsing starts behind the leading bar and a cell is stored only when its closing bar is met,
    // so text after the last bar is dropped. The line `| 5 | "a b" |` gives the two cells `5` and
    // `"a b"`.
    std::vector<std::string> cells;
    std::string cell;
    for (size_t i = 1; i < line.size(); ++i) {
        if (line[i] != '|') {
            cell += line[i];
            continue;
        }
        // Only the blanks around a cell are cut, those inside stay. A cell of blanks alone becomes
        // the empty text, which textCell later reads as none.
        const size_t first = cell.find_first_not_of(' ');
        const size_t last = cell.find_last_not_of(' ');
        cells.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
        cell.clear();
    }
    return cells;
}

// A blank cell is none, the word empty an empty text; texts are quoted, "\n" a line end.
std::optional<std::string> textCell(const std::string& cell) {
    // The order matters: the unquoted forms are settled first, so what remains must carry both
    // quotes before substr takes them off.
    if (cell.empty()) return std::nullopt;
    if (cell == "empty") return std::string();
    EXPECT_TRUE(cell.size() >= 2 && cell.front() == '"' && cell.back() == '"') << cell;
    std::string text = cell.substr(1, cell.size() - 2);
    // Each pass searches from the start again. It ends because the line end put in holds no
    // backslash, so the number of marks falls by one each time.
    for (size_t at; (at = text.find("\\n")) != std::string::npos;) text.replace(at, 2, "\n");
    return text;
}

// Drops the first and last character without looking at them. The cell must not be empty, since
// substr(1) of an empty text throws; a caller with an optional cell tests for that first.
std::string unquoteKey(const std::string& cell) { return cell.substr(1, cell.size() - 2); }

// One row of the item table, its members in the order of the twelve cells, which the brace
// initialisation in theTables relies on. The limits stay texts because some types do not read them
// as numbers, and the optional members keep a blank cell (a null pointer in the item) apart from
// an empty text.
struct tableRow {
    int32_t id;
    std::string key;
    std::string type;
    std::string file;
    int32_t group;
    std::string defaultValue;
    std::string min;
    std::string max;
    std::optional<std::string> units;
    std::string lookup;
    std::optional<std::string> longName;
    std::optional<std::string> help;
};

// Both tables as read. An item without a "valid" line has no entry in validChars, and the tests
// take that as a null pointer expected from the item.
struct transcription {
    std::vector<tableRow> rows;
    std::map<std::string, std::string> validChars;                    // by key
    std::map<std::string, std::map<int32_t, std::string>> lookups;  // by table name
};

std::vector<std::string> tableLines(const char* name) {
    std::ifstream in(std::string(QM_SOURCE_DIR) + "/tests/config/" + name);
    EXPECT_TRUE(in.good()) << name;
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        // Only lines that begin with a bar are rows, so headings and prose may stand between them
        // in the table files. A file that cannot be opened fails the expectation and yields no
        // rows, which the size checks of the first test then catch as well.
        if (!line.empty() && line[0] == '|') lines.push_back(line);
    }
    return lines;
}

const transcription& theTables() {
    // Read once, on the first call, and then shared by the tests as a constant. A failure while
    // reading is therefore reported in whichever test calls first.
    static const transcription tables = [] {
        transcription t;
        for (const std::string& line : tableLines("exporterItems.table")) {
            const auto c = cellsOf(line);
            // A row whose first cell is the word "valid" names an item and its character set
            // instead of defining an item. It must be sorted out before the cell count is checked
            // and the id is read as a number.
            if (c[0] == "valid") {
                t.validChars[unquoteKey(c[1])] = *textCell(c[2]);
                continue;
            }
            // An expectation rather than an assertion, because googletest's fatal assertions
            // cannot be used in a function that returns a value.
            EXPECT_EQ(c.size(), 12u) << line;
            // The lookup cell is tested for empty before unquoteKey sees it, as most of the other
            // quoted cells go through textCell, which accepts a blank one.
            t.rows.push_back({std::stoi(c[0]), unquoteKey(c[1]), c[2], c[3], std::stoi(c[4]), c[5], c[6],
                              c[7], textCell(c[8]), c[9].empty() ? "" : unquoteKey(c[9]), textCell(c[10]),
                              textCell(c[11])});
        }
        for (const std::string& line : tableLines("exporterLookups.table")) {
            const auto c = cellsOf(line);
            // The reference is to the entry of the table's name, so several lines with the same
            // name add to one lookup. A value given twice keeps the later text.
            auto& rows = t.lookups[unquoteKey(c[0])];
            // Each match is a number followed by a quoted text: `0 "no" 1 "YES!"` gives 0 for no
            // and 1 for YES!. The optional minus lets entries such as -1 through.
            for (const patternMatch& m : allMatches(c[1], "(-?[0-9]+) \"([^\"]*)\"")) rows[std::stoi(m[1])] = m[2];
        }
        return t;
    }();
    return tables;
}

// What the item's display shows for the default cell of the table.
std::string defaultText(const tableRow& row) {
    // Items show floats with six decimals, so the cell is brought to that form first: -30 becomes
    // -30.000000.
    if (row.type == "float") {
        char text[32];
        snprintf(text, sizeof text, "%f", std::stod(row.defaultValue));
        return text;
    }
    // The question mark is no time text, so a default this function does not know makes the
    // comparison fail instead of passing unnoticed.
    if (row.type == "time") return row.defaultValue == "all fields 0" ? "0000-00-00 00:00:00" : "?";
    if (row.type == "string") {
        // Texts made of blanks are written in words in the table. Other string defaults go through
        // textCell and must not be a blank cell, since its result is dereferenced; an empty
        // default is written as the word empty.
        if (row.defaultValue == "two blanks") return "  ";
        if (row.defaultValue == "one blank") return " ";
        return *textCell(row.defaultValue);
    }
    return row.defaultValue;  // int, bool, and the text forms of IPv4 and MAC (upper case)
}

int32_t typeCode(const std::string& type) {
    // There is no name for code 6. A type missing here makes at() throw, which ends the calling
    // test as failed.
    static const std::map<std::string, int32_t> codes = {{"int", 1},    {"float", 2}, {"bool", 3},  {"ip", 4},
                                                         {"mac", 5},    {"time", 7},  {"string", 8}};
    return codes.at(type);
}

const char* displayFormat(int32_t code) {
    // Looked up by the item's own code, after that code was compared with the row's. Bool shares
    // the format of int, which is why a bool's default reads 0 or 1.
    static const std::map<int32_t, const char*> formats = {
        {1, "%d"}, {2, "%f"}, {3, "%d"}, {4, "%d.%d.%d.%d"}, {5, "%02X:%02X:%02X:%02X:%02X:%02X"},
        {7, "%04i-%02i-%02i %02i:%02i:%02i"}, {8, "%s"}};
    return formats.at(code);
}

std::pair<float, float> limitsOf(const tableRow& row) {
    // For these types the limits are fixed here and the row's min and max cells are not read, so
    // they need not hold numbers; stof would throw on such a cell.
    if (row.type == "ip" || row.type == "mac") return {0.0f, 0.0f};
    if (row.type == "time") return {19.0f, 19.0f};
    return {std::stof(row.min), std::stof(row.max)};
}

// Turns the item's pointers into values, so that comparisons go by characters instead of addresses
// and a null pointer differs from an empty text.
std::optional<std::string> text(const char* value) {
    return value ? std::optional<std::string>(value) : std::nullopt;
}

// ---- configurations --------------------------------------------------------------------

std::string itemText(const generic_cfg& cfg, int32_t id) {
    // 256 bytes hold the longest text these tests store, the station message of 190 characters,
    // with its terminator.
    char buffer[256] = {};
    EXPECT_EQ(cfg.getItemText(id, buffer, sizeof buffer), 0) << id;
    return buffer;
}

// Member names of every group, by the group's letter, from the group prints.
std::map<char, std::vector<std::string>> groupMembers(generic_cfg& cfg) {
    // A group without members gets no entry here, because the entry is created by the first
    // push_back. Callers that index the map with such a letter receive an empty list.
    std::map<char, std::vector<std::string>> members;
    for (char letter = 'A'; letter <= 'G'; ++letter) {
        int length = 0;
        // The stream keeps its own copy of the print, so reading the lines does not depend on what
        // the next call does with the returned text.
        std::istringstream lines(cfg.groupItemsText(letter, &length));
        std::string line;
        std::getline(lines, line);  // the heading
        while (std::getline(lines, line)) {
            // The name is what stands before the first colon and blank, less its indent. A line "
            // TimeZone: -300" yields TimeZone; a value that contains a colon itself does no harm.
            const std::string name = line.substr(0, line.find(": "));
            members[letter].push_back(name.substr(name.find_first_not_of(' ')));
        }
    }
    return members;
}

// ---- the table ---------------------------------------------------------------------------

TEST(videvi_config, everyItemMatchesTheTranscription) {
    const transcription& tables = theTables();
    // The sizes are asserted first, since the loops below would pass without checking anything if
    // a table came back empty.
    ASSERT_EQ(tables.rows.size(), 311u);
    ASSERT_EQ(tables.lookups.size(), 23u);
    masterConfig m;
    ASSERT_EQ(m.cfg.itemCount(), 311);

    // The group prints turned round, from item name to letter. emplace refuses a name that is
    // already there, which exposes an item listed in two groups.
    std::map<std::string, char> groupOf;
    for (const auto& [letter, names] : groupMembers(m.cfg)) {
        for (const std::string& name : names) {
            EXPECT_TRUE(groupOf.emplace(name, letter).second) << name << " is in two groups";
        }
    }
    // The table gives a group as a single bit, the prints give it as a letter: bit 1 is A, bit 64
    // is G.
    const std::map<int32_t, char> letterOfGroup = {{1, 'A'},  {2, 'B'},  {4, 'C'}, {8, 'D'},
                                                   {16, 'E'}, {32, 'F'}, {64, 'G'}};
    for (const tableRow& row : tables.rows) {
        SCOPED_TRACE(std::to_string(row.id) + " " + row.key);
        const data_itm_Base* item = m.cfg.getItem(row.id);
        // Fatal, because the lines below dereference the pointer.
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->itmName(), row.key);
        // The search by name must lead to the very object found by id, not merely to an equal one.
        EXPECT_EQ(m.cfg.registry().findItem(row.key.c_str()), item);
        EXPECT_EQ(item->itmDataType(), typeCode(row.type));
        EXPECT_STREQ(item->itmFormat(), displayFormat(item->itmDataType()));
        EXPECT_EQ(item->itmAccessLevel(), 255);
        // P stands for file 1, the primary file; any other mark in the cell means file 0, whose
        // data is not saved.
        EXPECT_EQ(item->itmOwner(), m.cfg.registry().getFile(row.file == "P" ? 1 : 0));
        // Indexing adds a zero character for an item that no group printed, so a missing item
        // fails here like one in the wrong group.
        EXPECT_EQ(groupOf[row.key], letterOfGroup.at(row.group));
        EXPECT_EQ(itemText(m.cfg, row.id), defaultText(row));
        // Exact equality is right for these floats: the expected side is the nearest float to the
        // transcribed number, and the item has to hold that same float.
        EXPECT_EQ(item->itmMinLimit(), limitsOf(row).first);
        EXPECT_EQ(item->itmMaxLimit(), limitsOf(row).second);
        EXPECT_EQ(text(item->itmUnits()), row.units);
        EXPECT_EQ(text(item->itmLongName()), row.longName);
        EXPECT_EQ(text(item->itmHelp()), row.help);
        const auto valid = tables.validChars.find(row.key);
        const std::optional<std::string> validChars =
            valid == tables.validChars.end() ? std::nullopt : std::optional<std::string>(valid->second);
        EXPECT_EQ(text(item->itmValidChars()), validChars);

        std::vector<cfgLookupEntry> entries;
        item->itmLookupList(entries);
        // Comparing maps makes the order of the item's entries irrelevant. A row that names a
        // lookup without a table throws at at().
        std::map<int32_t, std::string> lookup;
        for (const cfgLookupEntry& entry : entries) lookup[entry.value] = entry.text;
        using lookupMap = std::map<int32_t, std::string>;
        const lookupMap expected = row.lookup.empty() ? lookupMap() : tables.lookups.at(row.lookup);
        EXPECT_EQ(lookup, expected);
    }
}

// The choices an item offers are the values it takes, by its range in the transcription:
// the menu offers no choice that Save then refuses, though a table may name more (Program
// Type's "No PTY" of -1, Blend's "No Blending", the DST schedule's "no schedule").
TEST(videvi_config, choicesAreTheLookupValuesTheItemTakes) {
    masterConfig m;
    // Four items with a known number of choices. The range check alone would also pass for a list
    // that is too short, so their sizes are compared as well.
    const std::map<std::string, size_t> offered = {{"MPS_StnInfPrgTyp", 32}, {"SrvInf_mpsPrgTyp", 32}, {"Blend_Control", 3}, {"DSTSchedule", 2}};
    size_t seen = 0;
    for (const tableRow& row : theTables().rows) {
        const data_itm_Base* item = m.cfg.getItem(row.id);
        std::vector<cfgLookupEntry> choices;
        item->itmChoiceList(choices);
        // Items without choices are skipped before their limits are read, because stoi would throw
        // on limit cells that are not numbers.
        if (choices.empty()) continue;
        SCOPED_TRACE(row.key);
        const auto named = offered.find(row.key);
        if (named != offered.end()) {
            EXPECT_EQ(choices.size(), named->second);
            ++seen;
        }
        for (const cfgLookupEntry& choice : choices) {
            EXPECT_GE(choice.value, std::stoi(row.min)) << choice.text;
            EXPECT_LE(choice.value, std::stoi(row.max)) << choice.text;
            // An empty refusal means the value is accepted, so each choice passes the same check
            // as a value typed in as text.
            EXPECT_EQ(cfgValueRefusal(*item, std::to_string(choice.value).c_str()), "") << choice.text;
        }
    }
    // Shows that the four items were really met with choices; one that had lost its list would
    // have been skipped above.
    EXPECT_EQ(seen, offered.size());
}

// A description that names what an item's values do, as "(0=UDP, 1=TCP)", says what its
// lookup texts say of them: an operator editing the file by it picks the value by it.
TEST(videvi_config, valuesNamedInADescriptionAreThoseOfTheLookup) {
    masterConfig m;
    int named = 0;
    for (const tableRow& row : theTables().rows) {
        const data_itm_Base* item = m.cfg.getItem(row.id);
        // The description is used as a text below and may be null.
        if (!item->itmLongName()) continue;
        std::vector<cfgLookupEntry> entries;
        item->itmLookupList(entries);
        std::map<int32_t, std::string> lookup;
        for (const cfgLookupEntry& entry : entries) {
            std::string text;  // "UDP (reverse)" reads "UDP reverse"
            // A text named in a description ends at the first comma or closing bracket, so it
            // cannot contain brackets itself. They are taken out of the lookup text to make the
            // two comparable.
            for (const char c : entry.text) {
                if (c != '(' && c != ')') text += c;
            }
            lookup[entry.value] = text;
        }
        // From "(0=UDP, 1=TCP)" this takes the pairs 0 with UDP and 1 with TCP.
        for (const patternMatch& value : allMatches(item->itmLongName(), "([0-9]+)=([^,)]+)")) {
            SCOPED_TRACE(std::string(item->itmName()) + ": " + item->itmLongName());
            const auto text = lookup.find(std::stoi(value[1]));
            ASSERT_NE(text, lookup.end()) << value[1] << " has no lookup text";
            // rfind from position 0 finds a match only at the start, so this is a prefix test: the
            // description may be shorter than the lookup text, as UDP is against "UDP normal".
            EXPECT_EQ(text->second.rfind(value[2], 0), 0u) << value[2] << " against " << text->second;
            ++named;
        }
    }
    // Without this the test would pass if no description matched the pattern.
    EXPECT_GT(named, 0);
}

TEST(videvi_config, idsWithoutRowsNameNoItem) {
    masterConfig m;
    std::set<int32_t> withRow;
    for (const tableRow& row : theTables().rows) withRow.insert(row.id);
    for (int32_t id = 0; id < 320; ++id) {
        // Compared in both directions: an id with a row must have a name, and one without must
        // have none.
        EXPECT_EQ(m.cfg.getItemName(id) != nullptr, withRow.count(id) == 1) << id;
    }
    // These ids are written out, so they are checked even if the transcription had a row for one
    // of them. The last two lie just outside the range of the loop.
    for (const int32_t id : {67, 72, 314, 315, 316, 320, -1}) EXPECT_EQ(m.cfg.getItemName(id), nullptr) << id;
}

TEST(videvi_config, filesAndGroupsOfTheMaster) {
    masterConfig m;
    struct fileCase {
        const char* path;
        const char* description;
        int32_t flashArea;
        size_t items;
    };
    // The items add up to the table's size: 23 not saved and 288 primary make 311. An area of -1
    // means that no flash lies behind the file.
    const fileCase files[] = {{"", "Not saved data", -1, 23},
                              {"qmPrimeConfig.cfg", "Primary System Configuration", 0, 288},
                              {"qmSecondaryConfig.cfg", "Secondary configuration data", -1, 0}};
    ASSERT_EQ(m.cfg.registry().fileCount(), 3);
    EXPECT_EQ(m.cfg.notSavedFileIndex(), 0);
    EXPECT_EQ(m.cfg.primaryFileIndex(), 1);
    EXPECT_EQ(m.cfg.secondaryFileIndex(), 2);
    for (int i = 0; i < 3; ++i) {
        const cfgFile* file = m.cfg.registry().getFile(i);
        EXPECT_EQ(file->path, files[i].path);
        EXPECT_EQ(file->description, files[i].description);
        EXPECT_EQ(file->flashAreaIndex, files[i].flashArea);
        EXPECT_EQ(file->minFlashSeconds, 2);
        EXPECT_EQ(file->master, 1);
        EXPECT_EQ(file->items.size(), files[i].items);
    }

    int length = 0;
    EXPECT_STREQ(m.cfg.groupListText(&length),
                 " Data Item Group List.....\n A. Basic config Parameters\n B. Core operating Parameters\n"
                 " C. SMX Parameters\n D. Station Information Parameters\n E. Scheduling Parameters\n"
                 " F. Service Information parameters\n G. Service Detail Data\n");
    // These also add up to 311 (131 + 6 + 35 + 16 + 48 + 75), so with G empty each item is in one
    // group.
    const std::map<char, size_t> counts = {{'A', 131}, {'B', 6}, {'C', 35}, {'D', 16}, {'E', 48}, {'F', 75}};
    auto members = groupMembers(m.cfg);
    for (const auto& [letter, count] : counts) EXPECT_EQ(members[letter].size(), count) << letter;
    EXPECT_TRUE(members['G'].empty());

    EXPECT_EQ(m.cfg.changedItems().size(), 311u) << "every item starts as changed";
    // The first call takes the flag and clears it, which is why the same call then returns false.
    EXPECT_TRUE(m.cfg.takeChangedFlag(319, true));
    EXPECT_FALSE(m.cfg.takeChangedFlag(319, true));
    EXPECT_EQ(m.cfg.addIntItem(3, 320, 1, 255, 0, 0, 1, "Beyond", nullptr, nullptr, nullptr, nullptr, nullptr), 0)
        << "there is no file 3";
    // The null shows that the refused call left no item behind.
    EXPECT_EQ(m.cfg.getItem(320), nullptr);
}

// ---- defining items ---------------------------------------------------------------------

TEST(videvi_config, defineConfigItemByIdAndRun) {
    traceLevel level{8};
    videvi_config cfg;
    // The configuration is only bound, not activated, so it starts without files; the first
    // defineConfigItem has to add them.
    cfg.context().bind(generic_cfg::masterMode, &level, nullptr);
    testing::internal::CaptureStdout();
    cfg.defineConfigItem(91);
    cfg.defineConfigItem(67);
    cfg.defineConfigItem(320);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(cfg.registry().fileCount(), 3) << "the files and groups come first";
    EXPECT_EQ(cfg.itemCount(), 0) << "91 lies inside a run; 67 is kept free";
    EXPECT_NE(out.find("No work done to add 91"), std::string::npos);
    EXPECT_NE(out.find("No work done to add 320"), std::string::npos);
    EXPECT_EQ(out.find("No work done to add 67"), std::string::npos);

    // Id 90 is the head of a run and defines all of it: 11 entries of three items each, 33 in all,
    // ids 90 to 122. Id 103 is 90 + 3 * 4 + 1, the second item of entry 04, and id 122 is 90 + 3 *
    // 10 + 2, the third of entry 10.
    cfg.defineConfigItem(90);
    EXPECT_EQ(cfg.itemCount(), 33);
    EXPECT_STREQ(cfg.getItemName(90), "SmxActChan_00");
    EXPECT_STREQ(cfg.getItemName(103), "MpsSize_04");
    EXPECT_STREQ(cfg.getItemName(122), "AasSize_10");
    EXPECT_EQ(itemText(cfg, 91), "18011");
    EXPECT_EQ(itemText(cfg, 103), "10");

    videvi_config am;
    am.context().bind(generic_cfg::masterMode, &level, nullptr);
    // Item 77 must exist and hold 4 before the run is defined, because the defaults of the run are
    // chosen at that moment. Without it item 91 starts at 18011, as above.
    am.defineConfigItem(77);
    am.getItem(77)->fromString("4");
    am.defineConfigItem(90);
    EXPECT_EQ(itemText(am, 91), "0") << "entry 00 carries no MPS in AM MA1";
    EXPECT_EQ(itemText(am, 103), "10");
}

// ---- activation -------------------------------------------------------------------------

struct openerCall {
    // What the opener was given at its last call, and how often it was called. The member result
    // works the other way: the test sets it and the opener returns it.
    int calls = 0;
    std::string programName;
    std::string keyPath;
    char keyId = 0;
    int rxSize = 0;
    int result = 0;
};
// Shared between the opener, a plain function without state of its own, and the test, which clears
// it before each activation.
openerCall openerSeen;

int recordingOpener(generic_cfg& cfg, const cfgLinkSetup& setup) {
    ++openerSeen.calls;
    openerSeen.programName = setup.programName;
    openerSeen.keyPath = setup.keyPath;
    openerSeen.keyId = setup.keyId;
    openerSeen.rxSize = setup.rxSize;
    // The link is attached only on success, and the configuration takes ownership of it. The
    // refused case therefore runs without a link.
    if (openerSeen.result == 0) cfg.attachLink(std::make_unique<recordingLink>());
    return openerSeen.result;
}

TEST(videvi_config, activationOpensTheLinkOnce) {
    // Puts the default opener back however the test ends, so later tests do not call the recording
    // one. Being declared first, it is destroyed last, after the configurations below.
    struct resetOpener {
        ~resetOpener() { setCfgLinkOpener(nullptr); }
    } reset;
    setCfgLinkOpener(recordingOpener);
    tempDir dir;
    workingDir here(dir.path());
    traceLevel level{0};

    openerSeen = {};
    videvi_config master;
    EXPECT_EQ(master.activateItemsAll(&level, nullptr, generic_cfg::masterMode, "qmMn.x", nullptr, 5), 0);
    EXPECT_EQ(openerSeen.calls, 1) << "adding the files does not open it again";
    EXPECT_EQ(openerSeen.programName, "qmMn.x");
    EXPECT_EQ(openerSeen.keyPath, ".");
    EXPECT_EQ(openerSeen.keyId, 'A');
    EXPECT_EQ(openerSeen.rxSize, 10000);
    EXPECT_NE(master.link(), nullptr);
    // The last argument of the activation arrives as the flash area of the primary file.
    EXPECT_EQ(master.registry().getFile(1)->flashAreaIndex, 5);
    EXPECT_EQ(master.itemCount(), 311);

    openerSeen = {};
    videvi_config client;
    EXPECT_EQ(client.activateItemsAll(&level, nullptr, generic_cfg::clientMode, "qmCU.x", nullptr, -1), 0);
    EXPECT_EQ(openerSeen.programName, "qmCU.x");
    EXPECT_EQ(client.registry().fileCount(), 3);
    EXPECT_EQ(client.itemCount(), 0) << "a client defines its items itself";
    EXPECT_EQ(client.registry().getFile(1)->flashAreaIndex, -1);
    client.addAllConfigItems();
    EXPECT_EQ(client.itemCount(), 311);
    // A change that would be due for flash on a master; with area -1 nothing may be queued.
    client.getItem(14)->fromString("-10");
    EXPECT_FALSE(client.flash().pending(1)) << "no flash behind the client's primary file";

    openerSeen = {};
    // Set after the clearing line above, which would otherwise put the result back to 0. The
    // activation has to hand this 1 on to its caller.
    openerSeen.result = 1;
    videvi_config refused;
    EXPECT_EQ(refused.activateItemsAll(&level, nullptr, generic_cfg::clientMode, "qmCU.x", nullptr, -1), 1);
    EXPECT_EQ(openerSeen.calls, 1);
    EXPECT_EQ(refused.registry().fileCount(), 3) << "the files and groups are still added";
    int length = 0;
    // G is the last group, so finding it shows that the adding of groups ran to its end despite
    // the refusal.
    EXPECT_NE(std::string(refused.groupListText(&length)).find(" G. Service Detail Data\n"), std::string::npos);
}

TEST(videvi_config, theMasterReadsItsFilesOverTheDefaults) {
    masterConfig m("TimeZone: 60\nUPDATE_FILE: x;reboot\nSIS_CNTRY_CD_ASCII: u$\n");
    EXPECT_EQ(itemText(m.cfg, 16), "60");
    // The whole value is refused, not cut at the semicolon. The valid TimeZone line before it is
    // still applied.
    EXPECT_EQ(itemText(m.cfg, 2), "update.tgz") << "a file cannot put a command into the update name";
    EXPECT_EQ(itemText(m.cfg, 133), "US") << "characters outside the set: refused, the default kept";
    EXPECT_EQ(itemText(m.cfg, 23), "14") << "not named: the default stays";
}

// ---- the edge cases of the table ------------------------------------------------------

// A value from a text is taken as it stands or refused in one report, the item keeping its
// value: a number beyond the limits or not in its list, a text beyond its length or with
// characters outside its set, a position the station information cannot read.
TEST(videvi_config, valuesFromTextsAreTakenAsTheyStandOrRefused) {
    // One value given as text, whether it is to be refused, and what the item holds afterwards, in
    // the form itemText returns.
    struct edge {
        const char* key;
        std::string value;
        bool refused;
        std::string held;
        const char* lookup;  // null: not checked
    };
    const std::string longText(200, 'm');
    // Many rows come in pairs around a limit. For EAS_NUM_SIS_BLKS 9 is refused while the larger
    // 12 is taken, so membership of the list decides and not the range. 268431360 and 268431361
    // are the same number as floats, so refusing only the second needs a comparison made before
    // any rounding to float.
    const edge edges[] = {
        {"TimeZone", "900", true, "-300", nullptr},
        {"TimeZone", "-800", false, "-800", nullptr},
        {"Monitor_Vol", "-45", true, "0.000000", nullptr},
        {"Monitor_Vol", "-30", false, "-30.000000", nullptr},
        {"Bypass_Enbl", "on", true, "0", "no"},
        {"Bypass_Enbl", "7", false, "1", "YES!"},  // a yes/no item's number: 0 no, any other yes
        {"LCD_AccessLvl", "9", true, "1", nullptr},
        {"LCD_AccessLvl", "0", false, "0", "View Only"},
        {"Sys_stat_count", "2147483647", false, "2147483647", nullptr},
        {"Imprtr_Status_count", "-1", true, "0", nullptr},
        {"PrmryCarrierCfg", "0", true, "1", "FM MP1-MP3 Dynamic"},
        {"PrmryCarrierCfg", "5", false, "5", "AM MA3"},
        {"SYNC_10MHZ_DAC_VALUE", "268431360", false, "268431360", nullptr},
        {"SYNC_10MHZ_DAC_VALUE", "268431361", true, "134213632", nullptr},
        {"DvrstyDly_Reqd_Anlg", "25.5", true, "0.000000", nullptr},
        {"SIS_Plid1_03", "-5", true, "-1", "--- empty ---"},
        {"SIS_Nplds_12", "3", true, "2", nullptr},
        {"EAS_NUM_SIS_BLKS", "9", true, "8", " 8 Blocks"},
        {"EAS_NUM_SIS_BLKS", "12", false, "12", "12 Blocks"},
        {"SIS_CsStdNme", "KABCDE", true, "KQVR", nullptr},
        {"SIS_CsStdNme", "k q", true, "KQVR", nullptr},
        {"SIS_StnMsgMsg", longText, true, " ", nullptr},
        {"SIS_StnMsgMsg", longText.substr(0, 190), false, longText.substr(0, 190), nullptr},
        {"AntennaLatitude", "X012.34567", true, "N000.00000", nullptr},
        {"AntennaLongitude", "E012.345678", true, "W000.00000", nullptr},
        {"UPDATE_FILE", "$(halt) up.tgz", true, "update.tgz", nullptr},
        {"MPS_StnInfPrgTyp", "31", false, "31", "(031) Alert"},
    };
    for (const edge& e : edges) {
        // The brackets are needed: the key is a plain pointer, and adding a literal to it directly
        // would not compile.
        SCOPED_TRACE(e.key + (": " + e.value));
        // A new configuration for each row, so that the held value is compared with the default
        // and the report count belongs to this value alone.
        masterConfig m;
        const data_itm_Base* item = m.cfg.registry().findItem(e.key);
        ASSERT_NE(item, nullptr);
        m.apply(e.key + (": " + e.value) + "\n");
        EXPECT_EQ(itemText(m.cfg, item->itmId()), e.held);
        if (e.lookup) {
            // The lookup text follows the value held, not the one offered: after the refused "on"
            // the item still reads "no".
            EXPECT_STREQ(item->lookupText(), e.lookup);
        }
        // Also checks that a value taken in another form, such as 7 held as 1, is not reported.
        EXPECT_EQ(m.sink.reports().size(), e.refused ? 1u : 0u);
    }
}

TEST(videvi_config, startingValuesAndTheirTexts) {
    struct start {
        int32_t id;
        const char* held;
        const char* lookup;
    };
    // The texts are compared with their padding, as in " 8 Blocks". Item 24 is a time and still
    // answers with a text instead of a null pointer.
    const start starts[] = {
        {55, "2", "Error"},    {60, "1", "Invalid Lookup"}, {61, "1", "Warning"},
        {87, "6", "Default"},  {88, "6", "Default"},        {89, "4", "PCMM"},
        {161, "-1", "--- empty ---"},                      {152, "0", "STATION ID"},
        {24, "0000-00-00 00:00:00", "Invalid Lookup"},     {319, "0", "No"},
        {5, "0", "UDP (normal)"}, {84, "0", "(000) No PTY"}, {317, "8", " 8 Blocks"},
    };
    masterConfig m;
    for (const start& s : starts) {
        SCOPED_TRACE(s.id);
        EXPECT_EQ(itemText(m.cfg, s.id), s.held);
        EXPECT_STREQ(m.cfg.getItem(s.id)->lookupText(), s.lookup);
    }
}

// No path puts a character outside the set into an item: a configuration text or a change
// request is refused, a change by id takes the set's characters.
TEST(videvi_config, everyApplyingPathKeepsTheValidCharacters) {
    masterConfig m;
    const data_itm_Base* updateFile = m.cfg.getItem(2);
    m.apply("UPDATE_FILE: x;reboot\n");
    EXPECT_EQ(itemText(m.cfg, 2), "update.tgz") << "a file, a flash record body or a text message";
    // The call returns 0 although the value is refused, so only the text held afterwards shows the
    // refusal.
    EXPECT_EQ(m.cfg.changeDataItem(m.cfg.getItem(2), "y|halt"), 0);
    EXPECT_EQ(itemText(m.cfg, 2), "update.tgz") << "a change request as it arrives from a client";
    EXPECT_EQ(m.cfg.changeValue(2, "z`ls`"), 0);
    // Each backquote is replaced by an a and the length stays at five characters. This path
    // changes the text where the others leave the item alone.
    EXPECT_EQ(itemText(m.cfg, 2), "zalsa");
    EXPECT_EQ(m.cfg.applyItemText("UPDATE_FILE", "update.tgz"), 0);
    EXPECT_EQ(itemText(m.cfg, 2), "update.tgz") << "valid text passes unchanged";
    // Two changes count: to zalsa and back to update.tgz. The two refused values leave the count
    // as it was.
    EXPECT_EQ(updateFile->itmChangeCount(), 2);
}

}  // namespace
