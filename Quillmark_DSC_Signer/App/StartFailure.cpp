#include "StartFailure.h"

#include "TerminationSignals.h"

#include <QMessageBox>

#include <cstdlib>
#include <iostream>

QString StartFailure::programName() {
    return QStringLiteral("Quillmark DSC Signer");
}

int StartFailure::report(const QString& errorLine, const QString& message, const QString& detail,
                         const QString& objectName) {
    // The end of the session (or a service manager) must not leave the process waiting on a
    // message nobody will answer. Watched from the start: a signal that comes while the box is
    // still being made waits for it.
    TerminationSignals termination;
    std::cerr << programName().toStdString() << " cannot start: " << errorLine.toStdString()
              << std::endl;

    QMessageBox box(QMessageBox::Critical, programName(), message, QMessageBox::Ok);
    box.setObjectName(objectName);
    box.setAccessibleName(programName() + QStringLiteral(" cannot start"));
    box.setInformativeText(detail);
    QObject::connect(&termination, &TerminationSignals::terminationRequested, &box,
                     &QMessageBox::reject);
    box.exec();
    return EXIT_FAILURE;
}
