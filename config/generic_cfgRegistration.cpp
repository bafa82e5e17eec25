// Registration in the configuration: files, groups and items, and the adders of every
// value type.
#include <cstdint>

#include "config/generic_cfg.h"
#include "services/errTrcLog.h"

int generic_cfg::addCfgFile(const char* path, const char* description, int32_t minFlashSeconds,
                            int32_t flashAreaIndex) {
    if (!linkStarted) {
        QM_TRACE(pTraceLevel, 4, "Initialize Queues");
        if (initCfgQueues() != 0) return -1;
    }
    if (fileCount() >= maxFiles) {
        QM_REPORT(errLog, 4, 13015, "genericConfig", "Too many files. Maximum = %i", maxFiles);
        return -1;
    }
    QM_TRACE(pTraceLevel, 4, "Add File 3");
    const bool hasPath = path && path[0];
    if (hasPath) {
        for (const auto& file : files) {
            if (file->path == path) {
                QM_REPORT(errLog, 4, 13014, "genericConfig", "Duplicated file name: <%s>", path);
                return -1;
            }
            QM_TRACE(pTraceLevel, 4, "New File Create: %s - %s", path, description ? description : "");
        }
    }
    files.push_back(std::make_unique<cfgFile>(mode, pTraceLevel, errLog, path, description,
                                              minFlashSeconds, flashAreaIndex));
    flashWriter_.addFile();
    files.back()->attachFlashWriter(&flashWriter_, fileCount() - 1);
    if (flashAreaIndex >= 0) {
        QM_TRACE(pTraceLevel, 1, "FlashID set to %i for file <%s>", flashAreaIndex,
                 files.back()->path.c_str());
    }
    return fileCount() - 1;
}

int generic_cfg::addCfgGroup(int32_t groupId, const char* name) {
    if (groupsById.count(groupId)) {
        QM_REPORT(errLog, 3, 13016, "genericConfig", "Duplicate group ID: %i", groupId);
        return 1;
    }
    QM_TRACE(pTraceLevel, 2, "Adding file group ID: %i : %s", groupId, name ? name : "");
    groups.push_back(std::make_unique<cfgGroup>(cfgGroup{groupId, name ? name : "", {}}));
    groupsById[groupId] = groups.back().get();
    return 0;
}

int generic_cfg::addItemHelper(int fileIndex, int32_t groupMask, int32_t id,
                               std::unique_ptr<data_itm_Base> owned, const cfgLookupRow* lookup) {
    if (!owned || id < 0 || !validFileIndex(fileIndex)) return 0;
    data_itm_Base* item = owned.get();
    itemsAll.push_back(std::move(owned));
    item->bindToConfig(errLog, &changedIds, &dataChanged, &exports, &subscriptions_);
    for (const auto& group : groups) {
        if (groupMask & group->groupId) group->members.push_back(item);
    }
    changedIds.insert(id);

    if (!map_itms.emplace(item->itmName(), item).second) {
        QM_REPORT(errLog, 4, 13019, "genericConfig", "Duplicate data item ignored: %s", item->itmName());
        return 0;
    }
    QM_TRACE(pTraceLevel, 7, "Add %i <%s> <%i> ", id, item->itmName(),
             static_cast<int>(reinterpret_cast<uintptr_t>(item)));
    files[static_cast<size_t>(fileIndex)]->items.push_back(item);

    const size_t slot = static_cast<size_t>(id);
    if (slot >= itemsById.capacity()) itemsById.reserve(slot + 20);
    if (slot < itemsById.size()) {
        if (itemsById[slot]) {
            QM_REPORT(errLog, 4, 13017, "genericConfig", "Attempt to assign item: %s with same index as: %s",
                      item->itmName(), itemsById[slot]->itmName());
            return 0;
        }
        itemsById[slot] = item;
    } else {
        while (itemsById.size() < slot) {
            QM_TRACE(pTraceLevel, 7, "Vect by index for %i = %s", static_cast<int>(itemsById.size()), "NULL");
            itemsById.push_back(nullptr);
        }
        itemsById.push_back(item);
    }
    QM_TRACE(pTraceLevel, 7, "Vect by index for %i = %s", id, item->itmName());

    if (lookup && item->setLookup(lookup) != 0) {
        QM_REPORT(errLog, 4, 13018, "genericConfig",
                  "Invalid lookup for %s. Type (must be int or bool) or size (must be 2 for bool)",
                  item->itmName());
        return 0;
    }
    return 1;
}

