#pragma once

#include <QDate>
#include <QList>
#include <QString>

#include "core/json.h"

namespace zorv {

// One ready-made sample of the library's strip. `url` is the zip archive in the download store,
// or for a "link" sample the web page to open.
struct SampleProject {
    QString name;
    QString desc;
    QString url;
    QString sourceType;  // "image", "video" or "link"
    QString thumbnail;
    QDate update;
    int priority = 0;

    [[nodiscard]] bool isLink() const { return sourceType == QLatin1String("link"); }
    [[nodiscard]] Json toJson() const;
};

} // namespace zorv
