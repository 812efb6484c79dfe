/*
 * Turns the program's arguments into either a status to end with or leave to go on, and moves the
 * process into its data directory when one is named. ApplyCommandLine reads the arguments,
 * DefaultDataDir works out the standard place from the environment, and EnterDataDir creates the
 * directory and changes to it. From then on relative file names resolve there.
 */
#include "app/CommandLine.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "net/SystemError.h"

namespace {

// An unset variable and an empty one look the same to the callers, and both lead to their
// fallback.
std::string EnvOrEmpty(const char *name)
{
    const char *value = std::getenv(name);
    return value ? value : "";
}

std::string SettingsPathText()
{
    const std::string config = EnvOrEmpty("XDG_CONFIG_HOME");
    if (!config.empty())
        return config + "/norvale/norvale.conf";
    // Text for the reader of the usage only; the tilde is not expanded here.
    return "~/.config/norvale/norvale.conf";
}

// mkdir -p with mode 0700 for what it creates; an existing directory keeps its mode.
bool MakeDirectories(const std::string &dir, std::string *error)
{
    // The search starts at 1 so that a leading slash does not yield an empty part: "/a/b" makes
    // "/a", then, with no slash left, the whole "/a/b".
    for (size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
        const std::string part = dir.substr(0, slash);
        // EEXIST also comes back for a plain file in the way; the next mkdir or the chdir in
        // EnterDataDir then fails and reports it.
        if (!part.empty() && ::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            *error = part + ": " + SystemErrorText(errno);
            return false;
        }
        if (slash == std::string::npos)
            return true;
    }
}

}  // namespace

std::string UsageText()
{
    return "Usage: norvale [--data-dir-default | --data-dir DIR]\n"
           "       norvale --help | --version\n"
           "\n"
           "A TCP/UDP test bench with packet capture (Chinese user interface).\n"
           "\n"
           "  --data-dir-default  keep the program's files in $XDG_DATA_HOME/norvale\n"
           "                      (~/.local/share/norvale), created with mode 0700 if missing;\n"
           "                      the desktop menu entry starts the program this way\n"
           "  --data-dir DIR      keep the program's files in DIR (created if missing)\n"
           "  --help              show this text and exit\n"
           "  --version           show the version and exit\n"
           "\n"
           "Without a data directory flag the files are in the current directory:\n"
           "  datacmd.ini    the stored data commands of the command editor\n"
           "  logclient.txt  the client page's recording of a UDP connection\n"
           "  ippacket.txt   the packet page's recording\n"
           "Settings (read at start, never written): " +
           SettingsPathText() + "\n";
}

std::string DefaultDataDir()
{
    std::string base = EnvOrEmpty("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is treated like a missing one. If HOME is not absolute either, the
    // empty result tells the caller that there is no default.
    if (base.empty() || base.front() != '/') {
        const std::string home = EnvOrEmpty("HOME");
        if (home.empty() || home.front() != '/')
            return {};
        base = home + "/.local/share";
    }
    // "/data//" becomes "/data", giving "/data/norvale".
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    return base + "/norvale";
}

bool EnterDataDir(const std::string &dir, std::string *error)
{
    if (dir.empty()) {
        *error = "no directory given";
        return false;
    }
    if (!MakeDirectories(dir, error))
        return false;
    if (::chdir(dir.c_str()) != 0) {
        *error = dir + ": " + SystemErrorText(errno);
        return false;
    }
    return true;
}

std::optional<int> ApplyCommandLine(int argc, char **argv)
{
    // Only remembered during the loop: a later flag replaces an earlier one, and a bad argument
    // further on returns before any directory is created.
    std::optional<std::string> dataDir;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(UsageText().c_str(), stdout);
            return 0;
        }
        if (arg == "--version") {
            std::printf("%s\n", kVersionLine);
            return 0;
        }
        std::string problem;
        if (arg == "--data-dir-default") {
            dataDir = DefaultDataDir();
            if (dataDir->empty())
                problem = "--data-dir-default: neither XDG_DATA_HOME nor HOME is an absolute path";
        } else if (arg == "--data-dir" && i + 1 < argc && argv[i + 1][0] != '\0') {
            // Takes the next argument as the directory, whatever it looks like; the increment
            // keeps the loop from reading it again as a flag.
            dataDir = argv[++i];
        } else if (arg.rfind("--data-dir=", 0) == 0 && arg.size() > 11) {
            // 11 is the length of "--data-dir=", so "--data-dir=/tmp/x" gives "/tmp/x".
            dataDir = arg.substr(11);
        } else if (arg == "--data-dir" || arg == "--data-dir=") {
            problem = "--data-dir needs a directory";
        } else {
            problem = "unknown argument: " + arg;
        }
        if (!problem.empty()) {
            std::fprintf(stderr, "norvale: %s\n%s", problem.c_str(), UsageText().c_str());
            return 2;
        }
    }
    std::string error;
    if (dataDir && !EnterDataDir(*dataDir, &error)) {
        std::fprintf(stderr, "norvale: cannot use the data directory %s\n", error.c_str());
        return 1;
    }
    // No value means carry on; 0 follows help or version, 2 a bad argument, 1 an unusable
    // directory.
    return std::nullopt;
}
