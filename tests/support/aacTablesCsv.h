// The CSV transcriptions of the standard's codec tables in shared/data/aac-tables beside
// the checkout: where they are, and their rows as column-name maps.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

using csvRow = std::map<std::string, std::string>;

// The data folder beside the main checkout or beside the folder of worktrees; empty
// when neither holds it.
std::filesystem::path aacTablesFolder();
// Whether a missing data folder fails the tests rather than skipping them: the test
// command sets QM_REQUIRE_TABLE_DATA, since these are the tables' only outside check.
bool aacTablesRequired();

// Every row after the header line; a row whose field count differs fails the test.
std::vector<csvRow> readCsv(const std::filesystem::path& file);

inline int32_t csvInteger(const csvRow& row, const std::string& column) { return std::stoi(row.at(column)); }
