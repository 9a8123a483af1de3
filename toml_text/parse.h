// TOML text read through the parser library, behind a guard.
//
// The parser library (Debian 12's release) reaches a point it marks
// unreachable, undefined behaviour in a release build, when it asks whether
// certain non-ASCII characters are white space: between tokens, and after a
// backslash in a multi-line string, and in a comment that touches a value
// as it looks ahead for a date and a time. The files read here (network
// descriptions, limits) need nothing outside ASCII but in comments, where the
// parser only looks for control characters; so the guard lets the parser see
// non-ASCII text only in comments after white space (or at the start of a
// line), and only as UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#define TOML_EXCEPTIONS 1
#include <toml++/toml.h>

#include "outcome/outcome.h"

namespace toml_text {

// The first place where text breaks the guard's rule.
struct Refusal {
    int64_t line = 0;  // from 1; 0 when the text keeps the rule
    const char *what = "";
};
Refusal first_refusal(std::string_view text);

// toml::parse, with text the guard refuses thrown as the parser's own error
// (toml::parse_error) at the line of the refusal.
toml::table parse(std::string_view text, const std::string &source);

// The same for a reader: the table, or why text is not one, as
// "<source>:<line>: <what is wrong>". The parser's error is caught here, where
// the parser is called, and goes no further.
outcome::Result<toml::table> parse_table(std::string_view text, const std::string &source);

// A mistake in what a table read by parse_table holds, at node:
// "<source>:<line of node>: <what>", in the form of the parser's own.
outcome::Failure mistake_at(const toml::node &node, const std::string &what);

}  // namespace toml_text
