// The value texts of the exporter's configuration items. A table ends at its first row
// whose text is empty; a row with the value -1 and a text is an ordinary row.
#pragma once

#include "config/cfgTypes.h"

namespace exporterItems {

// Pairs the integer values of configuration items with the texts that stand for them, one constant
// array per kind of choice. Item rows refer to a table by name and several rows may share one, so
// a changed text changes for all of those items. The closing row is what ends a walk through a
// table reached by pointer; without it the walk would run past the array. Values are stored in the
// rows, so they need be neither sorted nor contiguous, and a row's position must not be taken for
// its value.
inline constexpr cfgLookupRow noYesTexts[] = {{0, "No"}, {1, "Yes"}, {-1, ""}};
inline constexpr cfgLookupRow priorityTexts[] = {{0, "Low Priority"}, {1, "High Priority"}, {-1, ""}};
// Same values as noYesTexts, but the 1 stands out. Items such as the mutes, the audio bypass and
// the power-off requests use it, so the two tables are not interchangeable.
inline constexpr cfgLookupRow noYesAlertTexts[] = {{0, "no"}, {1, "YES!"}, {-1, ""}};
inline constexpr cfgLookupRow rampTexts[] = {{0, "Ramp Down"}, {1, "Ramp Up"}, {-1, ""}};
inline constexpr cfgLookupRow carrierCfgTexts[] = {
    {1, "FM MP1-MP3 Dynamic"}, {2, "FM MP5 Dynamic"}, {3, "FM MP6 Dynamic"},
    {4, "AM MA1"},             {5, "AM MA3"},         {-1, ""}};
// Serves the yes/no item Rte_Anlg2Dgtl: 0 leaves both inputs in use, 1 feeds the analog input to
// the digital output.
inline constexpr cfgLookupRow analogInputTexts[] = {
    {0, "2-in Analog/Digital"}, {1, "1-in Analog Only"}, {-1, ""}};
// The value -1 occurs twice: first as the real value "unknown", then in the end row. A walk that
// stopped at -1 instead of at the empty text would lose "unknown", so that row must stay before
// the end row.
inline constexpr cfgLookupRow dstObservedTexts[] = {
    {0, "not observed"}, {1, "observed"}, {-1, "unknown"}, {-1, ""}};
// DSTActive runs from -1 to 2, and each of these four values has a text here; its starting value 2
// reads "automatic".
inline constexpr cfgLookupRow dstActiveTexts[] = {
    {0, "not in effect"}, {1, "in effect"}, {2, "automatic"}, {-1, "unknown"}, {-1, ""}};
// DSTSchedule allows 1 and 2 only, so the text for 0 lies outside that item's range.
inline constexpr cfgLookupRow dstScheduleTexts[] = {
    {0, "no schedule"}, {1, "US/Canada"}, {2, "Europe"}, {-1, ""}};
inline constexpr cfgLookupRow blendTexts[] = {
    {0, "No Blending"}, {1, "Listener Select"}, {2, "Always Blend"}, {3, "Automatic Blend"}, {-1, ""}};
// The values run downwards and leave out 9, so a value has to be searched for, not used as an
// index. The blank before the 8 lines it up with the two-digit texts.
inline constexpr cfgLookupRow easBlocksTexts[] = {
    {12, "12 Blocks"}, {11, "11 Blocks"}, {10, "10 Blocks"}, {8, " 8 Blocks"}, {-1, ""}};
// Covers exactly the range 0 to 6 of Monitor_Src; a new source needs a row here and a higher limit
// in that item.
inline constexpr cfgLookupRow monitorSourceTexts[] = {
    {0, "Off"},            {1, "Digital In"},      {2, "Live Analog"},   {3, "Delayed Analog"},
    {4, "Generated Tone"}, {5, "Generated Pulse"}, {6, "RTP Stream In"}, {-1, ""}};
inline constexpr cfgLookupRow accessLevelTexts[] = {
    {0, "View Only"}, {1, "Basic Edit"}, {2, "Full Edit"}, {3, "Factory 1"}, {4, "Factory 2"}, {-1, ""}};
inline constexpr cfgLookupRow sisBlockTexts[] = {
    {0, "STATION ID"},       {1, "STATION NAME SHORT"}, {2, "STATION NAME LONG"},
    {3, "STATION TIME"},     {4, "STATION LOCATION"},   {5, "STATION NAME UNIV"},
    {6, "STATION SLOGAN"},   {7, "STATION MESSAGE"},    {8, "SERVICE MESSAGE"},
    {9, "PARAMETER MESSAGE"}, {-1, ""}};
// Repeats the ten texts of sisBlockTexts and adds -1 for an empty choice, so a change to a block's
// text has to be made in both tables.
inline constexpr cfgLookupRow sisBlockOrNoneTexts[] = {
    {0, "STATION ID"},        {1, "STATION NAME SHORT"}, {2, "STATION NAME LONG"},
    {3, "STATION TIME"},      {4, "STATION LOCATION"},   {5, "STATION NAME UNIV"},
    {6, "STATION SLOGAN"},    {7, "STATION MESSAGE"},    {8, "SERVICE MESSAGE"},
    {9, "PARAMETER MESSAGE"}, {-1, "--- empty ---"},     {-1, ""}};
// TCP stands first although its value is 1: index 0 holds value 1 and index 1 holds value 0.
inline constexpr cfgLookupRow exciterProtocolTexts[] = {
    {1, "TCP"}, {0, "UDP (normal)"}, {2, "UDP (reverse)"}, {-1, ""}};
// Values start at 1, as do the ranges of the two Ethernet mode items, so there is no text for 0.
inline constexpr cfgLookupRow ethModeTexts[] = {
    {1, "Port Disabled"}, {2, "Static IP"}, {3, "Dynamic DHCP"}, {-1, ""}};
inline constexpr cfgLookupRow textEncodingTexts[] = {{0, "ISO 8859"}, {1, "Unicode"}, {-1, ""}};
// The number in brackets repeats the value in three digits and keeps the texts apart: 0 and 23 to
// 30 are all "No PTY" otherwise. The row for -1 has no number and must stay before the end row.
inline constexpr cfgLookupRow programTypeTexts[] = {
    {0, "(000) No PTY"},          {1, "(001) News"},           {2, "(002) Information"},
    {3, "(003) Sports"},          {4, "(004) Talk"},           {5, "(005) Rock"},
    {6, "(006) Classic Rock"},    {7, "(007) Adult Hits"},     {8, "(008) Soft Rock"},
    {9, "(009) Top 40"},          {10, "(010) Country"},       {11, "(011) Oldies"},
    {12, "(012) Soft"},           {13, "(013) Nostalgia"},     {14, "(014) Jazz"},
    {15, "(015) Classical"},      {16, "(016) R & B"},         {17, "(017) Soft R & B"},
    {18, "(018) Language"},       {19, "(019) Religious Music"}, {20, "(020) Religious Talk"},
    {21, "(021) Personality"},    {22, "(022) Public"},        {23, "(023) No PTY"},
    {24, "(024) No PTY"},         {25, "(025) No PTY"},        {26, "(026) No PTY"},
    {27, "(027) No PTY"},         {28, "(028) No PTY"},        {29, "(029) No PTY"},
    {30, "(030) No PTY"},         {31, "(031) Alert"},         {-1, "No PTY"},
    {-1, ""}};
inline constexpr cfgLookupRow audioSourceTexts[] = {
    {1, "RUQ"}, {2, "RUQC"}, {3, "PCMS"}, {4, "PCMM"}, {5, "None"}, {6, "Default"}, {-1, ""}};
// The value 3 is not used, so "parametric stereo" is value 4 at index 2.
inline constexpr cfgLookupRow channelModeTexts[] = {
    {1, "mono"}, {2, "stereo"}, {4, "parametric stereo"}, {-1, ""}};
// The texts cover 0 to 3, while the status items that use them allow values up to 100; 4 and above
// have no text here.
inline constexpr cfgLookupRow faultLevelTexts[] = {
    {0, "OK"}, {1, "Warning"}, {2, "Error"}, {3, "EvalProblem"}, {-1, ""}};
// Not a bit mask: both channels are 0, not the sum of right (1) and left (2).
inline constexpr cfgLookupRow toneChannelTexts[] = {
    {0, "Both Channels"}, {1, "Right Only"}, {2, "Left Only"}, {-1, ""}};

}  // namespace exporterItems
