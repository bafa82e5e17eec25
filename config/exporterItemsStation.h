// The exporter's items 132 to 198: station information, the antenna and the schedule of
// the station information blocks (ids 150 to 197).
#pragma once

#include "config/antennaCoordinate.h"
#include "config/exporterItemRow.h"
#include "config/exporterLookupTables.h"
#include "config/stationTexts.h"

namespace exporterItems {

inline constexpr char countryCodeChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
inline constexpr char callSignChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ ";
inline constexpr char longitudeChars[] = "WE0123456789.";
inline constexpr char latitudeChars[] = "NS0123456789.";

inline constexpr itemRow stationRows[] = {
    intRow(132, "SIS_CntryCde", P, 8, 1, 0, 1023, nullptr, nullptr, "sisState.countryCode", nullptr),
    stringRow(133, "SIS_CNTRY_CD_ASCII", P, 8, "US", 2, 2, "SIS_CNTRY_CD_ASCII", "Country Extension", countryCodeChars),
    intRow(134, "SIS_FccId", P, 8, 21, 0, 131071, nullptr, nullptr, "sisState.fccId", nullptr),
    stringRow(135, "SIS_CsStdNme", P, 8, "KQVR", 0, 4, "sisState.stnNameShort.name", "4 character call sign", callSignChars),
    boolRow(136, "itmSIS_CLL_SGN_STD_NME", P, 8, 1, 0, 1, noYesTexts, "sisState.stnNameShort.appendInfo", "append..."),
    withRule(stringRow(137, "SIS_CsUnvNme", P, 8, "  ", 0, 12, "sisState.unvStnNameShort.name", nullptr, nullptr), stationTexts::rule<12, stationTexts::air::latin1>),
    intRow(138, "SIS_CsUnvEncd", P, 8, 0, 0, 1, nullptr, textEncodingTexts, "sisState.unvStnNameShort.encode", "encode method..."),
    boolRow(139, "SIS_CsUnvAppInf", P, 8, 1, 0, 1, noYesTexts, "sisState.unvStnNameShort.appendInfo", "append...."),
    withRule(stringRow(140, "SIS_SlgnStd", P, 8, "  ", 0, 56, "sisState.stnNameLong", nullptr, nullptr), stationTexts::rule<56, stationTexts::air::ascii>),
    withRule(stringRow(141, "SIS_SlgnUnvNme", P, 8, "  ", 0, 95, "sisState.slogan.name", nullptr, nullptr), stationTexts::rule<95, stationTexts::air::latin1>),
    intRow(142, "SIS_SlgnUnvEncd", P, 8, 0, 0, 1, nullptr, textEncodingTexts, "sisState.slogan.encode", "encode method..."),
    boolRow(143, "SIS_SlgnUnvEnbl", P, 8, 1, 0, 1, noYesTexts, "sisState.slogan.enableStdUnvSlogan", "univ=std slogan"),
    withRule(stringRow(144, "SIS_StnMsgMsg", P, 8, " ", 0, 190, "sisState.stationMsg.msg", nullptr, nullptr), stationTexts::rule<190, stationTexts::air::latin1>),
    boolRow(145, "SIS_StnMsgPrrty", P, 8, 0, 0, 1, priorityTexts, "sisState.stationMsg.priority", "higer = ??"),
    intRow(146, "SIS_StnMsgEncd", P, 8, 0, 0, 9999, nullptr, textEncodingTexts, "sisState.stationMsg.encode", "encode mthd...."),
    withRule(stringRow(antennaCoordinate::longitudeItem, "AntennaLongitude", P, 1, "W000.00000", antennaCoordinate::itemLength, antennaCoordinate::itemLength, "AntennaLongitude", "Antenna Longitude", longitudeChars), antennaCoordinate::longitudeRefusal),
    withRule(stringRow(antennaCoordinate::latitudeItem, "AntennaLatitude", P, 1, "N000.00000", antennaCoordinate::itemLength, antennaCoordinate::itemLength, "AntennaLatitude", "Antenna Latitude", latitudeChars), antennaCoordinate::latitudeRefusal),
    intRow(149, "AntennaAltitude", P, 1, 100, 0, 20000, " m", nullptr, "AntennaAltitude", "Antenna Altitude"),
    intRow(198, "SIS_LogLvl", P, 8, 1, 0, 7, nullptr, nullptr, "sisState.logLevel", nullptr),
};

// Entry NN (00 to 15) of the schedule: ids 150 + 3n to 152 + 3n.
inline constexpr runMember sisScheduleMembers[] = {
    {"SIS_Nplds_", cfgType::intItem, 0, 2, nullptr, "sisState.schedule[", "].noOfPlids", nullptr},
    {"SIS_Plid0_", cfgType::intItem, 0, 9, sisBlockTexts, "sisState.schedule[", "].plid[0]", ""},
    {"SIS_Plid1_", cfgType::intItem, -1, 9, sisBlockOrNoneTexts, "sisState.schedule[", "].plid[1]", ""},
};
// Per entry: messages in the block, the first, the second (-1 none). Also the schedule
// that SET_DFAULT_SIS loads. The AM system sends only the first eight entries, so they
// hold every message the sixteen hold: the station message (entry 6) and the station
// parameters (entry 5) too. Entries 8 and 12 hold the name and id and the service
// messages in their stead, so the FM system carries each message as often as before.
inline constexpr int32_t sisScheduleDefaults[] = {
    2, 1, 0,   //
    2, 8, 8,   //
    2, 1, 0,   //
    1, 6, -1,  //
    2, 1, 0,   //
    2, 9, 0,   //
    1, 7, -1,  //
    2, 4, 4,   //
    2, 1, 0,   //
    2, 1, 0,   //
    2, 8, 8,   //
    1, 6, -1,  //
    2, 8, 8,   //
    1, 7, -1,  //
    2, 1, 0,   //
    2, 8, 8,   //
};
inline constexpr itemRun sisScheduleRun = {150, 16, 16, sisScheduleMembers, 3, sisScheduleDefaults, 0};

}  // namespace exporterItems
