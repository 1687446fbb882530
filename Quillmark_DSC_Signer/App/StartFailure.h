#pragma once

#include <QString>

// Tells the user that the program cannot start, where they look for it: a launch from a link or
// the desktop has no terminal to read, and one from a terminal or a service manager has no one
// to answer a box. GUI thread, once the application exists.
class StartFailure {
public:
    StartFailure() = delete;

    // Writes "<program> cannot start: <errorLine>" on standard error, then shows a message box
    // with `message` and, under it, `detail`; the box's accessible name says that the program
    // cannot start. A termination signal closes the box as its button does. Returns the exit
    // status for the program, which is not zero.
    static int report(const QString& errorLine, const QString& message, const QString& detail,
                      const QString& objectName);

    static QString programName();
};
