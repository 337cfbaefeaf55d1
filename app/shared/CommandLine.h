#pragma once
// The programs' command lines, read the GNU way and before anything else: "--name value" and
// "--name=value", flags, "-h", operands, and "--" to end the options. Reading one needs no
// settings file, no HOME and no display, and never ends the process: --help and --version are
// answered, and a wrong command line is reported, by the program that asked.
#include <string>
#include <string_view>
#include <vector>

#include "app/shared/MailSettings.h"

namespace rook::app {

// A wrong command line: reported with the usage text and ExitUsage.
class EUsageError : public ESettingsError {
public:
    using ESettingsError::ESettingsError;
};

struct TArgument {
    std::string Option;  // "--host", "--help" ("-h" is given as "--help"); empty for an operand
    std::string Value;   // the option's value, or the operand
    bool IsOperand() const { return Option.empty(); }
};

struct TOptionSet {
    std::vector<std::string_view> WithValue;  // "--host", ...
    std::vector<std::string_view> Flags;      // "--json", ...
};

// argv[1..] as options and operands, in order. --help (-h) and --version are known to every
// program; scanning stops after the first of them, so that what follows cannot make it fail.
// An argument of one dash ("-x", a toolkit's "-style") is an operand. Raises EUsageError for
// an unknown option, a missing value and a value given to a flag.
std::vector<TArgument> ReadCommandLine(int argc, const char* const* argv,
                                       const TOptionSet& options);

// The argument asks for --help or --version.
bool AsksForHelp(const TArgument& argument);
bool AsksForVersion(const TArgument& argument);

}  // namespace rook::app
