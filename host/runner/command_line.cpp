#include "host/runner/command_line.h"

#include <CLI/CLI.hpp>
#include <iostream>

namespace runner {
namespace {

// CLI11 2.4 reads a flag's value through a function whose local statics are
// made at its first call, and judges the conversion by errno, which it
// clears before: a thread that waits there for another to make them may
// come back with errno set by the wait, and its flag is refused ("Could
// not convert: --attributes = true"). The campaigns parse on many threads
// at once, so the statics are made here, before any thread starts.
const bool flag_values_ready = CLI::detail::to_flag_value("true") == 1;

// The parser's refusals most met, in our words: "--chip needs a KIND after
// it" for "--chip: 1 required KIND missing".
std::string own_words(const CLI::App& app, const CLI::ParseError& e) {
    const std::string what = e.what();
    const std::string unexpected = "The following argument was not expected: ";
    const std::string unexpected_many = "The following arguments were not expected: ";
    for (const std::string& head : {unexpected, unexpected_many}) {
        if (what.rfind(head, 0) == 0) {
            const std::string word = what.substr(head.size());
            return (word.rfind("-", 0) == 0 ? word + " is not an option" : "'" + word + "' belongs to no option");
        }
    }
    const size_t end = what.find_first_of(": ");
    const CLI::Option* option = app.get_option_no_throw(what.substr(0, end));
    if (option == nullptr) return what;
    const std::string name = what.substr(0, end);
    if (what.find(" required ") != std::string::npos && what.find(" missing") != std::string::npos) {
        return name + " needs a " + option->get_type_name() + " after it";
    }
    if (what == name + " is required") {
        return name + " " + option->get_type_name() + " is needed: " + option->get_description();
    }
    return what;
}

CLI::Option* add_row(CLI::App& app, const OptionRow& row) {
    if (bool* const* on = std::get_if<bool*>(&row.into)) return app.add_flag(row.name, **on, row.help);
    CLI::Option* option = nullptr;
    if (std::vector<std::string>* const* each = std::get_if<std::vector<std::string>*>(&row.into)) {
        option = app.add_option(row.name, **each, row.help);
        if (row.one_word_each) option->allow_extra_args(false)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    } else {
        option = app.add_option(row.name, *std::get<std::string*>(row.into), row.help);
    }
    option->type_name(row.type_name);
    if (row.required) option->required();
    if (row.shows_default) option->capture_default_str();
    return option;
}

}  // namespace

bool parse_command_line(const CommandLine& line, int argc, char** argv) {
    CLI::App app(line.description, line.program);
    std::vector<CLI::Option*> options;
    for (const OptionRow& row : line.rows) options.push_back(add_row(app, row));
    for (size_t k = 0; k < line.rows.size(); ++k) {
        if (!line.rows[k].excludes.empty()) options[k]->excludes(app.get_option(line.rows[k].excludes));
    }
    if (!line.footer.empty()) app.footer(line.footer);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        return false;
    } catch (const CLI::ParseError& e) {
        throw UsageError(own_words(app, e));
    }
    for (size_t k = 0; k < line.rows.size(); ++k) {
        if (line.rows[k].given != nullptr) *line.rows[k].given = options[k]->count() > 0;
    }
    return true;
}

}  // namespace runner
