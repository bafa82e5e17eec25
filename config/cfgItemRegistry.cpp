// The configuration's registry: entering files, groups and items, and reading items by
// id and by name.
#include "config/cfgItemRegistry.h"

#include <cstring>

#include "config/cfgContext.h"
#include "config/cfgSubscriptions.h"
#include "services/errTrcLog.h"

namespace {

// Enters files, groups and items and answers reads by id or by name. Files and groups must be
// entered before the items that refer to them, since addItemHelper looks only at those already
// present. itemsAll_ owns the items, while the id vector, the name map, the groups and the files
// hold bare pointers to them. Numeric reads first pass isValidItem, which traces a bad id, then a
// dynamic_cast that selects the item type; when either fails, the caller's output stays as it was.
constexpr const char* sourceName = "genericConfig";

// Cuts the text to size - 1 bytes so that the terminator always fits: "abcdef" into a buffer of 4
// gives "abc" and a zero byte. strnlen stops at that bound, so a long text is not scanned to its
// end.
int copyText(char* buffer, int size, const char* text) {
    if (!buffer || size <= 0) return 1;
    const size_t length = strnlen(text, static_cast<size_t>(size - 1));
    std::memcpy(buffer, text, length);
    buffer[length] = '\0';
    return 0;
}

}  // namespace

// ---- entering ----------------------------------------------------------------------------

int cfgItemRegistry::addCfgFile(const char* path, const char* description, int32_t minFlashSeconds,
                             int32_t flashAreaIndex) {
    traceLevel* level = context_.traceLevelPointer();
    if (fileCount() >= maxFiles) {
        QM_REPORT(context_.log(), 4, 13015, sourceName, "Too many files. Maximum = %i", maxFiles);
        return -1;
    }
    QM_TRACE(level, 4, "Add File 3");
    // A null or empty path skips the comparison, so several files without a path can coexist.
    if (path && path[0]) {
        for (const auto& file : files_) {
            if (file->path == path) {
                QM_REPORT(context_.log(), 4, 13014, sourceName, "Duplicated file name: <%s>", path);
                return -1;
            }
            QM_TRACE(level, 4, "New File Create: %s - %s", path, description ? description : "");
        }
    }
    files_.push_back(std::make_unique<cfgFile>(context_.mode(), level, context_.log(), path, description,
                                               minFlashSeconds, flashAreaIndex));
    if (flashAreaIndex >= 0) {
        QM_TRACE(level, 1, "FlashID set to %i for file <%s>", flashAreaIndex, files_.back()->path.c_str());
    }
    // The new file is the last one, so its position is the index that addItemHelper expects as
    // fileIndex.
    return fileCount() - 1;
}

int cfgItemRegistry::addCfgGroup(int32_t groupId, const char* name) {
    if (groupsById_.count(groupId)) {
        QM_REPORT(context_.log(), 3, 13016, sourceName, "Duplicate group ID: %i", groupId);
        return 1;
    }
    QM_TRACE(context_.traceLevelPointer(), 2, "Adding file group ID: %i : %s", groupId, name ? name : "");
    // groupsById_ keeps a bare pointer to the group. It stays valid when groups_ grows, because
    // the vector moves the unique_ptrs and not the groups themselves.
    groups_.push_back(std::make_unique<cfgGroup>(cfgGroup{groupId, name ? name : "", {}}));
    groupsById_[groupId] = groups_.back().get();
    return 0;
}

