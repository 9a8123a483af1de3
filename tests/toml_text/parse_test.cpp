#include "toml_text/parse.h"

#include <gtest/gtest.h>

#include <string>

#include "devices/config.h"
#include "emulator/serial_config.h"
#include "tools/log/report/limits.h"

namespace {

// Text that made the parser library reach a point it marks unreachable: a
// line-ending backslash in a multi-line string followed by a non-ASCII
// character; the same behind a '#' on a later line of the string, which is
// no comment there; and a non-ASCII character right after a value.
const std::string BACKSLASH_THEN_SECTION_SIGN = "a = \"\"\"\\\n\xC2\xA7\"\"\"\n";
const std::string BACKSLASH_THEN_CC_AA = "a = \"\"\"\\\n\xCC\xAA\"\"\"\n";
const std::string HASH_IN_MULTI_LINE_STRING = "a = \"\"\"\n#\\\xC2\xA7\"\"\"\n";
const std::string VALUE_THEN_CC_AA = "a = 1\xCC\xAA\n";
// And a comment that touches a date and a time apart, which the parser reads
// ahead as part of the value.
const std::string DATE_THEN_TOUCHING_COMMENT = "n_sC=4979-05-27 0#\xD0\x9F" "72T3:1";

const char *const NOT_ASCII = "only ASCII text is allowed outside comments";
const char *const NOT_UTF8 = "a comment must be UTF-8 text";
const char *const TOUCHING = "a comment with text outside ASCII needs a space before its '#'";

TEST(TomlGuard, RefusesNonAsciiTextOutsideCommentsAndCommentsThatAreNotUtf8) {
    const struct {
        std::string text;
        int64_t line;
        const char *what;
    } cases[] = {
        {BACKSLASH_THEN_SECTION_SIGN, 2, NOT_ASCII},
        {BACKSLASH_THEN_CC_AA, 2, NOT_ASCII},
        {HASH_IN_MULTI_LINE_STRING, 2, NOT_ASCII},
        {VALUE_THEN_CC_AA, 1, NOT_ASCII},
        {DATE_THEN_TOUCHING_COMMENT, 1, TOUCHING},
        {"a = 1#\xC2\xB0\n", 1, TOUCHING},
        {"a = [1,#\xC2\xB0\n]\n", 1, TOUCHING},
        {"\xEF\xBB\xBF\xEF\xBB\xBF# \xC2\xB0\n", 1, NOT_ASCII},   // a second byte order mark is text
        {"[s\xC9\xAA", 1, NOT_ASCII},
        {"a = \"\xC3\xA9\"\n", 1, NOT_ASCII},
        {"a = '''\n# \xC2\xB0\n'''\n", 2, NOT_ASCII},        // a '#' inside a multi-line literal string
        {"a = \"\\\"#\" \xC2\xB0\n", 1, NOT_ASCII},          // an escaped quote does not end the string
        {"a = \"\"\"x\"\"#\n\xC2\xB0\"\"\"\n", 2, NOT_ASCII},  // two quotes do not end a multi-line string
        {"\n\na = 1 \xEF\xBB\xBF\n", 3, NOT_ASCII},          // a byte order mark only at the start
        {"# \xCC\n", 1, NOT_UTF8},                           // a lead byte alone
        {"# \xC0\xAF\n", 1, NOT_UTF8},                       // an overlong form
        {"# \xED\xA0\x80\n", 1, NOT_UTF8},                   // a surrogate
        {"# \xF4\x90\x80\x80\n", 1, NOT_UTF8},               // beyond U+10FFFF
        {"a = 1\n# \xE2\x82", 2, NOT_UTF8},                  // cut short by the end
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const toml_text::Refusal refusal = toml_text::first_refusal(c.text);
        EXPECT_EQ(refusal.line, c.line);
        EXPECT_STREQ(refusal.what, c.what);
    }
}

TEST(TomlGuard, LetsThroughCommentsOfAnyUtf8TextWhereverTheParserSeesAComment) {
    const std::string texts[] = {
        "# 21.5 \xC2\xB0""C \xE2\x80\x94 \xF0\x9F\x98\x80\na = 1 # \xC2\xA7\n",
        "\xEF\xBB\xBF# \xC2\xB0 after a byte order mark\na = 1\n",
        "a = 1\t#\xC2\xB0\nb = 1979-05-27 07:32:00 #\xC2\xB0\n",
        "a = \"\\\\\" # \xC2\xB0\n",                        // an escaped backslash, then the string ends
        "a = 'C:\\' # \xC2\xB0\n",                          // no escapes in a literal string
        "a = \"\"\"\nx\n\"\"\" # \xC2\xB0\n",               // a multi-line string ends on a later line
        "a = \"\"\"x\"\"\"\" # \xC2\xB0\n",                 // ... with one quote of its own
        "a = '''x''''' # \xC2\xB0\n",                       // ... or two
        "a = \"\"\n# \xC2\xB0\n",                           // an empty string
        "a = [\n  1, # \xC2\xB0\n  2,\n]\n",
    };
    for (const std::string &text : texts) {
        SCOPED_TRACE(text);
        EXPECT_EQ(toml_text::first_refusal(text).line, 0);
        EXPECT_NO_THROW(toml_text::parse(text, "t.toml"));
    }
}

TEST(TomlGuard, RefusedTextIsAParseErrorAtItsLine) {
    try {
        toml_text::parse(HASH_IN_MULTI_LINE_STRING, "t.toml");
        FAIL() << "no error";
    } catch (const toml::parse_error &e) {
        EXPECT_EQ(e.source().begin.line, 2u);
        EXPECT_EQ(*e.source().path, "t.toml");
        EXPECT_EQ(e.description(), NOT_ASCII);
    }
    toml::table table = toml_text::parse("a = \"\"\"x\\\n   y\"\"\" # \xC2\xB0\n", "t.toml");
    EXPECT_EQ(table["a"].value_or(std::string()), "xy");
}

// Every reader of TOML files refuses such text with an error at its line.
TEST(TomlGuard, EveryReaderRefusesTheTextThatReachedTheFault) {
    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {BACKSLASH_THEN_SECTION_SIGN, std::string("t.toml:2: ") + NOT_ASCII},
        {BACKSLASH_THEN_CC_AA, std::string("t.toml:2: ") + NOT_ASCII},
        {HASH_IN_MULTI_LINE_STRING, std::string("t.toml:2: ") + NOT_ASCII},
        {DATE_THEN_TOUCHING_COMMENT, std::string("t.toml:1: ") + TOUCHING},
    };
    for (const auto &[text, expected] : cases) {
        SCOPED_TRACE(text);
        auto network = devices::parse_network(text, "t.toml");
        ASSERT_FALSE(network);
        EXPECT_EQ(network.reason(), expected);
        std::string error;
        emulator::EmulatorConfig emulator_config;
        EXPECT_FALSE(emulator::parse_emulator_config(text, "t.toml", emulator_config, error));
        EXPECT_EQ(error, expected);
        auto limits = sensorlog::report::parse_limits(text, "t.toml");
        ASSERT_FALSE(limits);
        EXPECT_EQ(limits.reason(), expected);
    }
}

}  // namespace
