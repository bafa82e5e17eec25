// Reading the CSV transcriptions of the codec tables.
#include "aacTablesCsv.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

fs::path aacTablesFolder() { return fs::path(QM_SOURCE_DIR) / "codecTables" / "data"; }

std::vector<csvRow> readCsv(const fs::path& file) {
    std::ifstream in(file);
    // The failure is recorded but does not stop the function: an unreadable file gives an empty
    // result.
    EXPECT_TRUE(in) << file;
    std::vector<csvRow> rows;
    std::string line;
    std::vector<std::string> header;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::stringstream split(line);
        // Every comma separates, quoted or not, and an empty last field is not counted.
        for (std::string field; std::getline(split, field, ',');) fields.push_back(field);
        if (header.empty()) {
            header = fields;
            continue;
        }
        EXPECT_EQ(fields.size(), header.size()) << file << ": " << line;
        csvRow row;
        // Stops at the shorter of the two, so a short row lacks its last columns and csvInteger
        // throws on them.
        for (std::size_t i = 0; i < header.size() && i < fields.size(); ++i) row[header[i]] = fields[i];
        rows.push_back(row);
    }
    return rows;
}
