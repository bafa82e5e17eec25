// The menu tree's nodes: building from rows, visibility by access level and the list
// state that the editor's keys move.
#include "ui/treeItem.h"

#include <algorithm>
#include <utility>

#include "config/data_itm_Base.h"

// Holds the list logic behind the menu: nodes take their data from table rows, are linked to
// parents, and are filtered by access level into the visible list that selection and scrolling
// work on. A node is initialised before it is added, because adding reads its labels and level and
// climbs the parent links. Rebuilding the visible list then settles selected, top and last, which
// the movement and window functions rely on. Text lists share that cursor state but count texts
// instead of children.
int windowTop(int selected, int top, int last, int shownLines) {
    const int span = shownLines - 1;
    // With 5 lines, top 0 and last 9, selecting 4 gives top 1, so entry 5 shows below it;
    // selecting 9 gives top 5, with nothing to leave room for.
    if (selected >= top + span) {
        // With a single shown line the selection itself must stay in view.
        top = selected - span + (selected != last && span > 0 ? 1 : 0);
    } else if (top >= selected) {
        top = selected - 1;
    }
    return std::max(top, 0);
}

void treeItem::initItem(const treeItemDef& row, treeItem* parentNode, data_itm_Base* item) {
    selected = top = last = -1;
    childrenAdded = 0;
    visibleLevel = neverBuiltLevel;
    parent = parentNode;
    std::fill(std::begin(labelWidths), std::end(labelWidths), 0);
    itemID = row.itemID;
    parentItemID = row.parentItemID;
    itemType = row.itemType;
    accessLevel = row.accessLevel;
    helpText_ = row.helpText;
    // Only the pointer is kept, so the help text must outlive the node.
    if (!helpText_ && item) {
        const char* help = item->itmHelp();
        helpText_ = help && *help ? help : item->itmLongName();
    }
    dataFlag = itemType == treeItemType::editable || itemType == treeItemType::shown;
    labels[shortLabelIndex] = row.shortLabel ? row.shortLabel : "";
    labels[longLabelIndex] = row.longLabel ? row.longLabel : "";
    if (labels[shortLabelIndex].empty()) labels[shortLabelIndex] = labels[longLabelIndex];
    if (labels[longLabelIndex].empty()) labels[longLabelIndex] = labels[shortLabelIndex];
    boundItem_ = item;
    lookupCount_ = item ? item->itmLookupCount() : 0;
    unitText_ = item ? item->itmUnits() : nullptr;
}

void treeItem::addChild(treeItem* child) {
    allChildren.push_back(child);
    childById[child->itemID] = child;
    ++childrenAdded;
    for (int i = 0; i < labelCount; ++i)
        labelWidths[i] = std::max(labelWidths[i], static_cast<int>(child->labels[i].size()));
    // A menu must be reachable wherever one of its descendants is: a level 3 menu that gains a
    // level 1 child drops to 1, and so do the menus above it.
    for (treeItem* ancestor = this; ancestor; ancestor = ancestor->parent)
        ancestor->accessLevel = std::min(ancestor->accessLevel, child->accessLevel);
}

void treeItem::clampListState(int count) {
    last = count - 1;
    // Returning here also keeps the clamps below valid, since their upper bound would be -1.
    if (count == 0) {
        selected = top = -1;
        return;
    }
    selected = std::clamp(selected, 0, last);
    top = std::clamp(top, 0, selected);
}

int treeItem::rebuildVisibleChildren(int32_t level) {
    if (level != visibleLevel) {
        visibleLevel = level;
        // Indexes shift when the filter changes, so the children themselves are remembered and
        // looked up again.
        treeItem* wasSelected = selectedChild();
        treeItem* wasTop = top >= 0 && top < visibleCount() ? visibleChildren[static_cast<size_t>(top)] : nullptr;
        visibleChildren.clear();
        for (treeItem* child : allChildren) {
            if (child->accessLevel > level) continue;
            // The count before the push is the index this child will get. If the selected child is
            // now hidden, the old index stays and is clamped below.
            if (child == wasSelected) selected = visibleCount();
            if (child == wasTop) top = visibleCount();
            visibleChildren.push_back(child);
        }
    }
    clampListState(visibleCount());
    return visibleCount();
}

treeItem* treeItem::selectedChild() const {
    if (selected < 0 || selected >= visibleCount()) return nullptr;
    return visibleChildren[static_cast<size_t>(selected)];
}

int treeItem::previousDataChild() const {
    for (int i = selected - 1; i >= 0; --i)
        if (visibleChildren[static_cast<size_t>(i)]->isData()) return i;
    return -1;
}

int treeItem::nextDataChild() const {
    for (int i = selected + 1; i < visibleCount(); ++i)
        if (visibleChildren[static_cast<size_t>(i)]->isData()) return i;
    return -1;
}

bool treeItem::moveSelection(int step, bool dataOnly) {
    if (visibleChildren.empty()) return false;
    int target = selected + step;
    // Here only the sign of step counts; a search that finds nothing gives -1, which the range
    // check rejects.
    if (dataOnly) target = step < 0 ? previousDataChild() : nextDataChild();
    if (target < 0 || target > last) return false;
    selected = target;
    return true;
}

void treeItem::keepWindow(int shownLines) {
    if (selected < 0 || shownLines <= 0) return;
    top = windowTop(selected, top, last, shownLines);
}

treeItem* treeItem::siblingScreen(int step) const {
    if (!parent) return nullptr;
    const std::vector<treeItem*>& siblings = parent->visibleChildren;
    const auto here = std::find(siblings.begin(), siblings.end(), this);
    if (here == siblings.end()) return nullptr;
    // Walks the visible siblings in strides of step, which must not be 0, passing over those
    // without a handler.
    for (auto i = here - siblings.begin() + step; i >= 0 && i < static_cast<long>(siblings.size()); i += step)
        if (siblings[static_cast<size_t>(i)]->specialWithHandler) return siblings[static_cast<size_t>(i)];
    return nullptr;
}

void treeItem::setSelection(int index) {
    selected = index;
    clampListState(listCount());
}

void treeItemTextList::setTexts(std::vector<std::string> list) {
    textList = std::move(list);
    // The cursor keeps its index where it can: at 7, a new list of 3 texts moves it to 2.
    clampListState(listCount());
}

int treeItemTextList::rebuildVisibleChildren(int32_t level) {
    visibleLevel = level;
    clampListState(listCount());
    return listCount();
}
