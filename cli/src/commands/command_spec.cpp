#include "commands/command_spec.hpp"

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <utility>

namespace orvane::cli {

// --- Declare ---------------------------------------------------------------------------------

CLI::Option* Declare::record(CLI::Option* option, bool takes_value, std::vector<std::string> values,
                             const std::string& value_name) {
  const bool positional = option->get_lnames().empty() && option->get_snames().empty();
  if (positional) {
    shape_.positionals.push_back(option->get_name());
    shape_.positional_values.insert(shape_.positional_values.end(), values.begin(), values.end());
    return option;
  }
  OptionShape o;
  for (const std::string& name : option->get_lnames()) o.spellings.push_back("--" + name);
  for (const std::string& name : option->get_snames()) o.spellings.push_back("-" + name);
  o.takes_value = takes_value;
  o.values = std::move(values);
  o.value_name = value_name;
  o.description = option->get_description();
  shape_.options.push_back(std::move(o));
  return option;
}

CLI::Option* Declare::option(const std::string& names, std::string& into, const std::string& value_name,
                             const std::string& help, std::vector<std::string> values, bool checked) {
  CLI::Option* option = app_.add_option(names, into, help)->type_name(value_name);
  if (checked && !values.empty()) option->check(CLI::IsMember(values));
  return record(option, true, std::move(values), value_name);
}

CLI::Option* Declare::option(const std::string& names, std::optional<std::string>& into, const std::string& value_name,
                             const std::string& help, std::vector<std::string> values, bool checked) {
  CLI::Option* option = app_.add_option(names, into, help)->type_name(value_name);
  if (checked && !values.empty()) option->check(CLI::IsMember(values));
  return record(option, true, std::move(values), value_name);
}

CLI::Option* Declare::flag(const std::string& names, bool& into, const std::string& help) {
  return record(app_.add_flag(names, into, help), false, {}, "");
}

CLI::Option* Declare::argument(const std::string& name, std::string& into, const std::string& help,
                               std::vector<std::string> values) {
  CLI::Option* option = app_.add_option(name, into, help)->required()->type_name("");
  if (!values.empty()) option->check(CLI::IsMember(values));
  return record(option, true, std::move(values), "");
}

CLI::Option* Declare::argument(const std::string& name, std::optional<std::string>& into, const std::string& help) {
  return record(app_.add_option(name, into, help)->type_name(""), true, {}, "");
}

CLI::Option* Declare::arguments(const std::string& name, std::vector<std::string>& into, const std::string& help) {
  return record(app_.add_option(name, into, help)->required()->expected(1, -1)->type_name(""), true, {}, "");
}

CLI::Option* Declare::output(std::string& into, std::vector<std::string> formats) {
  std::vector<std::string> quoted;
  quoted.reserve(formats.size());
  for (std::size_t i = 0; i < formats.size(); ++i) quoted.push_back(i == 0 ? formats[i] + " (default)" : formats[i]);
  return option("-o,--output", into, "OUTPUT", fmt::format("Output format: {}", fmt::join(quoted, ", ")),
                std::move(formats));
}

std::string CommandSpec::name() const { return fmt::format("{}", fmt::join(words, " ")); }

}  // namespace orvane::cli
