/*
 * Turns argv into a list of options and operands in one pass from left to right, checking each
 * name against the caller's TOptionSet. The first wrong argument ends the pass with EUsageError,
 * so a caller gets either a full list or none. Help and version requests come back as ordinary
 * entries, which the caller finds with the AsksFor functions.
 */
#include "app/shared/CommandLine.h"

#include <algorithm>

namespace rook::app {

namespace {

bool Contains(const std::vector<std::string_view>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

bool AsksForHelp(const TArgument& argument) { return argument.Option == "--help"; }

bool AsksForVersion(const TArgument& argument) { return argument.Option == "--version"; }

std::vector<TArgument> ReadCommandLine(int argc, const char* const* argv,
                                       const TOptionSet& options) {
    std::vector<TArgument> arguments;
    for (int i = 1; i < argc; ++i) {
        const std::string_view text = argv[i];
        if (text == "--") {
            for (++i; i < argc; ++i) arguments.push_back({{}, argv[i]});
            break;
        }
        // Tested before the option set, so a program need not list these names; an error further
        // left is still raised.
        if (text == "-h" || text == "--help" || text == "--version") {
            arguments.push_back({text == "-h" ? "--help" : std::string(text), {}});
            break;
        }
        if (!text.starts_with("--")) {
            arguments.push_back({{}, std::string(text)});
            continue;
        }
        // Without '=' this is npos, and name becomes the whole argument.
        const std::size_t equals = text.find('=');
        const std::string name(text.substr(0, equals));
        if (Contains(options.Flags, name)) {
            if (equals != std::string_view::npos) {
                throw EUsageError("option " + name + " takes no value");
            }
            arguments.push_back({name, {}});
        } else if (!Contains(options.WithValue, name)) {
            throw EUsageError("unknown option " + name);
        } else if (equals != std::string_view::npos) {
            arguments.push_back({name, std::string(text.substr(equals + 1))});
        } else if (i + 1 < argc) {
            // The next argument is taken whatever it looks like: "--host --json" gives --host the
            // value "--json".
            arguments.push_back({name, argv[++i]});
        } else {
            throw EUsageError("option " + name + " needs a value");
        }
    }
    return arguments;
}

}  // namespace rook::app
