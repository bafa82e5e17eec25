// The kinds of the messages between the programs and their texts.
#pragma once

#include <cstdint>

enum ipcMsgKind : int32_t {
    IPC_NO_MESSAGE = 0,
    IPC_MESSAGE_ERROR = 1,
    IPC_REGISTRATION_REQUEST = 2,
    IPC_REGISTRATION_GRANT = 3,
    IPC_REGISTRATION_GOODBYE = 4,
    IPC_REGISTRATION_SHUTDOWN = 5,
    IPC_REGISTRATION_DENY = 6,
    IPC_REGISTRATION_TERMINATED = 7,
    IPC_DATA_MESSAGE = 8,
    IPC_COMMAND_MESSAGE = 9,
    IPC_PING_REQUEST = 10,
    IPC_PING_RESPONSE = 11,
    IPC_INVALID_MESSAGE = 12,
    IPC_LOG_TEXT = 13,
    IPC_GROUP_LIST_REQ = 14,
    IPC_GROUP_LIST_RESP = 15,
    IPC_GROUP_DATA_REQ = 16,
    IPC_GROUP_DATA_RESP = 17,
    IPC_ALL_DATA_REQ = 18,
    IPC_ALL_DATA_RESP = 19,
    IPC_CONFIG_LIST = 20,
    IPC_NEW_DATA_VALUE = 21,
    IPC_BINARY_DATA_REQ = 22,
    IPC_BINARY_DATA_RESP = 23,
    IPC_DATA_CHANGE_OK = 24,
    IPC_ERROR_SETTING_DATA = 25,
    IPC_WRITE_DATA_FILES = 26,
    IPC_CONFIG_TEXT = 27,
};

// The kind's text, or "No text for message ID" for a kind without one.
const char* ipcMsgName(int32_t kind);
