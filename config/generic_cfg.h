// The configuration of a process: the registry of its items by id and by name, its
// groups and files, the getters and setters by id through which every other part of
// the system reads and changes settings, and the bookkeeping of changes.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "config/cfgExports.h"
#include "config/cfgFile.h"
#include "config/cfgFlashWriter.h"
#include "config/cfgGroup.h"
#include "config/cfgLink.h"
#include "config/cfgSubscriptions.h"
#include "config/data_itm.h"
#include "services/trace.h"

class ErrTrcLog;
class cfgPieceWriter;

class generic_cfg {
public:
    static constexpr int32_t clientMode = 0;
    static constexpr int32_t masterMode = 1;
    static constexpr int bigBuffSize = 50000;
    static constexpr int maxFiles = 25;

    generic_cfg();
    // Ends the link (see cfgLink); the items go with the configuration.
    virtual ~generic_cfg();
    generic_cfg(const generic_cfg&) = delete;
    generic_cfg& operator=(const generic_cfg&) = delete;

    // ---- the parts callers reach directly ------------------------------------------------
    // The flash persistence: the flash manager it writes through, which files wait for a
    // record on the flash, and since when.
    cfgFlashWriter& flash() { return flashWriter_; }
    const cfgFlashWriter& flash() const { return flashWriter_; }
    // The link to the other processes (its registration among them), or null before it
    // is opened and in a configuration that runs alone.
    cfgLink* link() const { return link_.get(); }

    // ---- set-up -------------------------------------------------------------------------
    // Stores the mode (masterMode or clientMode; a new configuration is a client until
    // told otherwise), the shared trace level (null keeps the own level, 0) and the error
    // log. The link's set-up calls it before it opens the queues; items registered
    // afterwards report through the log.
    void bindProcess(int32_t mode, traceLevel* level, ErrTrcLog* log);
    // Takes the opened link to the other processes; the queues count as open from then on.
    void attachLink(std::unique_ptr<cfgLink> link);
    // Stores the link's set-up, binds the process (bindProcess) and opens the link
    // (initCfgQueues); returns its result.
    int setupCfg(const cfgLinkSetup& setup, int32_t mode, traceLevel* level, ErrTrcLog* log);
    // Opens the link once, through the process's link opener; later calls return 0. With
    // no opener the configuration runs alone and the result is 0.
    int initCfgQueues();

    // Returns the new file's index, or -1 (13015 beyond 25 files, 13014 for a path
    // already used). Files without a path are never compared.
    int addCfgFile(const char* path, const char* description, int32_t minFlashSeconds,
                   int32_t flashAreaIndex);
    // 0 added, 1 for an id already present (13016).
    int addCfgGroup(int32_t groupId, const char* name);
    // The common part of every adder: owns the item, binds it to the change bookkeeping,
    // enters it in its groups, in changedIds, by name, in its file and by id, and sets its
    // lookup table (rows up to the first empty text). Returns 1 added, 0 otherwise
    // (13019 duplicate name, 13017 id in use, 13018 invalid lookup: the item stays).
    int addItemHelper(int fileIndex, int32_t groupMask, int32_t id,
                      std::unique_ptr<data_itm_Base> item, const cfgLookupRow* lookup);
    // The adders: 1 added, 0 otherwise (a file index outside the files creates nothing).
    // Texts may be null.
    int addIntItem(int fileIndex, int32_t id, int32_t groupMask, int32_t access, int32_t value,
                   float minimum, float maximum, const char* name, const char* longName,
                   const char* format, const char* help, const cfgLookupRow* lookup,
                   const char* units);
    int addBoolItem(int fileIndex, int32_t id, int32_t groupMask, int32_t access, uint8_t value,
                    float minimum, float maximum, const char* name, const char* longName,
                    const char* format, const char* help, const cfgLookupRow* lookup);
    int addFloatItem(int fileIndex, int32_t id, int32_t groupMask, int32_t access, float value,
                     float minimum, float maximum, const char* name, const char* longName,
                     const char* format, const char* help, const char* units);
    int addIpItem(int fileIndex, int32_t id, int32_t groupMask, int32_t access,
                  const ip_addr_s& value, const char* name, const char* longName,
                  const char* format, const char* help);
    int addMacItem(int fileIndex, int32_t id, int32_t groupMask, int32_t access,
                   const mac_addr_s& value, const char* name, const char* longName,
                   const char* format, const char* help);
    int addTimeItem(int fileIndex, int32_t id, int32_t groupMask, int32_t access,
                    const qmtime_s* value, const char* name, const char* longName,
                    const char* format, const char* help);
    int addStringItem(int fileIndex, int32_t id, int32_t groupMask, int32_t access,
                      const char* value, float minLength, float maxLength, const char* name,
                      const char* longName, const char* format, const char* help,
                      const char* validChars);

