#pragma once

#include <QByteArray>
#include <QString>

// Every byte as two lower-case hex digits, no separator; empty bytes give an empty text.
QString hexEncodedString(const QByteArray& bytes);
