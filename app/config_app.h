// The application object: runs the main window modally; when it closes, the program ends.
#pragma once

class CConfigApp {
 public:
  // Runs the main window to its end. Returns false: no message loop is to run after it.
  bool InitInstance();
};