    // ---- registry reads -----------------------------------------------------------------
    data_itm_Base* getItem(int32_t id) const;
    const char* getItemName(int32_t id) const;  // null for an id without an item
    int isItemDefined(int32_t id) const;        // 1 or 0, silent
    // False for an id without an item, with the trace "Invalid index: %i\n" or "Data
    // item for index %i is NULL\n" (always printed).
    bool isValidItem(int32_t id) const;
    data_itm_Base* findItem(const char* name) const;  // by exact name, or null
    int itemCount() const { return static_cast<int>(itemsAll.size()); }
    int32_t getMode() const { return mode; }
    int fileCount() const { return static_cast<int>(files.size()); }
    cfgFile* getFile(int index) const;  // null outside the files

    // ---- getters: 0 and the value written, else 1 and nothing written ----------------
    // Each serves only the item types named; the text getters never write more than
    // size bytes and always terminate.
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

    // ---- setters: through changeValue when the value differs ----------------------------
    // 0 for an id without an item or an equal value, 1 when the item is of another type,
    // else the result of changeValue.
    int setIntValue(int32_t id, int32_t value);  // int and bool items, as "%i"
    int setFloatValue(int32_t id, float value);  // "%f"
    int setIpValue(int32_t id, const ip_addr_s& value);    // "%u.%u.%u.%u"
    int setMacValue(int32_t id, const mac_addr_s& value);  // "%02x:%02x:%02x:%02x:%02x:%02x"

    // ---- changes --------------------------------------------------------------------------
    // The one way to change an item by id: the text passes the item's valid characters,
    // then a master applies it (changeDataItem) and a client sends it to the master,
    // leaving its own value until the master's update arrives. Returns 1 for an id
    // without an item (13029) or a client without a link, else the result of
    // changeDataItem or of the send.
    int changeValue(int32_t id, const char* text);
    // Master only (13028 and 1 in a client): applies the text; 0 when the value stayed,
    // else the change log's result (cfgLogText at level 6), e.g. "change item,
    // Monitor_Vol, from <0.000000>, to <-10.000000>".
    int changeDataItem(data_itm_Base* item, const char* text);
    // Master: once the queues are open, a plain message of the error log at the level,
    // returning the level; before that nothing and 0. Client: the text goes to the master.
    int cfgLogText(int level, const char* text, const timeStamp* stamp);

    // The ids changed since a reader last emptied the set; readers empty it and clear
    // the data-changed flag.
    std::set<int32_t>& changedItems() { return changedIds; }
    bool isDataChanged() const { return dataChanged; }
    void clearDataChanged() { dataChanged = false; }
    // The item's changed flag (false for an id without an item), cleared when asked.
    bool takeChangedFlag(int32_t id, bool clear);
    // Sets the loading flag of every file: while set, changes mark no file for the flash.
    void setFileFlag(bool value);
    int noAccess() const;  // reports 13026, returns 1
    // 0 when the name names an item (its text applied), 1 otherwise; the first 19
    // unknown names of the process are reported (13020).
    int parseItem(const char* name, const char* valueText);
    int applyItemText(const char* name, const char* valueText) { return parseItem(name, valueText); }

    // ---- configuration texts and the text files -----------------------------------------
    // Applies every "name: value" pair of a configuration text (files, flash record
    // bodies, configuration text messages) through parseItem. Reads length bytes and
    // writes nothing.
    void parseConfigText(const char* text, int length);
    // 0 read and parsed, 1 when the file cannot be opened or read.
    int readFromFile(const char* path);
    int readFileByIndex(int index);  // 1 for an index outside the files
    // Master: every file in index order, 1 when any read failed. Client: 13026 and 1.
    int readFilesAll();
    int writeFileByIndex(int index);  // 1 for an index outside the files
    // Master: every file in index order, 1 when any write failed. Client: 13026 and 1.
    int writeFilesAll();
    // Master: writeFilesAll. Client: asks the master to write its files (1 without a link).
    int writeAllFiles();

    // ---- flash persistence (the master of qmMn) -------------------------------------------
    // Once per main-loop pass: see cfgFlashWriter::service.
    int serviceFlashWrite() { return flashWriter_.service(); }
    // Marks the flash-backed files for a write at once: all of them when all is not 0,
    // else those already pending. Returns the number of files.
    int initFlashWrite(int all);
    int flashWriteAll() { return initFlashWrite(0); }

    // ---- group prints, into the shared text buffer ----------------------------------------
    const char* groupListText(int* length);
    // 'A' names the first group added; any other letter gives " Invalid Group List ID (%c)".
    const char* groupItemsText(char letter, int* length);

    // ---- for the text files, the protocol and the flash persistence ------------------------
    char* bigBuffer() { return bigBuff.data(); }  // the one text buffer, bigBuffSize bytes
    cfgExports& exportSets() { return exports; }
    traceLevel* traceLevelPointer() const { return pTraceLevel; }
    ErrTrcLog* log() const { return errLog; }

