// "-v" and "-s": one setting or status of the running unit viewed, or one setting
// changed, by a fixed list of names, from a shell.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

class cmdLine;
class cuStatusFeed;
class generic_cfg;
class treeEditor;

// Longest name of "-v" and longest joined "name,value" of "-s" that are accepted.
constexpr int cuViewNameMax = 127;
constexpr int cuSetTextMax = 1023;

// What the switches asked: a name to view, or a name and a value to set. When both are
// given, the name of "-v" is used with the value of "-s".
struct itemRequest {
    const char* viewName = nullptr;  // "-v"
    const char* setName = nullptr;   // "-s", first parameter
    const char* setValue = nullptr;  // "-s", second parameter
};
itemRequest itemRequestFrom(const cmdLine& switches);

// Looks the name up, sets and prints as asked on out. The editor gives the status
// screens, the feed the status records; the configuration is a client that holds the
// master's values (or, in tests, a master), null when the master did not answer or refused
// the control unit, which refusal then says (empty: it did not answer). False,
// with one line on err and nothing on out, for an unknown or too long name, a value
// refused (the item then keeps its value), a setting or status without the configuration
// (nothing is sent then either), or a status the exporter has not yet published since it
// started.
bool viewOrSetItem(const itemRequest& request, generic_cfg* configuration, const std::string& refusal,
                   cuStatusFeed& feed, treeEditor& editor, std::FILE* out, std::FILE* err);

// A SIS payload code as the schedule print shows it: its name, " " for none (negative),
// and its number for a code the name table does not hold.
std::string sisPayloadText(int32_t code);
