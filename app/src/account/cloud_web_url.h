#pragma once

#include <QString>

namespace zorv {

// Every address of the cloud web application that the studio opens, in its web view or in the
// browser. "from=studio" tells the page it was opened from the studio (the page then offers the
// way back); the embedded web view leaves it out.
class CloudWebUrl
{
public:
    // "<origin>/projects" for an empty id, else "/projects/<id encoded as one URI component>".
    [[nodiscard]] static QString projectUrl(const QString &origin, const QString &projectId, bool fromStudio = false);
    // The modeling queue page, always with "from=studio".
    [[nodiscard]] static QString queueUrl(const QString &origin);
    // One trailing "/" of the origin is dropped.
    [[nodiscard]] static QString compose(const QString &origin, const QString &path, bool fromStudio);
};

} // namespace zorv
