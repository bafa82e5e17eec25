// The glyph characters that the menu draws for arrows and list markers. Each form
// publishes its own (a panel's character codes, a terminal's letters) to the one copy
// that all drawing code reads.
#pragma once

struct editorGlyphs {
    char up = static_cast<char>(222);
    char down = static_cast<char>(224);
    char left = static_cast<char>(225);
    char right = static_cast<char>(223);
    char moreAbove = static_cast<char>(222);
    char moreBelow = static_cast<char>(224);
};

const editorGlyphs& publishedGlyphs();
void publishGlyphs(const editorGlyphs& glyphs);
