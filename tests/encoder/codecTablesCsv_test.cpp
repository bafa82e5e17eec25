// Every value of the codecs' constant tables against the CSV transcriptions of the
// standard's tables in codecTables/data.
#include "codecTables/aacBands.h"
#include "codecTables/aacHuffman.h"
#include "encoder/sbr/sbrHuffman.h"
#include "encoder/sbr/sbrTables.h"

#include "aacTablesCsv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Loads CSV files through the fixture's table function and compares their rows with the compiled
// constants; which entry a row stands for comes from its own columns, not from its position.
// bitsOf spells a codeword as 0 and 1 characters, highest bit first, so length and leading zeros
// are compared too: code 1 of length 3 is 001. The codebook, band, window and noise checks also
// pin the number of rows, so a short file fails them.
std::string bitsOf(const huffCodeword& c) {
    std::string bits;
    for (int32_t i = c.length - 1; i >= 0; --i) bits += ((c.code >> i) & 1u) ? '1' : '0';
    return bits;
}

class CodecTablesCsv : public testing::Test {
protected:
    std::vector<csvRow> table(const std::string& name) { return readCsv(folder / name); }
    const fs::path folder = aacTablesFolder();
};

TEST_F(CodecTablesCsv, SpectralAndScalefactorCodebooks) {
    const char* valueColumns[] = {"v1", "v2", "v3", "v4"};
    // Books are numbered from 1 here and in the file names, where %02d pads to two digits, as in
    // aac_spectral_codebook_01.csv.
    for (int32_t book = 1; book <= 11; ++book) {
        char name[40];
        std::snprintf(name, sizeof name, "aac_spectral_codebook_%02d.csv", book);
        const huffSpectralBook& b = huffSpectralBooks[book];
        const std::vector<csvRow> rows = table(name);
        // Fatal on a mismatch, because the row indices below are used on the book's arrays without
        // a range check of their own.
        ASSERT_EQ(static_cast<int32_t>(rows.size()), b.entryCount) << name;
        for (const csvRow& row : rows) {
            const int32_t index = csvInteger(row, "index");
            EXPECT_EQ(bitsOf(b.codewords[index]), row.at("codeword_bits")) << name << " " << index;
            // values is flat, with dimension numbers per entry: entry 5 of a four-dimensional book
            // starts at 20. valueColumns provides for four at most.
            for (int32_t d = 0; d < b.dimension; ++d)
                EXPECT_EQ(b.values[index * b.dimension + d], csvInteger(row, valueColumns[d])) << name << " " << index;
        }
    }
    const std::vector<csvRow> rows = table("aac_scalefactor_codebook.csv");
    ASSERT_EQ(rows.size(), 121u);
    for (const csvRow& row : rows) {
        const int32_t index = csvInteger(row, "index");
        // Differences are signed, so they are stored shifted by HUFF_SCF_CENTRE; difference 0 sits
        // at exactly that index.
        EXPECT_EQ(index, csvInteger(row, "difference") + HUFF_SCF_CENTRE);
        EXPECT_EQ(bitsOf(aacScalefactorCodebook[index]), row.at("codeword_bits")) << index;
    }
}

TEST_F(CodecTablesCsv, SbrHuffmanTables) {
    // The order must match sbrHuffmanTables, since t picks both the file name and the table.
    const char* names[SBR_HUFFMAN_TABLE_COUNT] = {
        "t_huffman_env_1_5dB",     "f_huffman_env_1_5dB",     "t_huffman_env_bal_1_5dB",
        "f_huffman_env_bal_1_5dB", "t_huffman_env_3_0dB",     "f_huffman_env_3_0dB",
        "t_huffman_env_bal_3_0dB", "f_huffman_env_bal_3_0dB", "t_huffman_noise_3_0dB",
        "t_huffman_noise_bal_3_0dB"};
    for (int32_t t = 0; t < SBR_HUFFMAN_TABLE_COUNT; ++t) {
        const sbrHuffmanTable& s = sbrHuffmanTables[t];
        const std::vector<csvRow> rows = table(std::string("sbr_") + names[t] + ".csv");
        ASSERT_EQ(static_cast<int32_t>(rows.size()), s.entryCount) << names[t];
        for (const csvRow& row : rows) {
            // lav shifts the signed value to a slot, so -lav falls on slot 0.
            const int32_t slot = csvInteger(row, "value") + s.lav;
            EXPECT_EQ(slot, csvInteger(row, "index")) << names[t];
            EXPECT_EQ(bitsOf({static_cast<uint32_t>(s.code[slot]), s.length[slot]}), row.at("codeword_bits"))
                << names[t] << " " << slot;
        }
    }
}

