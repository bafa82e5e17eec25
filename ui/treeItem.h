// One node of the menu tree: a menu with its children and the list state of the ones
// visible at an access level, a leaf bound to a configuration item, or a special node.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ui/treeItemDef.h"

class data_itm_Base;

// Keeps a window of shown lines around a selection over entries 0..last: one entry after
// the selection stays in view unless it is the last, one before it when moving up.
// Returns the new top; never below 0.
int windowTop(int selected, int top, int last, int shownLines);

class treeItem {
public:
    static constexpr int labelCount = 4;
    static constexpr int shortLabelIndex = 1;
    static constexpr int longLabelIndex = 2;
    static constexpr int32_t neverBuiltLevel = 5;

    treeItem() = default;
    virtual ~treeItem() = default;
    treeItem(const treeItem&) = delete;
    treeItem& operator=(const treeItem&) = delete;

    // Takes ids, type, level and labels from the row (an empty label takes the other),
    // the help text from the row or else the bound item's help or description.
    void initItem(const treeItemDef& row, treeItem* parentNode, data_itm_Base* boundItem);
    // Appends the child, raises the label width maxima and lowers the access level of
    // every ancestor to the child's when that is lower.
    void addChild(treeItem* child);
    bool hasChild(int32_t id) const { return childById.count(id) != 0; }

    // Rebuilds the visible list when the level differs from the one it was built for,
    // keeping the selected and first shown children where they stay visible. Returns the
    // number of visible children.
    virtual int rebuildVisibleChildren(int32_t level);

    treeItem* selectedChild() const;
    // Moves the selection by one (dataOnly: to the next data child only). Returns whether
    // it moved.
    bool moveSelection(int step, bool dataOnly);
    int previousDataChild() const;  // index in the visible list, or -1
    int nextDataChild() const;
    void keepWindow(int shownLines);
    // The previous (step -1) or next sibling in the parent's visible list that is a screen
    // with a handler, or null.
    treeItem* siblingScreen(int step) const;
    void setSelection(int index);  // clamped to the list
    // The number of entries of the list that the selection moves over.
    virtual int listCount() const { return visibleCount(); }

    int32_t id() const { return itemID; }
    int32_t parentId() const { return parentItemID; }
    int32_t type() const { return itemType; }
    int32_t access() const { return accessLevel; }
    bool isData() const { return dataFlag; }
    bool isScreen() const { return specialWithHandler; }
    void setScreenHandler(bool present) { specialWithHandler = present; }
    data_itm_Base* item() const { return boundItem_; }
    int lookupCount() const { return lookupCount_; }
    const char* unitText() const { return unitText_; }
    const char* helpText() const { return helpText_; }
    const std::string& shortLabel() const { return labels[shortLabelIndex]; }
    const std::string& longLabel() const { return labels[longLabelIndex]; }
    int labelWidthMax(int index) const { return labelWidths[index]; }
    int childCount() const { return childrenAdded; }
    const std::vector<treeItem*>& children() const { return allChildren; }
    const std::vector<treeItem*>& visible() const { return visibleChildren; }
    int visibleCount() const { return static_cast<int>(visibleChildren.size()); }
    int32_t builtLevel() const { return visibleLevel; }
    int selectedIndex() const { return selected; }
    int topIndex() const { return top; }
    int lastIndex() const { return last; }
    treeItem* parentNode() const { return parent; }

protected:
    // Clamps the selection to entries 0..count-1 and the top to the selection; all -1
    // when there are none.
    void clampListState(int count);

    int32_t visibleLevel = neverBuiltLevel;
    int selected = -1;
    int top = -1;
    int last = -1;

private:
    int32_t itemID = 0;
    int32_t parentItemID = 0;
    int32_t itemType = 0;
    int32_t accessLevel = 0;
    bool dataFlag = false;
    bool specialWithHandler = false;
    data_itm_Base* boundItem_ = nullptr;
    int lookupCount_ = 0;
    const char* unitText_ = nullptr;
    const char* helpText_ = nullptr;
    std::string labels[labelCount];
    int labelWidths[labelCount] = {};
    std::vector<treeItem*> allChildren;
    std::vector<treeItem*> visibleChildren;
    std::map<int32_t, treeItem*> childById;
    int childrenAdded = 0;
    treeItem* parent = nullptr;
};

// A node that holds a list of texts with a cursor instead of children.
class treeItemTextList : public treeItem {
public:
    void setTexts(std::vector<std::string> list);
    const std::vector<std::string>& texts() const { return textList; }
    // Records the level and clamps the cursor and window to the texts; returns their
    // number.
    int rebuildVisibleChildren(int32_t level) override;
    int listCount() const override { return static_cast<int>(textList.size()); }

private:
    std::vector<std::string> textList;
};
