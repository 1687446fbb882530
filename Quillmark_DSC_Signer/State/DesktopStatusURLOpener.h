#pragma once

#include "StatusURLOpener.h"

// The desktop's own opener: runs the platform's URL-opening tool with the literal text as its
// one argument, without a shell. A tool that cannot be started is reported on the warning
// channel; nothing else is done about it.
class DesktopStatusURLOpener : public StatusURLOpener {
public:
    void open(const QString& urlText) override;

    // The tool that is run: "/usr/bin/open" on macOS, "xdg-open" (from PATH) elsewhere.
    static QString program();
};
