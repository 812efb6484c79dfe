// Whether Qt can open a window here, checked before QApplication exists: Qt itself aborts with
// its platform-plugin text when it cannot, which a user cannot act on.
#pragma once

#include <string>

// Empty when a display is there (or a platform other than X11 or Wayland is chosen), else why
// not, in one plain phrase. When the user chose no platform and only one of X11 and Wayland
// works, QT_QPA_PLATFORM is set to that one, so that Qt does not try the other and abort.
std::string missingDisplay();

// A word as a shell reads it back: as it is when it holds only safe characters, else in single
// quotes. The advice printed without a display names the program as it was started.
std::string ShellWord(const std::string &word);
