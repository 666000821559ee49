// Connects the viewer page to the studio (the bridge object "viewerHost") and defines
// window.hostCall(name, ...args), which answers with a promise of the studio's answer. Calls made
// before the channel is up wait for it.
(function () {
  if (window.hostCall || typeof QWebChannel === 'undefined') return;
  window.isHostApp = true;
  let host = null;
  let next = 1;
  const waiting = [];
  const pending = new Map();
  function send(name, args) {
    return new Promise(function (resolve, reject) {
      const id = next++;
      pending.set(id, { resolve: resolve, reject: reject });
      host.call(id, name, args);
    });
  }
  window.hostCall = function (name) {
    const args = Array.prototype.slice.call(arguments, 1);
    if (host) return send(name, args);
    return new Promise(function (resolve, reject) {
      waiting.push(function () { send(name, args).then(resolve, reject); });
    });
  };
  // The transport may appear just after the document is created.
  let tries = 0;
  function connect() {
    if (!window.qt || !qt.webChannelTransport) {
      if (tries++ < 500) setTimeout(connect, 10);
      return;
    }
    new QWebChannel(qt.webChannelTransport, function (channel) {
      host = channel.objects.viewerHost;
      host.answered.connect(function (id, ok, value) {
        const call = pending.get(id);
        if (!call) return;
        pending.delete(id);
        if (ok) call.resolve(value); else call.reject(new Error(String(value)));
      });
      waiting.splice(0).forEach(function (run) { run(); });
    });
  }
  connect();
})();
