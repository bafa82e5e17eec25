// Registration in the configuration: files, and the item adders of every value type.
#include <cstdint>

#include "config/generic_cfg.h"

// Returns the new file's index, so 0 counts as success here, and a negative number means failure:
// -1 when the queues can't be set up, otherwise the registry's own code.
int generic_cfg::addCfgFile(const char* path, const char* description, int32_t minFlashSeconds,
                            int32_t flashAreaIndex) {
    if (!linkStarted) {
        QM_TRACE(pTraceLevel(), 4, "Initialize Queues");
        // Comes before the registry is touched, so a failure here leaves no file registered.
        if (initCfgQueues() != 0) return -1;
    }
    const int index = registry_.addCfgFile(path, description, minFlashSeconds, flashAreaIndex);
    if (index < 0) return index;
    // Reached only once the registry has accepted the file. addFile is given no index, so an entry
    // made for a refused file could put the writer out of step with the index attached below.
    flashWriter_.addFile();
    registry_.getFile(index)->attachFlashWriter(&flashWriter_, index);
    return index;
}

// The adders below all end here; T follows from the type of the value they pass. A result of 0
// means that no item was made.
template <typename T>
int generic_cfg::addTypedItem(int fileIndex, int32_t groupMask, itemIdentity who, const T& value,
                              float minimum, float maximum, const cfgLookupRow* lookup,
                              const char* validChars) {
    // The adders leave the owner null because they know only the file's index; it is filled in on
    // this by-value copy before the item is built from it.
    who.owner = registry_.getFile(fileIndex);
    if (!who.owner) return 0;
    auto item = std::make_unique<data_itm<T>>(who, value, minimum, maximum);
    // Must come before the item is moved into addItemHelper, as the local pointer is empty
    // afterwards. A null list sets no restriction.
    if (validChars) {
        item->setValidChars(validChars);
        QM_TRACE(pTraceLevel(), 2, "Valid char list for %s = %s", item->itmName(), validChars);
    }
    return addItemHelper(fileIndex, groupMask, who.id, std::move(item), lookup);
}

// The limits are floats, exact for whole numbers only up to 16777216: a maximum of 16777217
// arrives as 16777216.
int generic_cfg::addIntItem(int fileIndex, int32_t id, int32_t groupMask, int32_t access, int32_t value,
                            float minimum, float maximum, const char* name, const char* longName,
                            const char* format, const char* help, const cfgLookupRow* lookup,
                            const char* units) {
    // The braces fill the identity by position, in another order than the parameters: access
    // before id, format before name. Swapping two neighbours of the same type would still compile.
    return addTypedItem(fileIndex, groupMask, {nullptr, access, id, format, name, longName, help, units},
                        value, minimum, maximum, lookup, nullptr);
}

int generic_cfg::addBoolItem(int fileIndex, int32_t id, int32_t groupMask, int32_t access, uint8_t value,
                             float minimum, float maximum, const char* name, const char* longName,
                             const char* format, const char* help, const cfgLookupRow* lookup) {
    // The comparison makes T bool rather than uint8_t, so a value of 2 is stored as true.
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
    // Checked before the dereference below; a null time gives 0, like an unknown file.
    if (!value) return 0;
    return addTypedItem(fileIndex, groupMask, {nullptr, access, id, format, name, longName, help, nullptr},
                        *value, 19.0f, 19.0f, nullptr, nullptr);
}

int generic_cfg::addStringItem(int fileIndex, int32_t id, int32_t groupMask, int32_t access,
                               const char* value, float minLength, float maxLength, const char* name,
                               const char* longName, const char* format, const char* help,
                               const char* validChars) {
    // A null value becomes an empty string, and the length limits travel in the places of minimum
    // and maximum.
    return addTypedItem(fileIndex, groupMask, {nullptr, access, id, format, name, longName, help, nullptr},
                        string_wrapper_s{0, 0, value ? value : ""}, minLength, maxLength, nullptr,
                        validChars);
}
