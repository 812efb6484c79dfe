#include <fontconfig/fontconfig.h>

#include <QApplication>
#include <QFontMetricsF>
#include <QImageReader>
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include "app/CToolApp.h"
#include "app/CommandLine.h"
#include "app/DisplayCheck.h"
#include "res/DialogTemplate.h"
#include "res/Strings.h"
#include "ui/DialogBuilder.h"

int main(int argc, char **argv)
{
    // A peer that resets while we write must never end the program.
    std::signal(SIGPIPE, SIG_IGN);
    // Nor may a file-size limit: a write past it fails with EFBIG, which the writer reports.
    std::signal(SIGXFSZ, SIG_IGN);
    // --help and --version need no display; the data directory is entered before anything is read.
    if (const std::optional<int> exitCode = ApplyCommandLine(argc, argv))
        return *exitCode;
    // Reading fontconfig's configuration and caches is the largest single cost before the first
    // paint, and Qt does it on the window thread when the first widget asks for a font. Loaded
    // here, it overlaps the display check, the X connection and the widgets' construction; Qt's
    // own FcInit then finds it done (fontconfig publishes its configuration atomically, so a race
    // only costs the loser its work).
    const std::jthread fontConfig([] { FcInit(); });
    const std::string missing = missingDisplay();
    if (!missing.empty()) {
        std::fprintf(stderr, "norvale: %s; to run on a virtual screen: xvfb-run -a %s\n", missing.c_str(),
                     ShellWord(argc > 0 && argv[0][0] != '\0' ? argv[0] : "norvale").c_str());
        return 1;
    }
    QApplication app(argc, argv);
    // Two more costs the window thread would meet first while it builds the window, taken on
    // here where Qt keeps the result for every thread: the menu bar's style icon scans the image
    // format plugins, and the template's font (宋体, often missing) is matched with its Chinese
    // fallbacks against every font fontconfig knows. Meanwhile the window thread draws the icons.
    const std::jthread warmUp([] {
        QImageReader::supportedImageFormats();
        QFontMetricsF(DialogFont(tmpl::kMain102.fontPoints)).horizontalAdvance(QString::fromUtf8(str::kMenuFunctions));
    });
    CToolApp tool;
    tool.InitInstance();
    return 0;
}
