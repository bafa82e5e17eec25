// The exporter's items 199 to 319: service information with its eight audio (ids 202
// to 233) and twenty-four data service entries (ids 235 to 306), and the remaining items.
// Ids 314 to 316 hold no item.
#pragma once

#include "config/exporterItemRow.h"
#include "config/exporterLookupTables.h"

namespace exporterItems {

inline constexpr itemRow serviceRows[] = {
    intRow(199, "SrvInf_mpsPrgTyp", P, 32, 1, 0, 31, nullptr, programTypeTexts, "serviceInfo.mpsProgType", "stn category etc..."),
    intRow(200, "SrvInf_mpsProcInf", P, 32, 1, 0, 131071, nullptr, nullptr, "serviceInfo.mpsProcessingInfo", nullptr),
    intRow(201, "SrvInf_N_Aud_Inf", P, 32, 1, 0, 99, nullptr, nullptr, "serviceInfo.noOfSpsAudioInfo", nullptr),
    intRow(234, "SrvInf_N_Dta_Inf", P, 1, 1, 0, 24, nullptr, nullptr, "serviceInfo.noOfDataInfo", nullptr),
    intRow(307, "RUQC_CHANNEL_MODE_ENH", P, 1, 2, 1, 5, nullptr, channelModeTexts, "mpsState.enh", "== ??"),
    intRow(308, "RUQC_CHANNEL_MODE_CORE", P, 1, 2, 1, 5, nullptr, channelModeTexts, "mpsState.core", "== ??"),
    intRow(309, "E2X_PACKET_HOLDOFF", P, 1, 16, 0, 65535, nullptr, nullptr, "Number of Packets to Hold Off", nullptr),
    boolRow(310, "SET_BASIC_SIS", P, 1, 0, 0, 1, noYesTexts, "sis.set_basic_schedule", "configures basic SIS schedule"),
    boolRow(311, "SET_DFAULT_SIS", P, 1, 0, 0, 1, noYesTexts, "sis.set_default_schedule", "configures default SIS schedule"),
    intRow(312, "EXT_IF_VERSION", P, 1, 10, 0, 1000, nullptr, nullptr, "External IF Version *10", nullptr),
    stringRow(313, "SYSTEM_NAME", P, 1, "  ", 0, 128, "SystemName", "System Name", nullptr),
    intRow(317, "EAS_NUM_SIS_BLKS", P, 1, 8, 8, 12, nullptr, easBlocksTexts, "EAS_NUM_SIS_BLKS", "EAS_NUM_SIS_BLKS"),
    ipRow(318, "DNS_SERVER", P, 1, {{10, 10, 10, 254}}, "DNS SERVER IP", nullptr),
    intRow(319, "REMOTE_CONFIG_ENABLED", N, 1, 0, 0, 1, nullptr, noYesTexts, nullptr, "REMOTE_CONFIG_ENABLED"),
};

// Audio service entry NN (00 to 07): ids 202 + 4n to 205 + 4n.
inline constexpr runMember audioServiceMembers[] = {
    {"SrvInf_A_PrgInf_", cfgType::intItem, 0, 9999, nullptr, "ServiceInfo.AudioInfo[", "].progNum", nullptr},
    {"SrvInf_A_PrgType_", cfgType::intItem, 0, 9999, nullptr, "ServiceInfo.AudioInfo[", "].progType", nullptr},
    {"SrvInf_A_ProcInf_", cfgType::intItem, 0, 9999, nullptr, "ServiceInfo.AudioInfo[", "].processingInfo", nullptr},
    {"SrvInf_A_CA_Lvl_", cfgType::boolItem, 0, 1, nullptr, "ServiceInfo.AudioInfo[", "].caLevel", nullptr},
};
inline constexpr itemRun audioServiceRun = {202, 8, 1, audioServiceMembers, 4, nullptr, 1};

// Data service entry NN (00 to 23): ids 235 + 3n to 237 + 3n. They share the long-name
// stem of the audio entries.
inline constexpr runMember dataServiceMembers[] = {
    {"SrvInf_D_DtaTyp_", cfgType::intItem, 0, 9999, nullptr, "ServiceInfo.AudioInfo[", "].dataType", nullptr},
    {"SrvInf_D_MimTyp_", cfgType::intItem, 0, 9999, nullptr, "ServiceInfo.AudioInfo[", "].mimeType", nullptr},
    {"SrvInf_D_CA_Lvl_", cfgType::boolItem, 0, 1, nullptr, "ServiceInfo.AudioInfo[", "].caLevel", nullptr},
};
inline constexpr itemRun dataServiceRun = {235, 24, 32, dataServiceMembers, 3, nullptr, 1};

}  // namespace exporterItems
