// The events' kinds and fields, declared once: every kind named, each
// field name of one type, the JSON typing read from the declarations, and
// the user's documentation listing the same fields for every kind.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/build_path.h"
#include "tools/log/following/events.h"

namespace {

using namespace sensorlog;
using following::EventKind;
using following::FieldType;

TEST(EventKinds, EveryKindHasItsOwnKebabCaseName) {
    std::set<std::string> names;
    const std::regex kebab("[a-z]+(-[a-z]+)*");
    int index = 0;
    for (EventKind kind : following::event_kinds()) {
        // Ties a kind's position in the list to its enumerator's value, counting from 0, so a new
        // kind must be put at the same place in both.
        EXPECT_EQ(static_cast<int>(kind), index++) << "the kinds are listed in the enumeration's order";
        std::string name = following::event_name(kind);
        EXPECT_TRUE(std::regex_match(name, kebab)) << name;
        EXPECT_TRUE(names.insert(name).second) << name << " names two kinds";
        EXPECT_FALSE(following::event_fields(kind).empty()) << name;
    }
    // After the loop index is the number of kinds listed. The check takes log_ended as the last
    // enumerator, so a kind added to the enumeration belongs before it.
    EXPECT_EQ(index, static_cast<int>(EventKind::log_ended) + 1) << "a kind is missing from the table";
}

TEST(EventKinds, AFieldNameHasOneTypeInEveryKind) {
    std::map<std::string, std::pair<FieldType, std::string>> seen;
    for (EventKind kind : following::event_kinds()) {
        std::set<std::string> own;
        for (const following::FieldDeclaration &field : following::event_fields(kind)) {
            std::string name(field.name);
            // The set is new for each kind: a name repeated within one kind with the same type
            // would pass the type check below.
            EXPECT_TRUE(own.insert(name).second) << name << " twice in " << following::event_name(kind);
            // emplace leaves an existing entry as it is, so for a name seen before, first is false
            // and at holds the type and the kind that declared it first, which the message names.
            auto [at, first] = seen.emplace(name, std::make_pair(field.type, following::event_name(kind)));
            EXPECT_TRUE(first || at->second.first == field.type)
                << name << " in " << following::event_name(kind) << " has another type than in " << at->second.second;
        }
    }
}

TEST(EventKinds, AFieldIsTypedByItsKindAndANumberedNameByItsPattern) {
    struct Case {
        EventKind kind;
        const char *name;
        std::optional<FieldType> type;
    };
    const Case cases[] = {
        {EventKind::run_started, "rom", FieldType::text},
        {EventKind::adapter_back, "away", FieldType::duration},
        {EventKind::run_ended, "complete", FieldType::yes_no},
        {EventKind::run_ended, "outage_12_lost", FieldType::time},
        {EventKind::run_ended, "outage_3_samples_lost", FieldType::integer},
        {EventKind::run_ended, "pressure_adev_16min", FieldType::number},
        {EventKind::run_ended, "temperature_adev_1min_terms", FieldType::integer},
        // N stands for digits only, and for at least one.
        {EventKind::run_ended, "outage__lost", std::nullopt},
        {EventKind::run_ended, "outage_x_lost", std::nullopt},
        {EventKind::run_ended, "pressure_adev_min", std::nullopt},
        // A name its kind does not declare takes the type another kind gives it.
        {EventKind::run_ended, "since", FieldType::time},
        {EventKind::waiting, "count", FieldType::integer},
        {EventKind::run_ended, "note", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(following::field_type(c.kind, c.name), c.type) << following::event_name(c.kind) << " " << c.name;
}

TEST(EventKinds, UndeclaredFieldsAreNamed) {
    following::Event event;
    event.kind = EventKind::run_started;
    // run and rom are declared for run-started. outage_1_lost fits a numbered pattern of
    // run-ended, but that doesn't make it a field of this kind.
    event.add("run", "1").add("from", "somewhere").add("rom", "82060504030201A2").add("outage_1_lost", "");
    EXPECT_EQ(following::undeclared_fields(event), (std::vector<std::string>{"from", "outage_1_lost"}));
}

// A file that can't be opened gives an empty string, not an error, so the caller has to check for
// that.
std::string file_text(const std::string &path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The names in backquotes of text that are field names (outage_N_lost),
// or with kebab true kinds' names (run-ended).
std::set<std::string> names_in(const std::string &text, bool kebab = false) {
    // Capitals are allowed after the first letter for the N of a numbered name. A hyphen isn't, so
    // `run-ended` is no field, but a single word such as `waiting` fits both patterns and the
    // caller has to say which it wants.
    static const std::regex field("`([a-z][a-zA-Z0-9_]*)`");
    static const std::regex kind("`([a-z]+(-[a-z]+)*)`");
    std::set<std::string> names;
    const std::regex &pattern = kebab ? kind : field;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator(); ++it)
        names.insert((*it)[1]);
    return names;
}

// Each kind's fields as docs/watching.md lists them: the last column of
// its row of the events' table (a row whose first column is empty goes on
// with the kinds of the row above), and for run-ended, its figures and
// record, whose section follows.
std::map<std::string, std::set<std::string>> documented_fields(const std::string &doc) {
    std::map<std::string, std::set<std::string>> fields;
    std::istringstream lines(doc);
    std::string line;
    // Kept from row to row, so that a row with an empty first column still has the kinds of the
    // row above.
    std::vector<std::string> kinds;
    bool in_table = false;
    while (std::getline(lines, line)) {
        if (line.rfind("| event | when | fields |", 0) == 0) {
            in_table = true;
            continue;
        }
        if (!in_table || line.rfind("|---", 0) == 0) continue;
        // The first line that doesn't start with a bar ends the table, a blank one included, so
        // the table's rows must stand together.
        if (line.rfind("|", 0) != 0) break;
        std::string first = line.substr(1, line.find('|', 1) - 1);
        std::set<std::string> named = names_in(first, true);
        if (!named.empty()) kinds.assign(named.begin(), named.end());
        // The search starts one character before the closing bar and so finds the bar that opens
        // the last column: in "| a | b | c |", 13 long, it starts at 11, stops at 8 and leaves "|
        // c |". A space after the closing bar would make it find that bar instead, and no names.
        std::set<std::string> listed = names_in(line.substr(line.rfind('|', line.size() - 2)));
        for (const std::string &kind : kinds) fields[kind].insert(listed.begin(), listed.end());
    }
    std::size_t section = doc.find("### The run's figures");
    // Any heading of two or more # ends the section, a subheading too. Without a later heading,
    // next is npos and substr runs to the end of the document.
    std::size_t next = doc.find("\n##", section + 1);
    if (section != std::string::npos) {
        // Its example lines are events, not the list.
        std::string prose = doc.substr(section, next - section);
        prose = std::regex_replace(prose, std::regex("```[^`]*```"), "");
        // Each lower-case word in backquotes in this prose counts as a field, so quoting anything
        // else there fails the comparison for run-ended.
        std::set<std::string> listed = names_in(prose);
        fields["run-ended"].insert(listed.begin(), listed.end());
    }
    return fields;
}

TEST(EventKinds, TheUsersDocumentationListsEachKindsFields) {
    std::string doc = file_text(build_path(WATCHING_DOC));
    ASSERT_FALSE(doc.empty()) << build_path(WATCHING_DOC);
    std::map<std::string, std::set<std::string>> documented = documented_fields(doc);
    for (EventKind kind : following::event_kinds()) {
        std::string name = following::event_name(kind);
        std::set<std::string> declared;
        for (const following::FieldDeclaration &field : following::event_fields(kind)) declared.emplace(field.name);
        // Asked before documented[name] is used below, which would itself add an empty entry for a
        // missing kind.
        ASSERT_TRUE(documented.count(name)) << name << " is not in the table of docs/watching.md";
        std::vector<std::string> only_declared;
        std::vector<std::string> only_documented;
        // set_difference needs both ranges sorted, which the sets provide. Numbered names are
        // compared as written, so the documentation has to spell the pattern as its declaration
        // does.
        std::set_difference(declared.begin(), declared.end(), documented[name].begin(), documented[name].end(),
                            std::back_inserter(only_declared));
        std::set_difference(documented[name].begin(), documented[name].end(), declared.begin(), declared.end(),
                            std::back_inserter(only_documented));
        EXPECT_EQ(only_declared, std::vector<std::string>{}) << name << ": fields the documentation leaves out";
        EXPECT_EQ(only_documented, std::vector<std::string>{}) << name << ": fields no event of the kind has";
        // Kinds that were checked are taken out, so what is left for the loop below is names in
        // the table that no kind has.
        documented.erase(name);
    }
    for (const auto &[name, fields] : documented) ADD_FAILURE() << name << " is documented but is no kind";
}

}  // namespace
