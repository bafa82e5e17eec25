// The registry of a configuration: its items by id and by name, its groups and files,
// the change bookkeeping that the items' change notifications feed, and the typed reads
// of an item by id.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "config/cfgFile.h"
#include "config/cfgGroup.h"
#include "config/data_itm.h"

class cfgContext;
class cfgSubscriptions;

class cfgItemRegistry {
public:
    static constexpr int maxFiles = 25;

    explicit cfgItemRegistry(const cfgContext& context) : context_(context) {}
    cfgItemRegistry(const cfgItemRegistry&) = delete;
    cfgItemRegistry& operator=(const cfgItemRegistry&) = delete;

    // ---- entering ----------------------------------------------------------------------
    // Returns the new file's index, or -1 (13015 beyond 25 files, 13014 for a path
    // already used). Files without a path are never compared. The file takes the
    // context's mode, trace level and log as they are now.
    int addCfgFile(const char* path, const char* description, int32_t minFlashSeconds,
                int32_t flashAreaIndex);
    // 0 added, 1 for an id already present (13016).
    int addCfgGroup(int32_t groupId, const char* name);
    // Owns the item, binds it to the change bookkeeping and the subscriptions, enters it
    // in its groups, in changedIds, by name, in its file and by id, and sets its lookup
    // table (rows up to the first empty text). Returns 1 added, 0 otherwise (13019
    // duplicate name, 13017 id in use, 13018 invalid lookup: the item stays).
    int addItemHelper(int fileIndex, int32_t groupMask, int32_t id, std::unique_ptr<data_itm_Base> item,
                const cfgLookupRow* lookup, cfgSubscriptions& subscriptions);

    // ---- reads ---------------------------------------------------------------------------
    data_itm_Base* getItem(int32_t id) const;
    const char* getItemName(int32_t id) const;  // null for an id without an item
    int isItemDefined(int32_t id) const;        // 1 or 0, silent
    // False for an id without an item, with the trace "Invalid index: %i\n" or "Data
    // item for index %i is NULL\n" (always printed).
    bool isValidItem(int32_t id) const;
    data_itm_Base* findItem(const char* name) const;  // by exact name, or null
    int itemCount() const { return static_cast<int>(itemsAll_.size()); }
    int namedItemCount() const { return static_cast<int>(map_itms.size()); }  // items found by name
    // Ids from 0 up to this may have an item; every id from here up has none.
    int idLimit() const { return static_cast<int>(itemsById_.size()); }
    const std::vector<std::unique_ptr<data_itm_Base>>& items() const { return itemsAll_; }  // in the order added
    const std::vector<std::unique_ptr<cfgGroup>>& groups() const { return groups_; }  // in the order added
    const std::vector<std::unique_ptr<cfgFile>>& files() const { return files_; }  // position = file index
    int fileCount() const { return static_cast<int>(files_.size()); }
    cfgFile* getFile(int index) const;  // null outside the files

    // ---- typed reads: 0 and the value written, else 1 and nothing written ---------------
    // Each serves only the item types named; the text reads never write more than size
    // bytes and always terminate.
    int getIntValue(int32_t id, int32_t* out) const;   // int items; bool items as 0 or 1
    int getShortValue(int32_t id, int16_t* out) const;  // low 16 bits of getIntValue
    int getFloatValue(int32_t id, float* out) const;    // float items
    int getBoolValue(int32_t id, uint8_t* out) const;   // bool items: 0 or 1
    int getIpValue(int32_t id, ip_addr_s* out) const;
    int getMacValue(int32_t id, mac_addr_s* out) const;
    // MAC items: the six bytes and two zero bytes; date-and-time items: the year and
    // month words.
    int getTimeValue(int32_t id, uint8_t (&out)[8]) const;
    // The value as getIntValue or getFloatValue gives it, or fallback where they give none.
    int32_t intValueOr(int32_t id, int32_t fallback) const;
    float floatValueOr(int32_t id, float fallback) const;
    // asText: the text of a text item. Otherwise the low byte of getIntValue as one
    // character, without terminator.
    int getStringValue(int32_t id, char* buffer, int size, bool asText) const;
    // asText: the lookup text of the current value ("Invalid Lookup" when none);
    // otherwise as getStringValue.
    int getValueText(int32_t id, char* buffer, int size, bool asText) const;
    // The value of any item as text, by its display format (a text item's text as is).
    int getItemText(int32_t id, char* buffer, int size) const;
    float getMaxLimit(int32_t id) const;  // 0.0 for an id without an item

    // ---- change bookkeeping ----------------------------------------------------------------
    // The ids changed since a reader last emptied the set; readers empty it and clear
    // the data-changed flag.
    std::set<int32_t>& changedIds() { return changedIds_; }
    bool isDataChanged() const { return dataChanged_; }
    void clearDataChanged() { dataChanged_ = false; }
    // The item's changed flag (false for an id without an item), cleared when asked.
    bool takeChangedFlag(int32_t id, bool clear);

private:
    template <typename T>
    const data_itm<T>* typedItem(int32_t id) const;
    // The value of an item of type T, converted to Out.
    template <typename T, typename Out>
    int getTyped(int32_t id, Out* out) const;
    bool validFileIndex(int index) const { return index >= 0 && index < fileCount(); }

    const cfgContext& context_;
    bool dataChanged_ = false;
    std::vector<std::unique_ptr<data_itm_Base>> itemsAll_;  // in the order added; owned
    std::vector<data_itm_Base*> itemsById_;                 // null where an id has no item
    std::map<std::string, data_itm_Base*> map_itms;  // by name
    std::set<int32_t> changedIds_;
    std::map<int32_t, cfgGroup*> groupsById_;
    std::vector<std::unique_ptr<cfgGroup>> groups_;
    std::vector<std::unique_ptr<cfgFile>> files_;
};
