// The configuration of a process: a facade over its parts (the registry of items, groups
// and files, the subscriptions, the link, the flash writer and what they share) with
// the getters and setters by id through which every other part of the system reads and
// changes settings, the changes, the files and the protocol's calls.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "config/cfgContext.h"
#include "config/cfgFlashWriter.h"
#include "config/cfgItemRegistry.h"
#include "config/cfgLink.h"
#include "config/cfgSubscriptions.h"

class ErrTrcLog;

class generic_cfg {
public:
    static constexpr int32_t clientMode = 0;
    static constexpr int32_t masterMode = 1;

    generic_cfg();
    // Ends the link (see cfgLink); the items go with the configuration.
    virtual ~generic_cfg();
    generic_cfg(const generic_cfg&) = delete;
    generic_cfg& operator=(const generic_cfg&) = delete;

    // ---- the parts callers reach directly ------------------------------------------------
    // What the parts share: the mode, the trace level, the error log and the text buffer.
    cfgContext& context() { return context_; }
    const cfgContext& context() const { return context_; }
    // The items by id and by name, the groups and files, the change bookkeeping and the
    // typed reads.
    cfgItemRegistry& registry() { return registry_; }
    const cfgItemRegistry& registry() const { return registry_; }
    // The master's subscriptions and export sets, and the lists and records built of them.
    cfgSubscriptions& subscriptions() { return subscriptions_; }
    const cfgSubscriptions& subscriptions() const { return subscriptions_; }
    // The flash persistence: the flash manager it writes through, which files wait for a
    // record on the flash, and since when.
    cfgFlashWriter& flash() { return flashWriter_; }
    const cfgFlashWriter& flash() const { return flashWriter_; }
    // The link to the other processes (its registration among them), or null before it
    // is opened and in a configuration that runs alone.
    cfgLink* link() const { return link_.get(); }

    // ---- set-up -------------------------------------------------------------------------
    // Takes the opened link to the other processes; the queues count as open from then on.
    void attachLink(std::unique_ptr<cfgLink> link);
    // Stores the link's set-up, binds the context (mode, trace level, log) and opens the
    // link (initCfgQueues); returns its result.
    int setupCfg(const cfgLinkSetup& setup, int32_t mode, traceLevel* level, ErrTrcLog* log);
    // Opens the link once, through the process's link opener; later calls return 0. With
    // no opener the configuration runs alone and the result is 0.
    int initCfgQueues();

    // Opens the link first when it was never tried (-1 when that fails), then enters the
    // file (cfgItemRegistry::addCfgFile) and gives it to the flash writer.
    int addCfgFile(const char* path, const char* description, int32_t minFlashSeconds,
                   int32_t flashAreaIndex);
    int addCfgGroup(int32_t groupId, const char* name) { return registry_.addCfgGroup(groupId, name); }
    // The common part of every adder: see cfgItemRegistry::addItemHelper.
    int addItemHelper(int fileIndex, int32_t groupMask, int32_t id,
                      std::unique_ptr<data_itm_Base> item, const cfgLookupRow* lookup) {
        return registry_.addItemHelper(fileIndex, groupMask, id, std::move(item), lookup, subscriptions_);
    }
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

    // ---- registry reads and getters by id (see cfgItemRegistry) ---------------------------
    data_itm_Base* getItem(int32_t id) const { return registry_.getItem(id); }
    const char* getItemName(int32_t id) const { return registry_.getItemName(id); }
    int isItemDefined(int32_t id) const { return registry_.isItemDefined(id); }
    bool isValidItem(int32_t id) const { return registry_.isValidItem(id); }
    int itemCount() const { return registry_.itemCount(); }
    int32_t getMode() const { return context_.mode(); }
    int getIntValue(int32_t id, int32_t* out) const { return registry_.getIntValue(id, out); }
    int getShortValue(int32_t id, int16_t* out) const { return registry_.getShortValue(id, out); }
    int getFloatValue(int32_t id, float* out) const { return registry_.getFloatValue(id, out); }
    int getBoolValue(int32_t id, uint8_t* out) const { return registry_.getBoolValue(id, out); }
    int getIpValue(int32_t id, ip_addr_s* out) const { return registry_.getIpValue(id, out); }
    int getMacValue(int32_t id, mac_addr_s* out) const { return registry_.getMacValue(id, out); }
    int getStringValue(int32_t id, char* buffer, int size, bool asText) const {
        return registry_.getStringValue(id, buffer, size, asText);
    }
    int getItemText(int32_t id, char* buffer, int size) const { return registry_.getItemText(id, buffer, size); }
    float getMaxLimit(int32_t id) const { return registry_.getMaxLimit(id); }

    // ---- setters: through changeValue when the value differs ----------------------------
    // 0 for an id without an item or an equal value, 1 when the item is of another type,
    // else the result of changeValue.
    int setIntValue(int32_t id, int32_t value);  // int and bool items, as "%i"
    int setFloatValue(int32_t id, float value);  // "%f"
    int setIpValue(int32_t id, const ip_addr_s& value);    // "%u.%u.%u.%u"
    int setMacValue(int32_t id, const mac_addr_s& value);  // "%02x:%02x:%02x:%02x:%02x:%02x"

