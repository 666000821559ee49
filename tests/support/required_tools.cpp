/*
 * Turns a missing outside program into a test result: a PATH lookup yields a list, the list
 * becomes a sentence, and the environment decides whether that sentence fails or skips the running
 * test.
 */
#include "required_tools.h"

#include <QStandardPaths>
#include <QtTest/qtestcase.h>

namespace zorv::test {

bool toolsRequired()
{
    // Unset and empty both read as off, and so does exactly "0"; other text, even "false", turns
    // the requirement on.
    const QByteArray flag = qgetenv("ZORV_REQUIRE_TOOLS");
    return !flag.isEmpty() && flag != "0";
}

QStringList missingTools(std::initializer_list<const char *> tools)
{
    QStringList missing;
    for (const char *tool : tools) {
        const QString name = QString::fromUtf8(tool);
        if (QStandardPaths::findExecutable(name).isEmpty())
            missing.append(name);
    }
    return missing;
}

QString notInstalled(const QStringList &tools)
{
    QString names = tools.join(QStringLiteral(", "));
    if (tools.size() > 1) {
        // Only the last separator changes, so "a, b, c" becomes "a, b and c". A single name has no
        // separator to find, hence the size check.
        const qsizetype last = names.lastIndexOf(QStringLiteral(", "));
        names.replace(last, 2, QStringLiteral(" and "));
    }
    return names + (tools.size() > 1 ? QStringLiteral(" are not installed") : QStringLiteral(" is not installed"))
           + QStringLiteral(" (not on the PATH)");
}

void reportMissing(const QString &message, const char *file, int line)
{
    if (toolsRequired()) {
        const QString failure =
            message + QStringLiteral(": the set-up installs it, so a run with ZORV_REQUIRE_TOOLS set (make test) fails");
        QTest::qFail(failure.toUtf8().constData(), file, line);
    } else {
        QTest::qSkip(message.toUtf8().constData(), file, line);
    }
}

} // namespace zorv::test
