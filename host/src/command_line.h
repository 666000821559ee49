#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace zorv::host {

// The program's arguments without the program path, each as text; an argument that is not valid
// in the platform's encoding (UTF-8 here, UTF-16 on Windows) becomes the empty text.
QStringList readCommandLineArgs(int argc, const char *const *argv);

// One argument's conversion; empty for invalid UTF-8.
QString argumentToText(const QByteArray &raw);

} // namespace zorv::host
