/*
 * Runs a table of byte strings through PrintableText and compares each result with the text
 * expected on screen. The control characters tested, TAB aside, become their visible control
 * pictures, while C1 controls, bidi overrides and isolates, and each byte of a malformed UTF-8
 * sequence become U+FFFD. Other well-formed text, right-to-left scripts included, has to come
 * through unchanged.
 */
#include "app/shared/PrintableText.h"

#include <gtest/gtest.h>

namespace rook::app {
namespace {

TEST(PrintableText, ControlsBecomeVisiblePlaceholdersAndTextStays) {
    struct Case {
        const char* name;
        // A std::string, so that a row can hold a NUL: that row passes the length 5, because a
        // plain literal would end at the NUL and lose the "x" after it.
        std::string text;
        std::string shown;
    } cases[] = {
        {"plain text stays, TAB becomes a blank", "Invoice\t2026 - caf\xC3\xA9 \xE2\x82\xAC",
         "Invoice 2026 - caf\xC3\xA9 \xE2\x82\xAC"},
        {"right-to-left override",
         "invoice \xE2\x80\xAE"
         "fdp.exe",
         "invoice \xEF\xBF\xBD"
         "fdp.exe"},
        {"first and last of both bidi ranges",
         "\xE2\x80\xAA"
         "a\xE2\x81\xA6"
         "b\xE2\x81\xA9",
         "\xEF\xBF\xBD"
         "a\xEF\xBF\xBD"
         "b\xEF\xBF\xBD"},
        {"neighbours of the bidi ranges stay", "\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA",
         "\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA"},
        {"Arabic and Hebrew text stays",
         "\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85 \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D",
         "\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85 \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D"},
        {"escape sequence that would clear the screen", "a\x1b[2Jb", "a\xE2\x90\x9B[2Jb"},
        {"bell, CR, LF, NUL", std::string("\a\r\n\0x", 5),
         "\xE2\x90\x87\xE2\x90\x8D\xE2\x90\x8A\xE2\x90\x80x"},
        {"DEL", "a\x7f", "a\xE2\x90\xA1"},
        {"C1 control CSI as UTF-8",
         "a\xC2\x9B"
         "31m",
         "a\xEF\xBF\xBD"
         "31m"},
        {"C1 control as a bare byte",
         "a\x9b"
         "31m",
         "a\xEF\xBF\xBD"
         "31m"},
        {"cut sequence at the end", "ok\xE2\x82", "ok\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"overlong ESC", "\xC0\x9B", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"four-byte character stays", "\xF0\x9F\x93\xA7 mail", "\xF0\x9F\x93\xA7 mail"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        // Failures are labelled with the row's name, which identifies the row even where the text
        // is full of control bytes.
        EXPECT_EQ(PrintableText(c.text), c.shown) << c.name;
    }
}

}  // namespace
}  // namespace rook::app
