// The menu row from which the tree editor builds its tree, the kinds of node and the
// special ids that stand for screens and actions instead of configuration items.
#pragma once

#include <cstdint>

struct treeItemDef {
    int32_t parentItemID;  // -1: directly under the root
    int32_t itemID;        // a data item's id is the id of the configuration item it shows
    int32_t itemType;      // treeItemType
    int32_t accessLevel;   // shown when the editor's access level is at least this
    const char* shortLabel;  // header title while the node is the current menu
    const char* longLabel;   // text in the parent's list, the value view and the edit title
    int32_t reserved;        // always 0
    const char* helpText;    // null: the bound item's help, else its description
};

namespace treeItemType {
constexpr int32_t navigation = 0;  // a menu
constexpr int32_t editable = 1;    // a data item that can be edited
constexpr int32_t shown = 2;       // a data item that is only shown
constexpr int32_t special = 3;     // an action or a status screen
constexpr int32_t specialText = 4;  // a scrolling text screen
}  // namespace treeItemType

constexpr int32_t treeITM_SPECIAL_START = 320;
constexpr int32_t treeITM_SPECIAL_END = 345;

// Ids handed to the device form instead of entering a screen.
constexpr bool isSpecialAction(int32_t id) { return id >= 322 && id <= 328; }
// Ids whose screen the editor can draw.
constexpr bool hasSpecialHandler(int32_t id) {
    return (id >= 330 && id <= 339) || (id >= 341 && id <= 343) || id == 345;
}

// A table ends with the row whose item id and parent id are both -1.
constexpr bool isEndRow(const treeItemDef& row) { return row.itemID == -1 && row.parentItemID == -1; }
