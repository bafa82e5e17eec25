// Building the menu tree from rows: every refused row with its report, the rows kept
// before it, access levels lowered up the ancestors, visibility per level with the
// selection kept, the label fallbacks and the window rule.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/videvi_config.h"
#include "recorders.h"
#include "treeTestForm.h"

namespace {

constexpr treeItemDef endRow{-1, -1, 0, 0, nullptr, nullptr, 0, nullptr};

struct treeBuild : testing::Test {
    treeBuild() {
        cfg.addAllConfigItems();
        cfg.changedItems().clear();
    }
    int build(const std::vector<treeItemDef>& rows, const treeItemDef* second = nullptr, int32_t access = 2) {
        table = rows;
        table.push_back(endRow);
        return form.TreeEditInit(&cfg, table.data(), &log, 3, 1, 0, 20, nullptr, 0, access, second);
    }
    std::vector<std::string> reports() const {
        return sink.reports();
    }
    std::vector<int32_t> visibleIds(const treeItem& node) const {
        std::vector<int32_t> ids;
        for (const treeItem* child : node.visible()) ids.push_back(child->id());
        return ids;
    }

    recordingSyslog sink;
    ErrTrcLog log{&sink};
    videvi_config cfg;
    treeTestForm form;
    std::vector<treeItemDef> table;
};

TEST_F(treeBuild, everyRefusedRowReportsItsTextAndKeepsTheRowsBefore) {
    const treeItemDef menu{-1, 400, 0, 0, "MENU", "Menu", 0, nullptr};
    const treeItemDef gain{400, 3, 1, 0, "GAIN", "Gain", 0, nullptr};
    struct badCase {
        treeItemDef row;
        const char* report;
    };
    const badCase cases[] = {
        {{999, 5, 1, 0, "X", "Orphan", 0, nullptr},
         "Err #21001 in treeEdit::initError(): Error in tree edit init: Parent item does not exist. Item='Orphan' ID=5"},
        {{400, 3, 1, 0, "X", "Twice", 0, nullptr},
         "Err #21001 in treeEdit::initError(): Error in tree edit init: Parent already contains this item. "
         "Item='Twice' ID=3"},
        {{400, 319, 3, 0, "X", "Low", 0, nullptr},
         "Err #21001 in treeEdit::initError(): Error in tree edit init: 'Special' edit items must be between "
         "treeITM_SPECIAL_START and treeITM_SPECIAL_END. Item='Low' ID=319"},
        {{400, 340, 3, 0, "X", "NoHandler", 0, nullptr},
         "Err #21001 in treeEdit::initError(): Error in tree edit init: Special handler does not exist for item. "
         "Item='NoHandler' ID=340"},
        {{400, 322, 4, 0, "X", "TextAction", 0, nullptr},
         "Err #21001 in treeEdit::initError(): Error in tree edit init: Special handler does not exist for item. "
         "Item='TextAction' ID=322"},
        {{400, 400, 0, 0, "X", "Again", 0, nullptr},
         "Err #21001 in treeEdit::initError(): Error in tree edit init: Navigation item appears more than once. "
         "Item='Again' ID=400"},
        {{400, 67, 1, 0, "X", "Unknown", 0, nullptr},
         "Err #21001 in treeEdit::initError(): Error in tree edit init: Not a registered / subscribed to item. "
         "Item='Unknown' ID=67"},
        {{400, 7, 9, 0, "X", "OddType", 0, nullptr},
         "Err #21001 in treeEdit::initError(): Error in tree edit init: Item did not get assigned to structure. "
         "Item='OddType' ID=7"},
        {{400, -5, 1, 0, "X", "Negative", 0, nullptr},
         "Err #21003 in treeEdit::TreeEditInitBase(): Tree item list must end with itemID=-1 and parentItemID=-1"},
    };
    for (const badCase& c : cases) {
        const size_t before = sink.entries().size();
        treeTestForm fresh;
        table = {menu, gain, c.row, {400, 4, 1, 0, "AFTER", "After", 0, nullptr}, endRow};
        EXPECT_EQ(fresh.TreeEditInit(&cfg, table.data(), &log, 3, 1, 0, 20, nullptr, 0, 2, nullptr), 1)
            << c.row.longLabel;
        const std::vector<std::string> all = reports();
        EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(before), all.end()),
                  std::vector<std::string>{c.report});
        EXPECT_EQ(fresh.nodeCount(), 3) << "root, menu and gain stay; nothing after the bad row";
    }
}

TEST_F(treeBuild, validSpecialRowsAndSharedDataItemsBuild) {
    EXPECT_EQ(build({{-1, 400, 0, 0, "A", "A", 0, nullptr},
                     {-1, 401, 0, 0, "B", "B", 0, nullptr},
                     {400, 3, 1, 0, "GAIN", "Gain", 0, nullptr},
                     {401, 3, 1, 0, "GAIN", "Gain", 0, nullptr},
                     {400, 330, 3, 0, "LEVELS", "Levels", 0, nullptr},
                     {400, 322, 3, 0, "CONTRAST", "Contrast", 0, nullptr},
                     {400, 336, 4, 0, "VERSION", "Version", 0, nullptr}}),
              0);
    EXPECT_TRUE(sink.entries().empty());
    EXPECT_EQ(form.nodeCount(), 8);
}