TEST_F(CodecTablesCsv, BandOffsets) {
    // Pointers to members let one loop check both long and short bands, each file being paired
    // with its own aacRateRow fields.
    struct kind {
        const char* file;
        int32_t aacRateRow::*count;
        const int16_t* aacRateRow::*offsets;
    };
    for (const kind& k : {kind{"aac_swb_offset_long_1024.csv", &aacRateRow::numSwbLong, &aacRateRow::swbOffsetLong},
                          kind{"aac_swb_offset_short_128.csv", &aacRateRow::numSwbShort, &aacRateRow::swbOffsetShort}}) {
        int32_t rowsSeen = 0;
        for (const csvRow& row : table(k.file)) {
            const int32_t index = csvInteger(row, "sampling_frequency_index");
            // Stops before a bad index from the file can reach aacRateTable.
            ASSERT_GE(index, 0);
            ASSERT_LT(index, AAC_RATE_COUNT);
            const aacRateRow& rate = aacRateTable[index];
            EXPECT_EQ(rate.sampleRate, csvInteger(row, "sampling_rate_hz"));
            EXPECT_EQ(rate.*k.count, csvInteger(row, "num_swb")) << k.file << " " << rate.sampleRate;
            EXPECT_EQ((rate.*k.offsets)[csvInteger(row, "i")], csvInteger(row, "swb_offset")) << k.file;
            ++rowsSeen;
        }
        int32_t expected = 0;
        // A rate with n bands has n + 1 offsets, the last being the end of the top band, so 49
        // bands need 50 rows.
        for (int32_t index = 0; index < AAC_RATE_COUNT; ++index) expected += aacRateTable[index].*k.count + 1;
        EXPECT_EQ(rowsSeen, expected) << k.file;
    }
}

TEST_F(CodecTablesCsv, QmfWindowNoiseTableAndStartOffsets) {
    const std::vector<csvRow> window = table("sbr_qmf_window_c.csv");
    ASSERT_EQ(window.size(), 640u);
    // No tolerance: the constant must equal the float that strtof makes from the decimal text.
    for (const csvRow& row : window)
        EXPECT_EQ(sbrQmfWindowC[csvInteger(row, "index")], std::strtof(row.at("c").c_str(), nullptr)) << row.at("index");

    const std::vector<csvRow> noise = table("sbr_noise_table_v.csv");
    ASSERT_EQ(noise.size(), static_cast<std::size_t>(SBR_NOISE_TABLE_SIZE));
    for (const csvRow& row : noise) {
        const sbrComplex& v = sbrNoiseTableV[csvInteger(row, "index")];
        EXPECT_EQ(v.re, std::strtof(row.at("re").c_str(), nullptr)) << row.at("index");
        EXPECT_EQ(v.im, std::strtof(row.at("im").c_str(), nullptr)) << row.at("index");
        // Both the plain and the single-precision columns must convert to the stored float.
        EXPECT_EQ(v.re, std::strtof(row.at("re_single_precision").c_str(), nullptr)) << row.at("index");
        EXPECT_EQ(v.im, std::strtof(row.at("im_single_precision").c_str(), nullptr)) << row.at("index");
    }

    // rates_using_row is a list separated by semicolons.
    for (const csvRow& row : table("sbr_start_freq_offsets.csv")) {
        std::stringstream rates(row.at("rates_using_row"));
        for (std::string rate; std::getline(rates, rate, ';');) {
            // Each rate on the row's list must lead to this same set of 16 offsets.
            const int8_t* offsets = sbrStartOffsets(std::stoi(rate));
            for (int i = 0; i < 16; ++i)
                EXPECT_EQ(offsets[i], csvInteger(row, "bs_start_freq_" + std::to_string(i))) << rate << " " << i;
        }
    }
}

}  // namespace