    // ---- changes --------------------------------------------------------------------------
    // The program's own way to change an item by id: the text passes the item's valid
    // characters, then a master applies it as the item takes a text, clamped and cut into
    // its limits, and logs the change as changeDataItem does; a client sends it to the
    // master as a change request, leaving its own value until the master's update arrives.
    // Returns 1 for an id without an item (13029) or a client without a link, else the
    // change log's result (0 when the value stayed) or that of the send.
    int changeValue(int32_t id, const char* text);
    // Master only (13028 and 1 in a client): applies a text from outside (applyText); 0
    // when the value stayed, refused or not, else the change log's result (cfgLogText at
    // level 6), e.g. "change item, Monitor_Vol, from <0.000000>, to <-10.000000>".
    int changeDataItem(data_itm_Base* item, const char* text);
    // Master: once the queues are open, a plain message of the error log at the level,
    // returning the level; before that nothing and 0. Client: the text goes to the master.
    int cfgLogText(int level, const char* text, const timeStamp* stamp);

    // The ids changed since a reader last emptied the set; readers empty it and clear
    // the registry's data-changed flag.
    std::set<int32_t>& changedItems() { return registry_.changedIds(); }
    bool takeChangedFlag(int32_t id, bool clear) { return registry_.takeChangedFlag(id, clear); }
    // Sets the loading flag of every file: while set, changes mark no file for the flash.
    void setFileFlag(bool value);
    int noAccess() const;  // reports 13026, returns 1
    // 0 when the name names an item (its text applied or refused, see applyText), 1
    // otherwise; the first 19 unknown names of the process are reported (13020).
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
    // Writes in this process: the master every file in index order, 1 when any write
    // failed; a client writes nothing (13026 and 1).
    int writeFilesAll();
    // Has the master write its files from either side: the master by writeFilesAll, a
    // client by a message to the master (1 without a link).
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

    // ---- the master/client protocol: the configuration's side ---------------------------
    // One pass of the link's service (cfgLink::serviceCfg); 0 without a link.
    int serviceCfg(int waitReason, float timeout);
    // Client: subscribes to every item and waits for their values. 0 subscribed and the
    // values received; 1 refused (13001 in a master, 13002 without items); 2 no answer.
    int subscribeListSend();
    // The change request (see formatChangeRequest). A value the named item would not hold
    // as given (cfgValueRefusal) is refused with one report (13030) and 1, as the master
    // refuses it; one it takes goes as the item reads it (cfgValueAsRead). Master: applied
    // at once, the result of changeDataItem. Client: sent, the result of the send (1
    // without a link).
    int sendChangeRequest(const char* name, const char* value, bool quote);
    // Client: asks for the values of the listed ids (the subscribed ones when empty); the
    // answer arrives through serviceCfg. 1 in a master, which has no master to ask.
    int sendRequest(const char* idList);
    // Client: registers anew with the master that runs now and subscribes again once
    // granted (cfgLink::registerAnew); 1 in a master or without a link.
    int registerAnew();
    // Master: applies the configuration text at once (0). Client: sends it to the master.
    int sendConfigBlob(const char* text, int length);
    int32_t cfgRxCount() const;  // queue messages received so far

    // Master: a change request of length bytes (text[length] a zero byte; the text is
    // split in place). Its result is that of changeDataItem(item, value); 1 for another
    // number of fields than two (13010) or an unknown name (13011).
    int changeDataItem(char* text, int length);
    // See cfgSubscriptions::subscribeItem.
    int subscribeItem(int32_t client, int32_t id, const char* name) {
        return subscriptions_.subscribeItem(client, id, name);
    }
    // Applies binary item records (originator: as for markChanged). 0 all applied; 1 an
    // id outside the ids (13004), 2 an id without item (13005), 3 another data type
    // (13006), 4 a value that runs past the length. Records before a failing one stay.
    int binInList(const uint8_t* records, int length, int32_t originator);

private:
    cfgContext context_;
    cfgItemRegistry registry_{context_};
    cfgSubscriptions subscriptions_{registry_, context_};
    std::unique_ptr<cfgLink> link_;
    std::string queueName;  // the link's set-up: program name, key path and id, rx size
    std::string ftokPath = ".";
    char ftokId = 'A';
    int rxSize = 10000;
    bool linkStarted = false;  // the opening was tried; it is never tried again
    cfgFlashWriter flashWriter_{registry_.files(), context_};

    bool isMaster() const { return context_.mode() == masterMode; }
    traceLevel* pTraceLevel() const { return context_.traceLevelPointer(); }
    ErrTrcLog* errLog() const { return context_.log(); }

    // Every text from outside (a file, a flash record, a change request) meets the verdict
    // of an operator's value (cfgValueRefusal): it is taken exactly as the item reads it,
    // or refused with one report (13030) naming the item, what it takes, the text and the
    // value kept, so that no such text is clamped, cut or read in part into a value the
    // exporter cannot start with.
    void applyText(data_itm_Base& item, const char* text);
    // The words of a refusal (13030): the item, what it takes, the text and the value kept.
    static std::string refusalText(const data_itm_Base& item, const char* text, const std::string& refusal);
    // Whose text a change applies: the program's own, set by id, or one from outside.
    enum class textSource { program, outside };
    // Applies the text to the item, through applyText when it comes from outside, and
    // logs a change as changeDataItem says; 0 when the value stayed.
    int changeLogged(data_itm_Base& item, const char* text, textSource source);

    // Creates the item of type T in the file (whose owner is filled in) and adds it.
    template <typename T>
    int addTypedItem(int fileIndex, int32_t groupMask, itemIdentity who, const T& value,
                     float minimum, float maximum, const cfgLookupRow* lookup,
                     const char* validChars);
};
