// The desktop program's start-up: configuration, cloud configuration, quote
// session, main window, subscription, event loop. main() runs it; tests run
// it in process with their own warning box.
#pragma once

#include <QString>
#include <functional>

// Shows a start-up failure to the user and returns once the user has
// dismissed it. Main thread.
using WarningBox = std::function<void(const QString& text)>;

// The standard modal warning box: no parent, title "警告", the text, one OK
// button and no default button.
void ShowStartUpWarning(const QString& text);

// Runs the program with the arguments that reach the application object.
// Returns -1 after a start-up failure (logged, and shown with `warning`),
// otherwise the event loop's exit code once the main window has closed.
int RunCorvina(int argc, char** argv, const WarningBox& warning = ShowStartUpWarning);
