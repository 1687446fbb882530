#pragma once

#include <QString>

class Bundle;

// What the program needs from its own bundle before anything else runs. Without a readable
// Info.plist (a broken install) it would start with no name, no identifier and no deep-link
// scheme: its settings would go to a file of another name, and every signing link would be
// ignored without a word.
class InstallCheck {
public:
    InstallCheck() = delete;

    // Empty when the bundle's Info.plist holds what the program needs; otherwise one sentence
    // naming the file and what is wrong with it.
    static QString problem(const Bundle& bundle);

    // Tells the user that the program cannot start (StartFailure): the reason on standard
    // error, then a message box. Returns the exit status for the program, which is not zero.
    static int report(const QString& problem);
};
