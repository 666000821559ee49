// Connects the cloud web application to the studio (the bridge object "studioBridge") and
// defines window.studioBridge.callHandler(name, ...args), which answers with a promise of the
// studio's reply object {"ok", "error", "message", ...}. Calls made before the channel is up wait
// for it. Injected into the main frame only.
(function () {
  if (window.studioBridge || typeof QWebChannel === 'undefined') return;
  let host = null;
  let next = 1;
  const waiting = [];
  const pending = new Map();
  function send(name, args) {
    return new Promise(function (resolve) {
      const id = next++;
      pending.set(id, resolve);
      host.call(id, String(name), args);
    });
  }
  window.studioBridge = Object.freeze({
    callHandler: function (name) {
      const args = Array.prototype.slice.call(arguments, 1);
      if (host) return send(name, args);
      return new Promise(function (resolve) {
        waiting.push(function () { send(name, args).then(resolve); });
      });
    }
  });
  let tries = 0;
  function connect() {
    if (!window.qt || !qt.webChannelTransport) {
      if (tries++ < 500) setTimeout(connect, 10);
      return;
    }
    new QWebChannel(qt.webChannelTransport, function (channel) {
      host = channel.objects.studioBridge;
      host.replied.connect(function (id, reply) {
        const resolve = pending.get(id);
        if (!resolve) return;
        pending.delete(id);
        resolve(reply);
      });
      waiting.splice(0).forEach(function (run) { run(); });
    });
  }
  connect();
})();
