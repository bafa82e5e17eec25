// The control unit's menu tables against a transcription of the menu's description
// (tests/ui/cuMenu.table), and the real tables built over the whole item table.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "config/videvi_config.h"
#include "qmCU/cuMenuTables.h"
#include "recorders.h"
#include "textPatterns.h"
#include "treeTestForm.h"

namespace {

// Holds the labels as std::string, so that two rows compare by text and not by the address of a
// label, which the tables under test hold as plain pointers.
struct row {
    int32_t parent, id, type, access;
    std::string shortLabel, longLabel;
    bool operator==(const row& o) const {
        return parent == o.parent && id == o.id && type == o.type && access == o.access &&
               shortLabel == o.shortLabel && longLabel == o.longLabel;
    }
};
// Lets gtest print a mismatching row; from the id on, the form is the one the transcription's own
// rows have, so a printed row can be searched for there.
std::ostream& operator<<(std::ostream& out, const row& r) {
    return out << r.parent << " " << r.id << " \"" << r.shortLabel << "\" / \"" << r.longLabel << "\" (" << r.type
               << ", " << r.access << ")";
}

struct transcription {
    std::map<int32_t, std::vector<row>> menu;   // by parent, in order
    std::map<int32_t, std::vector<row>> panel;
};

// Each line gives a parent, a colon and that parent's rows. A file that cannot be opened throws
// nothing here: it leaves only the payload rows added below, and the caller's check of the row
// count fails.
transcription readTranscription() {
    transcription t;
    std::ifstream in(QM_SOURCE_DIR "/tests/ui/cuMenu.table");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const bool panel = line.rfind("panel ", 0) == 0;
        // Drops the six characters of "panel " so that the line starts with its parent number, as
        // a menu line does.
        if (panel) line = line.substr(6);
        const int32_t parent = std::stoi(line.substr(0, line.find(':')));
        auto& rows = (panel ? t.panel : t.menu)[parent];
        // The groups follow the text (id, labels, type, access) while row wants type and access
        // before the labels, hence the indexes out of order.
        for (const patternMatch& m : allMatches(line, R"re((\d+) "([^"]*)" / "([^"]*)" \((\d), (\d)\))re"))
            rows.push_back({parent, std::stoi(m[1]), std::stoi(m[4]), std::stoi(m[5]), m[2], m[3]});
    }
    // The SIS payload rows follow the rows of 350 by their rule.
    for (int b = 0; b <= 15; ++b) {
        // Two ids are used of every three: block 0 gives 151 and 152, block 1 gives 154 and 155,
        // block 15 gives 196 and 197. That makes 32 rows.
        for (int p = 1; p <= 2; ++p) {
            char shortLabel[32];
            char longLabel[32];
            snprintf(shortLabel, sizeof shortLabel, "BLOCK %2d PAYLOAD %d", b, p);
            snprintf(longLabel, sizeof longLabel, "Block %2d Payload %d", b, p);
            t.menu[350].push_back({350, 150 + 3 * b + p, 1, 1, shortLabel, longLabel});
        }
    }
    return t;
}

// Takes no length: the walk stops at the first end row, which is not returned, and the checks
// after the loop look at that row. They are EXPECTs because gtest's ASSERT macros cannot be used
// in a function that returns a value.
std::vector<row> rowsOf(const treeItemDef* table) {
    std::vector<row> rows;
    for (; !isEndRow(*table); ++table) {
        EXPECT_EQ(table->reserved, 0);
        EXPECT_EQ(table->helpText, nullptr);
        rows.push_back({table->parentItemID, table->itemID, table->itemType, table->accessLevel, table->shortLabel,
                        table->longLabel});
    }
    EXPECT_EQ(table->itemType, 0);
    EXPECT_EQ(table->accessLevel, 0);
    EXPECT_EQ(table->shortLabel, nullptr);
    EXPECT_EQ(table->longLabel, nullptr);
    return rows;
}

