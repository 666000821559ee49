/*
 * Builds JavaScript source as strings; running them in the page is left to the caller. The
 * builders keep no state of their own: what one script leaves for another lives on the page's
 * window object. That makes the order of injection matter, since fetchInterception looks at
 * window.hostInitialFile once, while it installs itself, and so finds nothing to check ahead if
 * initialFile has not run by then.
 */
#include "viewer_scripts.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

namespace zorv {

namespace {

// Gives an empty string when the resource cannot be opened, without reporting it.
QString resourceText(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

} // namespace

QString ViewerScripts::jsLiteral(const QVariant &value)
{
    // The value is wrapped in a one-element array so that a bare string or number can be a JSON
    // document too; cutting the brackets off leaves the literal: abc becomes ["abc"], then "abc".
    const QByteArray array = QJsonDocument(QJsonArray{QJsonValue::fromVariant(value)}).toJson(QJsonDocument::Compact);
    // "[" + literal + "]"; the two line separators end a line in older script engines.
    QString literal = QString::fromUtf8(array.mid(1, array.size() - 2));
    // In compact JSON these characters can stand only inside strings, so replacing them throughout
    // leaves the value the same.
    literal.replace(QChar(0x2028), QLatin1String("\\u2028")).replace(QChar(0x2029), QLatin1String("\\u2029"));
    return literal;
}

QString ViewerScripts::keyCodeFor(const QString &label)
{
    if (label.startsWith(QLatin1String("Arrow")))
        return label;
    if (label.size() == 1) {
        // Raised to upper case first, so "w" and "W" both give "KeyW"; "r" is not in the set and
        // stays "r".
        const QChar c = label.at(0).toUpper();
        if (QStringLiteral("WASDQE").contains(c))
            return QStringLiteral("Key") + c;
    }
    return label;
}

QString ViewerScripts::keyEvent(const QString &type, const QString &label)
{
    // The three values go into one arg call, which fills the places in a single pass: a label that
    // holds "%2" itself is not taken for a place to fill. Chained calls would not have that
    // property.
    return QStringLiteral("document.dispatchEvent(new KeyboardEvent(%1, {key: %2, code: %3, bubbles: true, "
                          "cancelable: true, view: window}));")
        .arg(jsLiteral(type), jsLiteral(label), jsLiteral(keyCodeFor(label)));
}

QString ViewerScripts::pageSetup()
{
    // The handlers are kept on window so that a second run can remove the first pair; the capture
    // flag must be the same in both calls or the removal finds nothing. A swallowed key-down does
    // not renew the time: presses at 0, 60 and 120 ms let the first and third through. A key-up
    // forgets the key, so a quick new press is not held back.
    return QStringLiteral(R"JS((function () {
  document.body.tabIndex = 0;
  document.body.focus();
  if (window.__keydownHandler) document.removeEventListener('keydown', window.__keydownHandler, true);
  if (window.__keyupHandler) document.removeEventListener('keyup', window.__keyupHandler, true);
  const last = {};
  window.__keydownHandler = function (event) {
    const now = Date.now();
    if (last[event.key] !== undefined && now - last[event.key] < 100) {
      event.preventDefault();
      event.stopPropagation();
      return;
    }
    last[event.key] = now;
  };
  window.__keyupHandler = function (event) { delete last[event.key]; };
  document.addEventListener('keydown', window.__keydownHandler, true);
  document.addEventListener('keyup', window.__keyupHandler, true);
  window.promptFileFromHost = function (defaultPath, fileType) {
    window.hostCall('promptFileSelection', defaultPath, fileType);
    return true;
  };
})();)JS");
}

