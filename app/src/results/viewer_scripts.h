#pragma once

#include <QString>
#include <QVariant>

namespace zorv {

// The scripts the studio runs in the viewer page. Every value placed in a script goes through
// jsLiteral (JSON), so a key label, a path or a translated text can never end the literal it
// sits in and run as script.
namespace ViewerScripts {

// The value as a JSON literal (a string, number, bool, null, array or object).
[[nodiscard]] QString jsLiteral(const QVariant &value);

// The DOM `code` of a forwarded key label: arrows keep their name, w/a/s/d/q/e become "KeyW"...,
// any other label stays itself.
[[nodiscard]] QString keyCodeFor(const QString &label);
// Dispatches a keyboard event of `type` ("keydown" or "keyup") for `label` on the document.
[[nodiscard]] QString keyEvent(const QString &type, const QString &label);

// Run after every load: makes the body focusable and focuses it, replaces the page's key
// listeners (a key-down of the same key within 100 ms is swallowed) and defines
// window.promptFileFromHost.
[[nodiscard]] QString pageSetup();
// Replaces the page's fetch once per document: a file of 200 MiB or more from `serverAuthority`
// ("host:port") is read in 8 MiB ranges, after a HEAD request that tells its size. With
// `checkNamedResultAhead`, run after initialFile at document creation, the HEAD of the named
// result is sent at once and its answer serves the page's first request of that address.
[[nodiscard]] QString fetchInterception(const QString &serverAuthority, bool checkNamedResultAhead = false);
// Asks the page to load the result at `url`; the page does not load again the address it is
// already loading or showing.
[[nodiscard]] QString loadFile(const QString &url);
// Names the result at `url` to the viewer page before its own script runs (run at document
// creation), so that the page starts the download at once; any other document is told nothing.
[[nodiscard]] QString initialFile(const QString &url);
// Tells the viewer page where its first view of the result stands (ViewerStartView::toVariant),
// or that it keeps its own view (an empty map); run before the page loads the result. Any other
// document is told nothing.
[[nodiscard]] QString startView(const QVariantMap &view);
// Names the viewer page's own controls in the studio's language ({"save": …, "export": …}), run at
// document creation before the page runs; any other document is told nothing.
[[nodiscard]] QString pageTexts(const QVariantMap &texts);
// Hands a chosen COLMAP JSON file to the page's loader.
[[nodiscard]] QString colmapLoader(const QString &fileName, const QString &text);
// Progress events of the thumbnail step on the page's event bus.
[[nodiscard]] QString progressStart(const QString &text);
[[nodiscard]] QString progressUpdate(double progress, const QString &text);

// The script that connects the page to the bridge object "viewerHost" and defines
// window.hostCall(name, ...args) -> Promise; injected at document creation before the page runs.
[[nodiscard]] QString bridgeBootstrap();
// The page functions of saving and export (prepareHostExport, sendHostExportChunk,
// finalizeHostExport, hostFileHandler, ...), installed after every load.
[[nodiscard]] QString hostFunctions();

} // namespace ViewerScripts

} // namespace zorv