int cfgItemRegistry::addItemHelper(int fileIndex, int32_t groupMask, int32_t id, std::unique_ptr<data_itm_Base> owned,
                             const cfgLookupRow* lookup, cfgSubscriptions& subscriptions) {
    // Nothing is entered when this check fails, and the item is destroyed with the owned
    // parameter.
    if (!owned || id < 0 || !validFileIndex(fileIndex)) return 0;
    traceLevel* level = context_.traceLevelPointer();
    data_itm_Base* item = owned.get();
    // From here on the registry owns the item, also when a later step returns 0, so the bare
    // pointer had to be taken before the move.
    itemsAll_.push_back(std::move(owned));
    // The item receives the addresses of this registry's own members, which is why the registry
    // must stay in place while its items report changes.
    item->bindToConfig(context_.log(), &changedIds_, &dataChanged_, &subscriptions.exports(), &subscriptions);
    for (const auto& group : groups_) {
        // The mask may name several groups: 5 enters the item in groups 1 and 4. A group added
        // later does not pick up items already entered.
        if (groupMask & group->groupId) group->members.push_back(item);
    }
    // A new item counts as changed, so the next reader of the set meets its id without waiting for
    // a first change.
    changedIds_.insert(id);

    // emplace leaves an existing entry untouched, so the first item keeps the name. The second
    // stays owned and in its groups but gets no place in the file or the id vector.
    if (!map_itms.emplace(item->itmName(), item).second) {
        QM_REPORT(context_.log(), 4, 13019, sourceName, "Duplicate data item ignored: %s", item->itmName());
        return 0;
    }
    QM_TRACE(level, 7, "Add %i <%s> <%i> ", id, item->itmName(),
             static_cast<int>(reinterpret_cast<uintptr_t>(item)));
    files_[static_cast<size_t>(fileIndex)]->items.push_back(item);

    const size_t slot = static_cast<size_t>(id);
    // Reserves 20 places beyond the slot, so that ids arriving in rising order don't reallocate
    // each time.
    if (slot >= itemsById_.capacity()) itemsById_.reserve(slot + 20);
    if (slot < itemsById_.size()) {
        if (itemsById_[slot]) {
            QM_REPORT(context_.log(), 4, 13017, sourceName, "Attempt to assign item: %s with same index as: %s",
                      item->itmName(), itemsById_[slot]->itmName());
            return 0;
        }
        itemsById_[slot] = item;
    } else {
        // Fills the gap with nulls so that position equals id: with an empty vector, id 3 pushes
        // three nulls and then the item, and idLimit() becomes 4.
        while (itemsById_.size() < slot) {
            QM_TRACE(level, 7, "Vect by index for %i = %s", static_cast<int>(itemsById_.size()), "NULL");
            itemsById_.push_back(nullptr);
        }
        itemsById_.push_back(item);
    }
    QM_TRACE(level, 7, "Vect by index for %i = %s", id, item->itmName());

    // Comes last, so an item whose lookup is refused is already reachable by id, by name and
    // through its file although the result is 0.
    if (lookup && item->setLookup(lookup) != 0) {
        QM_REPORT(context_.log(), 4, 13018, sourceName,
                  "Invalid lookup for %s. Type (must be int or bool) or size (must be 2 for bool)",
                  item->itmName());
        return 0;
    }
    return 1;
}

// ---- reads -------------------------------------------------------------------------------

data_itm_Base* cfgItemRegistry::getItem(int32_t id) const {
    // Ids inside the range may still give null, because gaps between ids hold null entries. Unlike
    // isValidItem, this read traces nothing.
    if (id < 0 || id >= idLimit()) return nullptr;
    return itemsById_[static_cast<size_t>(id)];
}

const char* cfgItemRegistry::getItemName(int32_t id) const {
    const data_itm_Base* item = getItem(id);
    return item ? item->itmName() : nullptr;
}

int cfgItemRegistry::isItemDefined(int32_t id) const { return getItem(id) ? 1 : 0; }

bool cfgItemRegistry::isValidItem(int32_t id) const {
    if (id < 0 || id >= idLimit()) {
        QM_TRACE(context_.traceLevelPointer(), -1, "Invalid index: %i\n", id);
        return false;
    }
    if (!itemsById_[static_cast<size_t>(id)]) {
        QM_TRACE(context_.traceLevelPointer(), -1, "Data item for index %i is NULL\n", id);
        return false;
    }
    return true;
}

data_itm_Base* cfgItemRegistry::findItem(const char* name) const {
    if (!name) return nullptr;
    const auto entry = map_itms.find(name);
    return entry == map_itms.end() ? nullptr : entry->second;
}

cfgFile* cfgItemRegistry::getFile(int index) const {
    return validFileIndex(index) ? files_[static_cast<size_t>(index)].get() : nullptr;
}

// ---- typed reads -------------------------------------------------------------------------

template <typename T>
const data_itm<T>* cfgItemRegistry::typedItem(int32_t id) const {
    // Null means either an id without an item, which was traced, or an item of another type, which
    // was not.
    return isValidItem(id) ? dynamic_cast<const data_itm<T>*>(getItem(id)) : nullptr;
}

int cfgItemRegistry::getIntValue(int32_t id, int32_t* out) const {
    if (!isValidItem(id)) return 1;
    const data_itm_Base* item = getItem(id);
    if (const auto* integer = dynamic_cast<const data_itm<int32_t>*>(item)) {
        *out = integer->itmValue();
    } else if (const auto* flag = dynamic_cast<const data_itm<bool>*>(item)) {
        *out = flag->itmValue() ? 1 : 0;
    } else {
        return 1;
    }
    return 0;
}

