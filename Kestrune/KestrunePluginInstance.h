#pragma once

// Include in the file that compiles the moc output of a plug-in whose principal class is
// Kestrune::Kestrune (#include "moc_<name>.cpp" or "<name>.moc" at its end).
//
// moc writes the plug-in's entry point after "using namespace Kestrune;", as
// "new Kestrune::Kestrune": there the first "Kestrune" names both the namespace and the class
// inside it. gcc lets that pass; clang refuses the ambiguity, as the language asks. The
// entry point below is Qt's own, with the class named from the global namespace, which leaves
// one meaning for both compilers.

#include <QObject>
#include <QPointer>
#include <QtPlugin>

#undef Q_PLUGIN_INSTANCE
#define Q_PLUGIN_INSTANCE(IMPLEMENTATION)                                                          \
    {                                                                                              \
        static QT_PREPEND_NAMESPACE(QPointer)<QT_PREPEND_NAMESPACE(QObject)> _instance;            \
        if (!_instance) {                                                                          \
            QT_PLUGIN_RESOURCE_INIT                                                                \
            _instance = new ::IMPLEMENTATION;                                                      \
        }                                                                                          \
        return _instance;                                                                          \
    }
