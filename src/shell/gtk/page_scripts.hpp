#pragma once
// The script every page of the desktop shell receives before its own scripts run: the IPC
// object (invoke, listen, and the answer/event entry points the back end calls) and the link
// opener (target "_blank" links to the web open in the user's default application).

namespace vantreel::shell {

inline constexpr const char* kBridgeScript = R"JS(
(function () {
  if (window.__VANTREEL_IPC__) return;
  var nextId = 1;
  var pending = new Map();
  var listeners = new Map();
  function post(cmd, args) {
    var id = nextId++;
    return new Promise(function (resolve, reject) {
      pending.set(id, { resolve: resolve, reject: reject });
      window.webkit.messageHandlers.vantreel.postMessage(JSON.stringify({ id: id, cmd: cmd, args: args || {} }));
    });
  }
  Object.defineProperty(window, '__VANTREEL_IPC__', {
    value: Object.freeze({
      transport: 'webkit',
      invoke: post,
      listen: function (event, handler) {
        if (!listeners.has(event)) listeners.set(event, new Set());
        listeners.get(event).add(handler);
        return function () { listeners.get(event).delete(handler); };
      },
      answer: function (id, ok, value) {
        var p = pending.get(id);
        if (!p) return;
        pending.delete(id);
        if (ok) p.resolve(value); else p.reject(value);
      },
      event: function (name, payload) {
        var set = listeners.get(name);
        if (set) set.forEach(function (h) { try { h({ event: name, payload: payload }); } catch (e) { console.error(e); } });
      }
    })
  });
  document.addEventListener('click', function (e) {
    var a = e.target && e.target.closest ? e.target.closest('a[target="_blank"]') : null;
    if (!a) return;
    var href = a.getAttribute('href') || '';
    if (/^(https?:\/\/|mailto:|tel:)/i.test(href)) {
      e.preventDefault();
      post('plugin:shell|open', { path: href });
    }
  }, true);
})();
)JS";

}  // namespace vantreel::shell