// pageFetch keeps the page's own fetch, so the requests made in here do not come back through the
// replacement. Other addresses and requests that already ask for a range pass straight to it, and
// a failed size check falls back to it. The empty catch on the early HEAD only stops a report of
// an unhandled rejection; the request that awaits it still sees the failure.
QString ViewerScripts::fetchInterception(const QString &serverAuthority, bool checkNamedResultAhead)
{
    // A file of 210000000 bytes is over the threshold and is read as 0-8388607, 8388608-16777215
    // and so on, until the 26th range, 209715200-209999999, is cut to the file's end. The stream
    // asks for a part when its reader wants more, so the file is not held here whole. A part that
    // is not answered with 206 breaks the stream: by then the page has the Response, and the
    // fallback is out of reach.
    return QStringLiteral(R"JS((function (LOCAL_HOST, CHECK_AHEAD) {
  if (window.__hostFetchIntercepted) return;
  window.__hostFetchIntercepted = true;
  const LARGE_THRESHOLD = 209715200;
  const CHUNK_SIZE = 8388608;
  const pageFetch = window.fetch.bind(window);
  const absolute = function (address) {
    try { return new URL(String(address), window.location.href).href; } catch (error) { return String(address); }
  };
  // The size check of the result named before the page runs is sent now, while the page starts,
  // so that its answer is in when the page asks for the result. It stands for the first request
  // of that address alone; every later request sends a check of its own.
  let ahead = null;
  if (CHECK_AHEAD && typeof window.hostInitialFile === 'string' && window.hostInitialFile.includes(LOCAL_HOST)) {
    ahead = { address: absolute(window.hostInitialFile), head: pageFetch(window.hostInitialFile, { method: 'HEAD' }) };
    ahead.head.catch(function () {});
  }
  const sizeCheck = function (address) {
    if (ahead && ahead.address === absolute(address)) {
      const head = ahead.head;
      ahead = null;
      return head;
    }
    return pageFetch(address, { method: 'HEAD' });
  };
  window.fetch = async function (input, options) {
    const address = typeof input === 'string' ? input : (input instanceof URL ? input.href : (input && input.url));
    if (!address || !String(address).includes(LOCAL_HOST)) return pageFetch(input, options);
    const headers = options && options.headers;
    if (headers && (headers.Range || headers.range || (headers.get && headers.get('Range')))) return pageFetch(input, options);
    try {
      const head = await sizeCheck(address);
      const size = parseInt(head.headers.get('content-length') || '0', 10) || 0;
      const ranges = (head.headers.get('accept-ranges') || '').toLowerCase().includes('bytes');
      if (size < LARGE_THRESHOLD || size === 0 || !ranges) return pageFetch(input, options);
      let offset = 0;
      const body = new ReadableStream({
        async pull(controller) {
          if (offset >= size) { controller.close(); return; }
          const end = Math.min(offset + CHUNK_SIZE - 1, size - 1);
          const part = await pageFetch(address, { headers: { Range: 'bytes=' + offset + '-' + end } });
          if (part.status !== 206) { controller.error(new Error('Range request failed: ' + part.status)); return; }
          controller.enqueue(new Uint8Array(await part.arrayBuffer()));
          offset = end + 1;
        }
      });
      return new Response(body, { status: 200, statusText: 'OK', headers: {
        'Content-Type': head.headers.get('content-type') || 'application/octet-stream',
        'Content-Length': String(size) } });
    } catch (error) {
      return pageFetch(input, options);
    }
  };
})(%1, %2);)JS")
        .arg(jsLiteral(serverAuthority), checkNamedResultAhead ? QStringLiteral("true") : QStringLiteral("false"));
}

QString ViewerScripts::loadFile(const QString &url)
{
    // Does nothing while the page has not defined its loader; the call is not queued.
    return QStringLiteral("if (window.loadFileFromHost) window.loadFileFromHost(%1);").arg(jsLiteral(url));
}

QString ViewerScripts::initialFile(const QString &url)
{
    // The token in the address is for the viewer page alone.
    return QStringLiteral("if (window.location.protocol === 'qrc:' && window.location.pathname === '/viewer/index.html') "
                          "window.hostInitialFile = %1;")
        .arg(jsLiteral(url));
}

QString ViewerScripts::startView(const QVariantMap &view)
{
    // An empty view is written as null, not {}, because an empty object counts as true in a
    // script.
    return QStringLiteral("if (window.location.protocol === 'qrc:' && window.location.pathname === '/viewer/index.html') "
                          "window.hostStartView = %1;")
        .arg(view.isEmpty() ? QStringLiteral("null") : jsLiteral(view));
}

QString ViewerScripts::pageTexts(const QVariantMap &texts)
{
    // Before the page runs its buttons do not exist yet and the page reads the texts itself; on
    // a switch of language the buttons it drew take them here.
    return QStringLiteral("if (window.location.protocol === 'qrc:' && window.location.pathname === '/viewer/index.html') {"
                          " window.hostTexts = %1;"
                          " for (const id of ['save', 'export']) {"
                          "  const button = document.getElementById(id);"
                          "  if (button && window.hostTexts[id]) button.textContent = window.hostTexts[id];"
                          " } }")
        .arg(jsLiteral(texts));
}

QString ViewerScripts::colmapLoader(const QString &fileName, const QString &text)
{
    // The text travels as a string literal and becomes the content of a File, so it is not parsed
    // on this side and malformed JSON reaches the page's loader unchanged.
    return QStringLiteral("(function () { if (!window.colmapLoaderFromHost) { console.log('COLMAP loader function not "
                          "available'); return; } window.colmapLoaderFromHost(new File([%1], %2, {type: "
                          "'application/json'})); })();")
        .arg(jsLiteral(text), jsLiteral(fileName));
}

QString ViewerScripts::progressStart(const QString &text)
{
    return QStringLiteral("if (window.scene && window.scene.events) window.scene.events.fire('progressStart', %1, false);")
        .arg(jsLiteral(text));
}

QString ViewerScripts::progressUpdate(double progress, const QString &text)
{
    const QVariantMap update{{QStringLiteral("progress"), progress}, {QStringLiteral("text"), text}};
    return QStringLiteral("if (window.scene && window.scene.events) window.scene.events.fire('progressUpdate', %1);")
        .arg(jsLiteral(update));
}

QString ViewerScripts::bridgeBootstrap()
{
    // The web channel library comes first so that its definitions exist when the bridge script
    // runs. The line break keeps a closing line comment in the first from running into the second.
    return resourceText(QStringLiteral(":/qtwebchannel/qwebchannel.js")) + u'\n'
        + resourceText(QStringLiteral(":/assets/viewer/host_bridge.js"));
}

QString ViewerScripts::hostFunctions()
{
    return resourceText(QStringLiteral(":/assets/viewer/host_functions.js"));
}

} // namespace zorv
