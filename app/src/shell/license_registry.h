#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QStringList>
#include <QVariantList>

namespace zorv {

// The program's own entries of the open-source licence page: each licence text asset with the
// packages it covers. A row whose asset cannot be read is left out.
class LicenseRegistry : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    struct Row {
        QString asset;  // path below the assets root, e.g. "assets/licenses/apache-2.0.txt"
        QStringList packages;
    };

    static LicenseRegistry *create(QQmlEngine *, QJSEngine *);
    [[nodiscard]] static const QList<Row> &rows();

    // [{ "packages": [..], "text": ".." }], in table order; built anew on every call.
    Q_INVOKABLE static QVariantList entries();

private:
    LicenseRegistry() = default;
};

} // namespace zorv