int cfgItemRegistry::getShortValue(int32_t id, int16_t* out) const {
    int32_t value = 0;
    // Only the low 16 bits are kept, without saturation: 70000 reads as 4464 and 40000 as -25536.
    if (getIntValue(id, &value) != 0) return 1;
    *out = static_cast<int16_t>(static_cast<uint16_t>(value));
    return 0;
}

template <typename T, typename Out>
int cfgItemRegistry::getTyped(int32_t id, Out* out) const {
    const auto* item = typedItem<T>(id);
    if (!item) return 1;
    *out = static_cast<Out>(item->itmValue());
    return 0;
}

int cfgItemRegistry::getFloatValue(int32_t id, float* out) const { return getTyped<float>(id, out); }
int cfgItemRegistry::getBoolValue(int32_t id, uint8_t* out) const { return getTyped<bool>(id, out); }
int cfgItemRegistry::getIpValue(int32_t id, ip_addr_s* out) const { return getTyped<ip_addr_s>(id, out); }
int cfgItemRegistry::getMacValue(int32_t id, mac_addr_s* out) const { return getTyped<mac_addr_s>(id, out); }

int32_t cfgItemRegistry::intValueOr(int32_t id, int32_t fallback) const {
    int32_t value = fallback;
    // The result can be ignored because a failing read leaves value at the fallback. An id without
    // an item is still traced.
    getIntValue(id, &value);
    return value;
}

float cfgItemRegistry::floatValueOr(int32_t id, float fallback) const {
    float value = fallback;
    getFloatValue(id, &value);
    return value;
}

int cfgItemRegistry::getTimeValue(int32_t id, uint8_t (&out)[8]) const {
    if (!isValidItem(id)) return 1;
    const data_itm_Base* item = getItem(id);
    // Zeroed first, so a MAC address, which fills bytes 0 to 5, leaves bytes 6 and 7 zero.
    // Building the value here keeps out unchanged for other item types.
    uint8_t bytes[8] = {};
    if (const auto* mac = dynamic_cast<const data_itm<mac_addr_s>*>(item)) {
        std::memcpy(bytes, mac->itmValue().addr, sizeof mac->itmValue().addr);
    } else if (const auto* time = dynamic_cast<const data_itm<qmtime_s>*>(item)) {
        // Year fills bytes 0 to 3 and month bytes 4 to 7, both in host byte order.
        const int32_t words[2] = {time->itmValue().year, time->itmValue().month};
        std::memcpy(bytes, words, sizeof words);
    } else {
        return 1;
    }
    std::memcpy(out, bytes, sizeof bytes);
    return 0;
}

int cfgItemRegistry::getStringValue(int32_t id, char* buffer, int size, bool asText) const {
    if (asText) {
        const auto* item = typedItem<string_wrapper_s>(id);
        return item ? copyText(buffer, size, item->itmValue().text.c_str()) : 1;
    }
    int32_t value = 0;
    if (!buffer || size < 1 || getIntValue(id, &value) != 0) return 1;
    // An int value of 321 (0x141) stores 0x41, the character "A". The caller must not treat the
    // buffer as a terminated string.
    buffer[0] = static_cast<char>(value & 0xFF);
    return 0;
}

int cfgItemRegistry::getValueText(int32_t id, char* buffer, int size, bool asText) const {
    if (!asText) return getStringValue(id, buffer, size, false);
    return isValidItem(id) ? copyText(buffer, size, getItem(id)->lookupText()) : 1;
}

int cfgItemRegistry::getItemText(int32_t id, char* buffer, int size) const {
    if (!isValidItem(id) || !buffer || size <= 0) return 1;
    // Text items are copied directly and bypass strOut, which formats the items of other types.
    if (const auto* text = dynamic_cast<const data_itm<string_wrapper_s>*>(getItem(id))) {
        return copyText(buffer, size, text->itmValue().text.c_str());
    }
    getItem(id)->strOut(buffer, size, nullptr, 0, nullptr, false);
    return 0;
}

float cfgItemRegistry::getMaxLimit(int32_t id) const {
    return isValidItem(id) ? getItem(id)->itmMaxLimit() : 0.0f;
}

// ---- change bookkeeping ------------------------------------------------------------------

bool cfgItemRegistry::takeChangedFlag(int32_t id, bool clear) {
    // Uses the silent getItem, so polling ids without an item prints no trace. With clear false
    // the flag is only looked at and a later call still sees it.
    data_itm_Base* item = getItem(id);
    if (!item || !item->itmChangedFlag()) return false;
    if (clear) item->clearChangedFlag();
    return true;
}
