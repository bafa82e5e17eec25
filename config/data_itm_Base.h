// One configuration item: its identity, limits, lookup texts, its subscribers, the change
// notification, and the operations by which every value moves in and out as text or as
// a binary record.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "config/cfgTypes.h"

class ErrTrcLog;
class cfgFile;
class cfgExports;
class cfgSubscriptions;

// What every item is constructed with; the texts may be null (none).
struct itemIdentity {
    cfgFile* owner;      // the configuration file that holds the item
    int32_t accessLevel;  // stored, not interpreted
    int32_t id;
    const char* format;  // null: the data type's default display format
    const char* name;
    const char* longName;
    const char* help;
    const char* units;
};

class data_itm_Base {
public:
    data_itm_Base(const itemIdentity& who, int32_t dataType, float minLimit, float maxLimit);
    virtual ~data_itm_Base() = default;
    data_itm_Base(const data_itm_Base&) = delete;
    data_itm_Base& operator=(const data_itm_Base&) = delete;

    // Appends at most size - 1 characters and a zero: the name through nameFormat (when
    // given), the value through valueFormat (else the item's format), blanks up to the
    // comment column with " # " and the long name (when the column is above 0), and
    // "\n" when lineEnd is set: such a line is one of a configuration text or of the
    // console's listing, whose text value is written in the form the file's reader and
    // the console's sv take back whole (configTextValue). Returns the characters written.
    virtual int strOut(char* buffer, int size, const char* nameFormat, int commentColumn,
                       const char* valueFormat, bool lineEnd) const = 0;
    // Appends the item's binary record when clientId is negative or subscribed and the
    // record fits room. Returns the bytes appended.
    virtual int binOut(uint8_t* buffer, int room, int32_t clientId) const = 0;
    // Takes the value of a received record (its bytes from offset 8 on, available of
    // them; no limits are applied) and marks a change when it differs. Returns the bytes
    // consumed, or -1 when the value runs past the available bytes (nothing taken).
    virtual int binIn(const uint8_t* value, int available, int32_t originator) = 0;
    virtual const char* lookupText() const = 0;
    virtual int32_t rawValue() const = 0;
    // Scans the text by the item's format, clamps to the limits, marks a change when the
    // value differs. A text that does not scan changes nothing; an address is read whole,
    // in the form it is written in, or not at all.
    virtual void fromString(const char* text) = 0;

    void setType(int32_t code, const char* format);
    // 0 valid, 1 invalid; the rows up to the end row are entered in either case.
    int setLookup(const cfgLookupRow* rows);
    // The change notification: the configuration's changed ids and data-changed flag,
    // the owning file's mark, the item's own flag and count, and the export sets of
    // every subscriber but the originator (0: none).
    void markChanged(int32_t originator);
    // Replaces every character that validChars does not hold by its first character: a
    // change by id takes the item's characters as an editor stepping through them does.
    void filterValidChars(std::string& text) const;
    // True when every character of the text is one of validChars (always without them).
    bool holdsValidChars(const char* text) const;
    // Fills list with the lookup entries in ascending value order; returns the index of
    // the entry of the current value, or -1.
    int itmLookupList(std::vector<cfgLookupEntry>& list) const;
    // The same for the values the item takes, those within its limits: what an operator
    // is offered to choose from. A table may name a value the item refuses.
    int itmChoiceList(std::vector<cfgLookupEntry>& list) const;

    // Binds the item to its configuration's log, change bookkeeping and subscriptions.
    void bindToConfig(ErrTrcLog* log, std::set<int32_t>* changedIds, bool* dataChanged,
                      cfgExports* exports, const cfgSubscriptions* subscriptions);
    void setValidChars(const char* chars);
    void setValueRule(cfgValueRule rule) { valueRule = rule; }
    void clearChangedFlag() { changed = false; }
    // A record of the item taken from the master (binInList): a client sees by the count
    // that the master answered for the item, whether or not its value changed.
    void countRecordReceived() { ++recordsReceived; }

    const char* itmName() const { return name.c_str(); }
    const char* itmUnits() const { return textOrNull(units); }
    const char* itmLongName() const { return textOrNull(longName); }
    const char* itmHelp() const { return textOrNull(help); }
    const char* itmValidChars() const { return textOrNull(validChars); }
    cfgValueRule itmValueRule() const { return valueRule; }
    const char* itmFormat() const { return format.c_str(); }
    int32_t itmDataType() const { return dataType; }
    int32_t itmId() const { return id; }
    int32_t itmAccessLevel() const { return accessLevel; }
    int32_t itmChangeCount() const { return changeCount; }
    uint32_t itmRecordsReceived() const { return recordsReceived; }
    bool itmChangedFlag() const { return changed; }
    int itmLookupCount() const { return static_cast<int>(lookup.size()); }
    float itmMinLimit() const { return minLimit; }
    float itmMaxLimit() const { return maxLimit; }
    cfgFile* itmOwner() const { return owner; }
    // The clients subscribed to the item, ascending; none before the item is bound.
    const std::set<int32_t>& itmSubscribers() const;

protected:
    // The text of the lookup entry of value, or "Invalid Lookup".
    const char* lookupFor(int32_t value) const;
    // The line of strOut around a value already formatted as text.
    int writeLine(char* buffer, int size, const char* nameFormat, int commentColumn,
                  const char* valueText, bool lineEnd) const;
    ErrTrcLog* itemLog() const { return errLog; }

    float minLimit;
    float maxLimit;

private:
    static const char* textOrNull(const std::optional<std::string>& text) {
        return text ? text->c_str() : nullptr;
    }

    ErrTrcLog* errLog = nullptr;
    std::set<int32_t>* cfgChangedIds = nullptr;
    bool* cfgDataChanged = nullptr;
    cfgExports* cfgExportSets = nullptr;
    const cfgSubscriptions* subscriptions = nullptr;
    std::optional<std::string> help;
    std::optional<std::string> units;
    bool changed = true;
    int32_t accessLevel;
    std::optional<std::string> validChars;
    cfgValueRule valueRule = nullptr;
    int32_t changeCount = 0;
    uint32_t recordsReceived = 0;
    std::map<int32_t, std::string> lookup;
    int32_t dataType = 0;
    int32_t id;
    std::string format;
    std::string name;
    std::optional<std::string> longName;
    cfgFile* owner;
};