    // ---- the master/client protocol: the configuration's side ---------------------------
    // One pass of the link's service (cfgLink::serviceCfg); 0 without a link.
    int serviceCfg(int waitReason, float timeout);
    // Client: subscribes to every item and waits for their values. 0 subscribed and the
    // values received; 1 refused (13001 in a master, 13002 without items); 2 no answer.
    int subscribeListSend();
    // The change request "name,value" ("name,\"value\"" with quote), cut to 983
    // characters, the value first passed through the item's valid characters when the
    // name is known. Master: applied at once, the result of changeDataItem. Client: sent,
    // the result of the send (1 without a link).
    int sendChangeRequest(const char* name, const char* value, bool quote);
    // Client: asks for the values of the listed ids (the subscribed ones when empty); the
    // answer arrives through serviceCfg. 1 in a master, which has no master to ask.
    int sendRequest(const char* idList);
    // Master: applies the configuration text at once (0). Client: sends it to the master.
    int sendConfigBlob(const char* text, int length);
    int32_t cfgRxCount() const;  // queue messages received so far

    static constexpr int changeRequestSize = 1000;
    static constexpr int changeRequestMax = 983;  // characters
    // Writes the change request into text (changeRequestSize bytes); returns its length.
    static int formatChangeRequest(const char* name, const char* value, bool quote, char* text);
    // Master: a change request of length bytes (text[length] a zero byte; the text is
    // split in place). Its result is that of changeDataItem(item, value); 1 for another
    // number of fields than two (13010) or an unknown name (13011).
    int changeDataItem(char* text, int length);
    // 0 subscribed; 1 the id has no item; 2 the name is not the item's.
    int subscribeItem(int32_t client, int32_t id, const char* name);
    // Subscribes the client to the item of every "id,name" line of a subscription list
    // (text[length] a zero byte; split in place). Returns the number of lines refused.
    int subscribeList(int32_t client, char* text, int length);
    // Takes the client out of the subscribers of every item and drops its export set.
    void dropSubscriptions(int32_t client);
    // Applies binary item records (originator: as for markChanged). 0 all applied; 1 an
    // id outside the ids (13004), 2 an id without item (13005), 3 another data type
    // (13006), 4 a value that runs past the length. Records before a failing one stay.
    int binInList(const uint8_t* records, int length, int32_t originator);
    // Appends the records of the items the client subscribed to: of the ids, in
    // ascending order, or (ids null) of every item in the order added. Returns the number
    // of ids without an item.
    int binOutRecords(cfgPieceWriter& out, int32_t client, const std::set<int32_t>* ids);
    // Appends the subscription list: the line "%i,%s\n" of every item, ids ascending.
    void subscriptionLines(cfgPieceWriter& out);

private:
    traceLevel* pTraceLevel;  // shared with the process; the own level until bindProcess
    ErrTrcLog* errLog = nullptr;
    bool dataChanged = false;
    traceLevel ownTraceLevel{0};
    int32_t mode = clientMode;
    std::vector<std::unique_ptr<data_itm_Base>> itemsAll;  // in the order added; owned
    std::vector<data_itm_Base*> itemsById;                 // null where an id has no item
    std::map<std::string, data_itm_Base*> map_itms;
    std::set<int32_t> changedIds;
    std::map<int32_t, cfgGroup*> groupsById;
    std::vector<std::unique_ptr<cfgGroup>> groups;  // in the order added
    cfgExports exports;
    cfgSubscriptions subscriptions_;
    std::unique_ptr<cfgLink> link_;
    std::string queueName;  // the link's set-up: program name, key path and id, rx size
    std::string ftokPath = ".";
    char ftokId = 'A';
    int rxSize = 10000;
    bool linkStarted = false;  // the opening was tried; it is never tried again
    std::vector<std::unique_ptr<cfgFile>> files;  // position = file index
    std::vector<char> bigBuff;
    cfgFlashWriter flashWriter_;  // after the files and the buffer it uses

    // Every text the configuration applies to an item, whatever its source, passes the
    // item's valid characters first: no value outside them is ever held.
    void applyText(data_itm_Base& item, const char* text);

    template <typename T>
    const data_itm<T>* typedItem(int32_t id) const;
    // The value of an item of type T, converted to Out.
    template <typename T, typename Out>
    int getTyped(int32_t id, Out* out) const;
    // Creates the item of type T in the file (whose owner is filled in) and adds it.
    template <typename T>
    int addTypedItem(int fileIndex, int32_t groupMask, itemIdentity who, const T& value,
                     float minimum, float maximum, const cfgLookupRow* lookup,
                     const char* validChars);
    bool validFileIndex(int fileIndex) const { return fileIndex >= 0 && fileIndex < fileCount(); }
};
