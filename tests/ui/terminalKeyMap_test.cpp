// The terminal's keys against ncurses' own key codes, and what Backspace and Delete do in
// the editor.
#include <gtest/gtest.h>

#include <memory>

#include "cfgTestItems.h"
#include "config/videvi_config.h"
#include "qmCU/cuMenuTables.h"
#include "treeTestForm.h"
#include "ui/terminalKeyMap.h"

#define NCURSES_NOMACROS
#include <curses.h>

namespace {

using namespace treeEditKey;

// The upper entries are translated, the rest must come through unchanged: printable characters,
// keys without a meaning in the editor, and -1, which curses returns when no key is waiting.
// KEY_ENTER and 127 are also passed on as they are; only '\n' and '\r' select.
TEST(terminalKeyMap, ncursesKeysToEditorKeys) {
    const struct {
        int terminal;
        int32_t editor;
    } cases[] = {
        {'\n', selectKey},   {'\r', selectKey},      {27, escape},          {KEY_BACKSPACE, escape},
        {KEY_DC, escape},    {KEY_DOWN, down},       {KEY_UP, up},          {KEY_LEFT, left},
        {KEY_RIGHT, right},  {KEY_IC, insertKey},    {'a', 'a'},            {'~', '~'},
        {KEY_ENTER, KEY_ENTER}, {KEY_HOME, KEY_HOME}, {127, 127},           {-1, -1},
    };
    for (const auto& c : cases) EXPECT_EQ(mapTerminalKey(c.terminal), c.editor) << c.terminal;
}

TEST(terminalKeyMap, backspaceAndDeleteReturnFromTheValueViewToTheRoot) {
    videvi_config cfg;
    cfg.addAllConfigItems();
    cfg.attachLink(std::make_unique<recordingLink>());
    ErrTrcLog log;
    // A new form for each key starts again at the root, while the configuration and log outlive
    // all three.
    for (const int key : {27, KEY_BACKSPACE, KEY_DC}) {
        SCOPED_TRACE(key);
        treeTestForm form;
        ASSERT_EQ(form.TreeEditInit(&cfg, cuMenuTable, &log, 3, 1, 0, 20, nullptr, 0, 2, nullptr), 0);
        for (const int terminal : {KEY_RIGHT, KEY_RIGHT, KEY_RIGHT}) form.key(mapTerminalKey(terminal));
        // Without this check a walk that stopped early could still pass the tests for the root
        // below.
        ASSERT_TRUE(form.inValueView());
        // One press leaves all three levels at once, not just the value view.
        form.key(mapTerminalKey(key));
        EXPECT_EQ(form.currentNode(), form.rootNode());
        EXPECT_FALSE(form.inValueView());
        EXPECT_EQ(form.line(0), "MAIN MENU    KQVR-FM");
    }
}

}  // namespace
