// The application object: prepares the process, runs the main window, ends when it closes.
#pragma once

class CToolApp {
public:
    // The start-up sequence. Always false: the program ends when the main window's run is over.
    bool InitInstance();
};
