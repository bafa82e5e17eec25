// The process-wide copy of the menu's glyphs.
#include "ui/editorGlyphs.h"

namespace {
editorGlyphs published;
}

const editorGlyphs& publishedGlyphs() { return published; }
void publishGlyphs(const editorGlyphs& glyphs) { published = glyphs; }
