// The CSV transcriptions of the standard's codec tables in codecTables/data: where they
// are, and their rows as column-name maps.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

using csvRow = std::map<std::string, std::string>;

std::filesystem::path aacTablesFolder();

// Every row after the header line; a row whose field count differs fails the test.
std::vector<csvRow> readCsv(const std::filesystem::path& file);

inline int32_t csvInteger(const csvRow& row, const std::string& column) { return std::stoi(row.at(column)); }
