/*
 * Turns argv's raw bytes into text, with invalid arguments still holding their place in the list.
 */
#include "command_line.h"

#include <QStringDecoder>

namespace zorv::host {

QString argumentToText(const QByteArray &raw)
{
    // Stateless makes a sequence cut off at the end count as an error.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(raw);
    if (decoder.hasError())
        return {};
    return text;
}

QStringList readCommandLineArgs(int argc, const char *const *argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args.append(argumentToText(QByteArray(argv[i])));
    return args;
}

} // namespace zorv::host
