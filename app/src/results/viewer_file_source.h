#pragma once

#include <QString>
#include <QUrl>

namespace zorv {

// Where the viewer page reads the viewed result: the local file server's real address (scheme,
// 127.0.0.1 and the port it got) and the random token of this session, which every file address
// carries as its first path segment. An empty token leaves that segment out.
struct ViewerFileSource {
    QUrl base;
    QString token;

    [[nodiscard]] bool isValid() const { return base.isValid() && !base.host().isEmpty(); }
    // The address of `name` (one file name of the served folder), percent-encoded as one
    // path component.
    [[nodiscard]] QUrl urlFor(const QString &name) const;
};

// The name the page asks the server for: a scrambled ".qwil" or ".qwil.ply" result is asked for
// under a ".ply" name (the page's loader picks its parser by the ending; the server restores it).
[[nodiscard]] QString viewerLoadName(const QString &fileName);

} // namespace zorv
