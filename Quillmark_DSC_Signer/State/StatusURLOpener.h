#pragma once

#include <QString>

// Hands a status URL to whatever answers for its scheme on this desktop. The text goes over
// exactly as written: the web page matches it character for character, and a URL type would
// rewrite its host in lower case on the way.
class StatusURLOpener {
public:
    virtual ~StatusURLOpener() = default;

    // Main thread. Starts the hand-over and returns; its outcome is not awaited.
    virtual void open(const QString& urlText) = 0;
};
