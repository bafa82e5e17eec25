// The key codes that the menu's forms hand to the editor; codes 0 to 255 are typed bytes
// (the terminal's), of which 32 to 126 are the characters the menu can show.
#pragma once

#include <cstdint>

namespace treeEditKey {
constexpr int32_t initEntry = 4096;      // internal: look up the character at the cursor
constexpr int32_t up = 4097;
constexpr int32_t fiveForward = 4098;    // cancel held + up
constexpr int32_t down = 4099;
constexpr int32_t heldBackspace = 4100;  // cancel held + down
constexpr int32_t left = 4101;
constexpr int32_t heldDelete = 4102;     // cancel held + left
constexpr int32_t right = 4103;
constexpr int32_t heldInsert = 4104;     // cancel held + right
constexpr int32_t selectKey = 4105;
constexpr int32_t heldSelect = 4106;     // cancel held + select: no action
constexpr int32_t cancelPressed = 4107;  // help lines; answers a pop-up with no
constexpr int32_t escape = 4108;         // cancel released
constexpr int32_t restoreLines = 4109;
constexpr int32_t deleteKey = 4110;
constexpr int32_t insertKey = 4111;
constexpr int32_t backspace = 4112;
constexpr int32_t lastTypedByte = 255;
}  // namespace treeEditKey