template <typename T>
int generic_cfg::addTypedItem(int fileIndex, int32_t groupMask, itemIdentity who, const T& value,
                              float minimum, float maximum, const cfgLookupRow* lookup,
                              const char* validChars) {
    if (!validFileIndex(fileIndex)) return 0;
    who.owner = files[static_cast<size_t>(fileIndex)].get();
    auto item = std::make_unique<data_itm<T>>(who, value, minimum, maximum);
    if (validChars) {
        item->setValidChars(validChars);
        QM_TRACE(pTraceLevel, 2, "Valid char list for %s = %s", item->itmName(), validChars);
    }
    return addItemHelper(fileIndex, groupMask, who.id, std::move(item), lookup);
}

int generic_cfg::addIntItem(int fileIndex, int32_t id, int32_t groupMask, int32_t access, int32_t value,
                            float minimum, float maximum, const char* name, const char* longName,
                            const char* format, const char* help, const cfgLookupRow* lookup,
                            const char* units) {
    return addTypedItem(fileIndex, groupMask, {nullptr, access, id, format, name, longName, help, units},
                        value, minimum, maximum, lookup, nullptr);
}

int generic_cfg::addBoolItem(int fileIndex, int32_t id, int32_t groupMask, int32_t access, uint8_t value,
                             float minimum, float maximum, const char* name, const char* longName,
                             const char* format, const char* help, const cfgLookupRow* lookup) {
    return addTypedItem(fileIndex, groupMask, {nullptr, access, id, format, name, longName, help, nullptr},
                        value != 0, minimum, maximum, lookup, nullptr);
}

int generic_cfg::addFloatItem(int fileIndex, int32_t id, int32_t groupMask, int32_t access, float value,
                              float minimum, float maximum, const char* name, const char* longName,
                              const char* format, const char* help, const char* units) {
    return addTypedItem(fileIndex, groupMask, {nullptr, access, id, format, name, longName, help, units},
                        value, minimum, maximum, nullptr, nullptr);
}

int generic_cfg::addIpItem(int fileIndex, int32_t id, int32_t groupMask, int32_t access,
                           const ip_addr_s& value, const char* name, const char* longName,
                           const char* format, const char* help) {
    return addTypedItem(fileIndex, groupMask, {nullptr, access, id, format, name, longName, help, nullptr},
                        value, 0.0f, 0.0f, nullptr, nullptr);
}

int generic_cfg::addMacItem(int fileIndex, int32_t id, int32_t groupMask, int32_t access,
                            const mac_addr_s& value, const char* name, const char* longName,
                            const char* format, const char* help) {
    return addTypedItem(fileIndex, groupMask, {nullptr, access, id, format, name, longName, help, nullptr},
                        value, 0.0f, 0.0f, nullptr, nullptr);
}

int generic_cfg::addTimeItem(int fileIndex, int32_t id, int32_t groupMask, int32_t access,
                             const qmtime_s* value, const char* name, const char* longName,
                             const char* format, const char* help) {
    if (!value) return 0;
    return addTypedItem(fileIndex, groupMask, {nullptr, access, id, format, name, longName, help, nullptr},
                        *value, 19.0f, 19.0f, nullptr, nullptr);
}

int generic_cfg::addStringItem(int fileIndex, int32_t id, int32_t groupMask, int32_t access,
                               const char* value, float minLength, float maxLength, const char* name,
                               const char* longName, const char* format, const char* help,
                               const char* validChars) {
    return addTypedItem(fileIndex, groupMask, {nullptr, access, id, format, name, longName, help, nullptr},
                        string_wrapper_s{0, 0, value ? value : ""}, minLength, maxLength, nullptr,
                        validChars);
}
