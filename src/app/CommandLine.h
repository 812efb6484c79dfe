// The command line: --help, --version and the directory the program keeps its files in. It is
// read before anything looks for a display, so --help and --version work on a plain console.
#pragma once

#include <optional>
#include <string>

// The version line of --version.
inline constexpr char kVersionLine[] = "Norvale 3.03";

// Reads the arguments. --help and --version print to stdout and end with 0; an argument that is
// not ours prints one line and the usage to stderr and ends with 2; a data directory that cannot
// be used prints why and ends with 1. Otherwise the chosen data directory (if any) is the current
// directory when this returns none, and the program starts.
std::optional<int> ApplyCommandLine(int argc, char **argv);

// The usage text --help prints.
std::string UsageText();

// $XDG_DATA_HOME/norvale, with ~/.local/share for an unset or relative XDG_DATA_HOME; "" when
// neither that nor HOME says where.
std::string DefaultDataDir();

// Makes `dir` the current directory, creating it (and missing parents) with mode 0700 first;
// false with the reason.
bool EnterDataDir(const std::string &dir, std::string *error);