TEST(cuMenuTables, theRowsAreTheTranscribedRowsInTheirOrder) {
    transcription t = readTranscription();
    std::vector<row> expected = t.menu[-1];
    // The table lists each child of 347 directly followed by its own children. The lookup inside
    // the loop may add an empty entry for a childless id; a std::map keeps its references valid
    // then, so the vector being walked stays in place.
    for (const row& menu : t.menu[347]) {
        expected.push_back(menu);
        expected.insert(expected.end(), t.menu[menu.id].begin(), t.menu[menu.id].end());
    }
    expected.insert(expected.end(), t.menu[361].begin(), t.menu[361].end());
    ASSERT_EQ(expected.size(), 132u);
    EXPECT_EQ(rowsOf(cuMenuTable), expected);
    // One more than the 132 rows, for the end row; a row placed behind the end row would show up
    // here, although rowsOf never reaches it.
    EXPECT_EQ(std::size(cuMenuTable), 133u);

    std::vector<row> panel = t.panel[-1];
    panel.insert(panel.end(), t.panel[372].begin(), t.panel[372].end());
    EXPECT_EQ(rowsOf(cuPanelSettingsTable), panel);
    EXPECT_EQ(std::size(cuPanelSettingsTable), 7u);
}

// The order of the members matters: log takes the address of sink, and the tests hand cfg and log
// to form, which is declared last and so destroyed first.
struct realTables : testing::Test {
    realTables() { cfg.addAllConfigItems(); }
    recordingSyslog sink;
    ErrTrcLog log{&sink};
    videvi_config cfg;
    treeTestForm form;
};

// Every node, by walking the tree.
void walk(treeItem& node, std::vector<treeItem*>& out) {
    // Puts a node before its descendants; the node the walk starts from is not added.
    for (treeItem* child : node.children()) {
        out.push_back(child);
        walk(*child, out);
    }
}

TEST_F(realTables, atLevelTwoOnlyTheLogsAreHidden) {
    ASSERT_EQ(form.TreeEditInit(&cfg, cuMenuTable, &log, 3, 1, 0, 20, nullptr, 0, 2, cuPanelSettingsTable), 0);
    EXPECT_TRUE(sink.entries().empty());
    // The root itself, the 132 menu rows and the 6 panel rows; end rows make no node.
    EXPECT_EQ(form.nodeCount(), 1 + 132 + 6);
    std::vector<treeItem*> all;
    walk(*form.rootNode(), all);
    int hidden = 0;
    for (treeItem* node : all) {
        treeItem* parent = node->parentNode();
        // Each parent holds its own list of visible children, so it is rebuilt for level 2 before
        // the node is looked up in it.
        parent->rebuildVisibleChildren(2);
        const auto& shown = parent->visible();
        const bool visible = std::find(shown.begin(), shown.end(), node) != shown.end();
        const bool logs = node->id() == 351 || parent->id() == 351;
        EXPECT_EQ(visible, !logs) << node->longLabel();
        hidden += visible ? 0 : 1;
    }
    // With the check above, these are 351 and three rows below it.
    EXPECT_EQ(hidden, 4);
    std::vector<std::string> roots;
    for (const treeItem* node : form.rootNode()->visible()) roots.push_back(node->longLabel());
    EXPECT_EQ(roots, (std::vector<std::string>{"Edit Settings", "View Status", "LCD Settings"}));
}

// The same set-up without the panel's table: "LCD Settings" must be missing from the roots, and
// the rest must stay.
TEST_F(realTables, theTerminalGetsNoPanelSettings) {
    ASSERT_EQ(form.TreeEditInit(&cfg, cuMenuTable, &log, 3, 1, 0, 20, nullptr, 0, 2, nullptr), 0);
    std::vector<std::string> roots;
    for (const treeItem* node : form.rootNode()->visible()) roots.push_back(node->longLabel());
    EXPECT_EQ(roots, (std::vector<std::string>{"Edit Settings", "View Status"}));
}

}  // namespace
