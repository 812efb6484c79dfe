#include <QApplication>
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>

#include "app/CToolApp.h"
#include "app/CommandLine.h"
#include "app/DisplayCheck.h"

int main(int argc, char **argv)
{
    // A peer that resets while we write must never end the program.
    std::signal(SIGPIPE, SIG_IGN);
    // Nor may a file-size limit: a write past it fails with EFBIG, which the writer reports.
    std::signal(SIGXFSZ, SIG_IGN);
    // --help and --version need no display; the data directory is entered before anything is read.
    if (const std::optional<int> exitCode = ApplyCommandLine(argc, argv))
        return *exitCode;
    const std::string missing = missingDisplay();
    if (!missing.empty()) {
        std::fprintf(stderr, "norvale: %s; to run on a virtual screen: xvfb-run -a %s\n", missing.c_str(),
                     ShellWord(argc > 0 && argv[0][0] != '\0' ? argv[0] : "norvale").c_str());
        return 1;
    }
    QApplication app(argc, argv);
    CToolApp tool;
    tool.InitInstance();
    return 0;
}
