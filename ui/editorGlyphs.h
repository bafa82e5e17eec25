// The glyph characters that the menu draws for arrows and list markers, and how the
// device shows a text's characters. Each form publishes its own (a panel's character codes,
// a terminal's letters) to the one copy that all drawing code reads.
#pragma once

// A terminal shows each UTF-8 character in one cell; the panel's character set has a glyph
// for every byte, so there a character takes a cell per byte.
enum class cellCoding { byteCells, utf8Cells };

struct editorGlyphs {
    char up = static_cast<char>(222);
    char down = static_cast<char>(224);
    char left = static_cast<char>(225);
    char right = static_cast<char>(223);
    char moreAbove = static_cast<char>(222);
    char moreBelow = static_cast<char>(224);
    cellCoding cells = cellCoding::byteCells;
};

const editorGlyphs& publishedGlyphs();
void publishGlyphs(const editorGlyphs& glyphs);
