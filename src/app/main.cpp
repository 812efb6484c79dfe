#include <QApplication>
#include <csignal>
#include <cstdio>
#include <string>

#include "app/CToolApp.h"
#include "app/DisplayCheck.h"

int main(int argc, char **argv)
{
    // A peer that resets while we write must never end the program.
    std::signal(SIGPIPE, SIG_IGN);
    const std::string missing = missingDisplay();
    if (!missing.empty()) {
        std::fprintf(stderr, "norvale: %s; to run on a virtual screen: xvfb-run -a ./build/norvale\n",
                     missing.c_str());
        return 1;
    }
    QApplication app(argc, argv);
    CToolApp tool;
    tool.InitInstance();
    return 0;
}
