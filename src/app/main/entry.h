#pragma once
// The program's start-up sequence, callable from tests.
#include <QString>

class QApplication;
class MainWindow;

struct EntryResult {
    int status = 0;                 // process exit status
    MainWindow* window = nullptr;   // the window shown, if the dialog was accepted
};

// Appearance, the start-up dialog (through the prompt), then the main window.
// With `run_loop` the event loop runs and its result is the status; without,
// the shown window is returned for the caller to inspect.
EntryResult run_entry(QApplication& app, const QString& font_dir, bool run_loop);
