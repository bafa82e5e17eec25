// Building the menu tree from its tables, with every check of a row and its error, and
// setting up the editor's display lines.
#include <algorithm>

#include "config/data_itm_Base.h"
#include "config/generic_cfg.h"
#include "services/errTrcLog.h"
#include "ui/treeEditor.h"

namespace {
// The tables never hold this row: TreeEditInitBase builds the root node from it and files it under
// ID -1, so a table row whose parent is -1 hangs directly below the top level.
constexpr treeItemDef rootRow{-1, -1, treeItemType::navigation, 0, "Top Level", "Top Level", 0, nullptr};
}

// Returns 1 after reporting, so that addRow can report and fail in one return statement.
int treeEditor::initError(const char* text, const treeItemDef& row) const {
    reportError(errLog, 3, 21001, "treeEdit", "initError", __LINE__, "Error in tree edit init: %s. Item='%s' ID=%i",
                text, row.longLabel ? row.longLabel : "", row.itemID);
    return 1;
}

// Lays the screen out as header, body and footer lines in that order and notes which line numbers
// belong to which. With 1 header, 3 body and 0 footer lines, bodyTable holds 1, 2, 3 and
// headerFooterTable holds 0. Drawing goes through these tables.
void treeEditor::setUpLines(int bodyLines, int headerCount, int footerLines, int lineWidth) {
    width = std::clamp(lineWidth, 1, menuLines::maxWidth);
    headerLines = std::max(0, headerCount);
    const int body = std::max(0, bodyLines);
    const int total = headerLines + body + std::max(0, footerLines);
    lines.assign(static_cast<size_t>(total), lineBuffer{});
    // Mark 0 means a line must be written from its first column; -1 would mean unchanged.
    marks.assign(static_cast<size_t>(total), 0);
    bodyTable.clear();
    headerFooterTable.clear();
    for (int i = 0; i < total; ++i) {
        lineBuffer& line = lines[static_cast<size_t>(i)];
        menuLines::fill(line.data(), menuLines::maxWidth);
        line[static_cast<size_t>(width)] = '\0';
        if (i >= headerLines && i < headerLines + body) bodyTable.push_back(i);
        else headerFooterTable.push_back(i);
    }
    allLinesChanged = true;
}

// Makes a node from one row, or reports and returns 1 without adding anything. The parent must
// come earlier in the tables, because it is looked up among the navigation rows added so far.
int treeEditor::addRow(const treeItemDef& row) {
    const int32_t id = row.itemID;
    QM_TRACE(pTraceLevel, 3, "Adding %s  it=%i  parent=%i\n", row.longLabel ? row.longLabel : "", id,
             row.parentItemID);
    if (id < 0) {
        reportError(errLog, 3, 21003, "treeEdit", "TreeEditInitBase", __LINE__,
                    "Tree item list must end with itemID=-1 and parentItemID=-1");
        return 1;
    }
    const auto parentAt = navigationById.find(row.parentItemID);
    if (parentAt == navigationById.end()) return initError("Parent item does not exist", row);
    treeItem* parent = parentAt->second;
    if (parent->hasChild(id)) return initError("Parent already contains this item", row);

    data_itm_Base* item = nullptr;
    bool screen = false;
    switch (row.itemType) {
        case treeItemType::special:
        case treeItemType::specialText:
            if (row.itemType == treeItemType::special && (id < treeITM_SPECIAL_START || id > treeITM_SPECIAL_END))
                return initError("'Special' edit items must be between treeITM_SPECIAL_START and treeITM_SPECIAL_END",
                                 row);
            // An action gets no screen: rightKey hands its ID out as a pending action instead of
            // entering it.
            if (row.itemType == treeItemType::special && isSpecialAction(id)) break;
            if (!hasSpecialHandler(id)) return initError("Special handler does not exist for item", row);
            screen = true;
            QM_TRACE(pTraceLevel, 1, "Init special item %i\n", id);
            break;
        case treeItemType::navigation:
            // Child rows find their parent by this ID, so a second navigation row with it would
            // make the parent ambiguous.
            if (navigationById.count(id)) return initError("Navigation item appears more than once", row);
            break;
        case treeItemType::editable:
        case treeItemType::shown:
            item = cfg ? cfg->getItem(id) : nullptr;
            if (!item) return initError("Not a registered / subscribed to item", row);
            break;
        default:
            return initError("Item did not get assigned to structure", row);
    }

    // The vector owns the node. The raw pointers kept by the parent and by navigationById stay
    // good when the vector grows, since only the owning pointers move.
    nodes.push_back(std::make_unique<treeItem>());
    treeItem* node = nodes.back().get();
    node->initItem(row, parent, item);
    node->setScreenHandler(screen);
    if (item && id == accessLevelItem) access_ = item->rawValue();
    if (row.itemType == treeItemType::navigation) navigationById[id] = node;
    parent->addChild(node);
    return 0;
}

int treeEditor::TreeEditInitBase(generic_cfg* config, const treeItemDef* table, ErrTrcLog* log, int bodyLines,
                                 int headerCount, int footerLines, int lineWidth, traceLevel* level,
                                 int32_t access, const treeItemDef* secondTable) {
    cfg = config;
    errLog = log;
    access_ = access;
    pTraceLevel = level ? level : &ownTraceLevel;
    nodes.clear();
    navigationById.clear();
    edit = editControl{};
    // Empties the configuration's own set and flag, so that the first poll does not collect
    // changes from before the build.
    collectCfgChanges();
    clearChangedItems();
    // The lines come first, so that a failed build still leaves a screen to draw on.
    setUpLines(bodyLines, headerCount, footerLines, lineWidth);

    nodes.push_back(std::make_unique<treeItem>());
    root = current = nodes.back().get();
    root->initItem(rootRow, nullptr, nullptr);
    mode_ = editorMode::navigation;
    valueView = false;
    navigationById[-1] = root;

    // Both tables share navigationById, so rows of the second may hang below navigation rows of
    // the first. The first faulty row ends the build.
    for (const treeItemDef* part : {table, secondTable}) {
        if (!part || isEndRow(part[0])) continue;
        for (const treeItemDef* row = part; !isEndRow(*row); ++row)
            if (addRow(*row) != 0) return 1;
    }
    // Done after the last row, because a row for the access level item replaces access_.
    root->rebuildVisibleChildren(access_);
    return 0;
}