TEST_F(treeBuild, anEndRowOnlyOrAnEmptySecondTableStillBuilds) {
    EXPECT_EQ(build({}), 0);
    EXPECT_EQ(form.nodeCount(), 1);
    EXPECT_EQ(form.rootNode()->longLabel(), "Top Level");
    EXPECT_EQ(form.rootNode()->visibleCount(), 0);

    EXPECT_EQ(build({{-1, 400, 0, 0, "A", "A", 0, nullptr}}, &endRow), 0);
    EXPECT_EQ(form.nodeCount(), 2);
    const treeItemDef second[] = {{400, 3, 1, 0, "GAIN", "Gain", 0, nullptr}, endRow};
    EXPECT_EQ(build({{-1, 400, 0, 0, "A", "A", 0, nullptr}}, second), 0);
    EXPECT_EQ(form.nodeCount(), 3) << "the second table's rows follow the first's";
}

TEST_F(treeBuild, aMenuIsVisibleWheneverADescendantIs) {
    ASSERT_EQ(build({{-1, 400, 0, 4, "TOP", "Top", 0, nullptr},
                     {400, 401, 0, 4, "MID", "Mid", 0, nullptr},
                     {401, 3, 1, 1, "GAIN", "Gain", 0, nullptr},
                     {-1, 402, 0, 3, "HIGH", "High", 0, nullptr}},
                    nullptr, 1),
              0);
    EXPECT_EQ(visibleIds(*form.rootNode()), std::vector<int32_t>{400});
    EXPECT_EQ(form.rootNode()->children()[0]->access(), 1);
    EXPECT_EQ(form.rootNode()->children()[0]->children()[0]->access(), 1);
    EXPECT_EQ(form.rootNode()->access(), 0);
}

TEST_F(treeBuild, visibleListsFollowTheLevelAndKeepTheSelection) {
    ASSERT_EQ(build({{-1, 400, 0, 0, "A", "A", 0, nullptr},
                     {-1, 401, 0, 3, "B", "B", 0, nullptr},
                     {-1, 402, 0, 0, "C", "C", 0, nullptr},
                     {-1, 403, 0, 3, "D", "D", 0, nullptr}},
                    nullptr, 4),
              0);
    treeItem& root = *form.rootNode();
    EXPECT_EQ(visibleIds(root), (std::vector<int32_t>{400, 401, 402, 403}));
    root.setSelection(2);
    EXPECT_EQ(root.rebuildVisibleChildren(1), 2);
    EXPECT_EQ(visibleIds(root), (std::vector<int32_t>{400, 402}));
    EXPECT_EQ(root.selectedChild()->id(), 402) << "the selected child stays selected";
    root.setSelection(99);
    EXPECT_EQ(root.selectedIndex(), 1) << "clamped to the list";
    EXPECT_EQ(root.rebuildVisibleChildren(4), 4);
    EXPECT_EQ(root.selectedChild()->id(), 402);
    root.setSelection(3);
    EXPECT_EQ(root.rebuildVisibleChildren(0), 2);
    EXPECT_EQ(root.selectedChild()->id(), 402) << "a hidden selection is clamped to the list";
}

TEST_F(treeBuild, anEmptyLabelTakesTheOther) {
    ASSERT_EQ(build({{-1, 400, 0, 0, "", "Long Only", 0, nullptr},
                     {-1, 401, 0, 0, "SHORT ONLY", nullptr, 0, nullptr},
                     {400, 3, 1, 0, "GAIN", "Gain", 0, nullptr},
                     {401, 4, 1, 0, "BLEND", "Blend", 0, "Own help"}}),
              0);
    const treeItem& longOnly = *form.rootNode()->children()[0];
    const treeItem& shortOnly = *form.rootNode()->children()[1];
    EXPECT_EQ(longOnly.shortLabel(), "Long Only");
    EXPECT_EQ(shortOnly.longLabel(), "SHORT ONLY");
    EXPECT_EQ(form.rootNode()->labelWidthMax(treeItem::longLabelIndex), 10);
    EXPECT_STREQ(longOnly.children()[0]->helpText(), cfg.getItem(3)->itmHelp()) << "the item's help";
    EXPECT_STREQ(shortOnly.children()[0]->helpText(), "Own help");

    // The header shows the short label, or the long one in its place.
    form.keys({treeEditKey::right});
    EXPECT_EQ(form.line(0), "Long Only         FM");
    form.keys({treeEditKey::left, treeEditKey::down, treeEditKey::right});
    EXPECT_EQ(form.line(0), "SHORT ONLY        FM");
}

TEST(treeWindow, oneFollowingEntryStaysInViewExceptAtTheLast) {
    struct step {
        int selected;
        int top;
        int shown;
        int expectedTop;
    };
    // Ten entries (last 9).
    const step steps[] = {
        {0, 0, 3, 0}, {1, 0, 3, 0}, {2, 0, 3, 1}, {3, 1, 3, 2}, {8, 6, 3, 7}, {9, 7, 3, 7},
        {8, 7, 3, 7}, {7, 7, 3, 6}, {0, 1, 3, 0}, {5, 0, 2, 5}, {9, 0, 2, 8},
        {4, 0, 1, 4}, {4, 4, 1, 4}, {9, 2, 1, 9},  // one line: the selection itself stays in view
    };
    for (const step& s : steps)
        EXPECT_EQ(windowTop(s.selected, s.top, 9, s.shown), s.expectedTop)
            << "selected " << s.selected << " top " << s.top << " shown " << s.shown;
}

TEST(treeTextList, itsListIsItsTexts) {
    treeItemTextList list;
    list.initItem({-1, 500, 0, 0, "LOG", "Log", 0, nullptr}, nullptr, nullptr);
    list.setTexts({"one", "two", "three"});
    list.setSelection(7);
    EXPECT_EQ(list.rebuildVisibleChildren(2), 3);
    EXPECT_EQ(list.selectedIndex(), 2);
    EXPECT_EQ(list.builtLevel(), 2);
    list.setTexts({});
    EXPECT_EQ(list.rebuildVisibleChildren(2), 0);
    EXPECT_EQ(list.selectedIndex(), -1);
}

}  // namespace
