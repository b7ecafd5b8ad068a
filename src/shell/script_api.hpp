#pragma once
// The shell's script API: the text every page of every window receives before its own scripts
// run (the GTK back end injects it as a user script; the test host puts it at the top of each
// HTML page it serves). It defines two frozen globals.
//
// window.__VANTREEL_IPC__ — the transport, used by frontend/src/bridge:
//   transport            "webkit" (desktop window) or "socket" (test host, WebSocket at /ipc with
//                        the page address's token and label)
//   invoke(cmd, args)    -> Promise; resolves with the value, rejects with the failure text
//   listen(event, h)     -> unlisten function; h({event, id, payload}) for every event of that name
//   answer(id, ok, v), event(name, payload)   entry points the back end calls
//
// window.__VANTREEL__ — the shell's operations (each a Promise unless noted):
//   core       invoke(cmd, args), transport
//   event      listen(event, h) -> Promise<unlisten>, once(event, h), emit(event, payload),
//              emitTo(targetLabel, event, payload)
//   window     getCurrentWindow() -> Window (sync), getAllWindows() -> [Window],
//              currentMonitor(), primaryMonitor(), availableMonitors(), monitorFromPoint(x, y),
//              cursorPosition()
//     Window   label; minimize, unminimize, maximize, unmaximize, toggleMaximize, show, hide,
//              close (the close handlers still decide), destroy, setFocus, startDragging,
//              center, setSize({width, height}) in logical pixels; scaleFactor, innerPosition,
//              outerPosition, innerSize, outerSize (physical pixels), isFullscreen, isMinimized,
//              isMaximized, isFocused, isDecorated, isResizable, isMaximizable, isMinimizable,
//              isClosable, isVisible, isEnabled, isAlwaysOnTop, title, theme, currentMonitor,
//              activityName, sceneIdentifier; listen(event, h), onResized(h) (payload {width,
//              height}), onMoved(h) ({x, y}), onFocusChanged(h) (payload true/false),
//              onCloseRequested(h): h(event) may call event.preventDefault(); otherwise the
//              window is destroyed once h (or the promise it returns) is done
//   webview    getAllWebviews(), getCurrentWebview() -> {label, position(), size(), toggleDevtools()}
//   app        getVersion, getName, getIdentifier, getBundleType, getShellVersion,
//              supportsMultipleWindows, listen(event, h) -> Promise<unlisten>
//   path       resolveDirectory(kind, sub?) and homeDir, configDir, dataDir, localDataDir,
//              cacheDir, runtimeDir, tempDir, executableDir, fontDir, desktopDir, documentDir,
//              downloadDir, pictureDir, videoDir, audioDir, publicDir, templateDir, appConfigDir,
//              appDataDir, appLocalDataDir, appCacheDir, appLogDir, resourceDir; resolve(...p),
//              normalize(p), join(...p), dirname(p), extname(p), basename(p, ext), isAbsolute(p);
//              sep "/", delimiter ":" (plain values)
//   image      Image.new(rgba, width, height), Image.fromBytes(pngBytes), Image.fromPath(path);
//              image.rid, image.rgba() -> Uint8Array, image.size(), image.close()
//   resources  close(rid)
//   clipboard  readText()
//   dialog     open({title, directory, multiple}) -> null, a path, or a list of paths
//   shell      open(address or absolute path): http, https, mailto and tel addresses only
//
// Events the shell sends to one window's page (names for event.listen): "vantreel://resize"
// ({width, height}), "vantreel://move" ({x, y}), "vantreel://focus", "vantreel://blur",
// "vantreel://close-requested" (only while the page listens to it: the window then stays until
// the page destroys it). The program's own events ("download-progress", ...) reach every page.
//
// Also: a click on a link with target "_blank" to an http, https, mailto or tel address opens
// it with the system instead of navigating; a left press on an element carrying the attribute
// data-vantreel-drag-region starts dragging the window, a double click toggles maximising.
// Shell operations a window is not granted reject with "Command <name> not allowed by ACL".
#include <string_view>

namespace vantreel::shell {

inline constexpr std::string_view kScriptApi = R"JS(
(function () {
  'use strict';
  if (window.__VANTREEL__) return;
  var query = new URLSearchParams(window.location.search);
  var label = window.__VANTREEL_WINDOW_LABEL__ || query.get('label') || 'main';
  var nextId = 1;
  var pending = new Map();
  var listeners = new Map();
  var send, transport;

  function answer(id, ok, value) {
    var p = pending.get(id);
    if (!p) return;
    pending.delete(id);
    if (ok) p.resolve(value); else p.reject(value);
  }
  function deliver(name, payload) {
    var set = listeners.get(name);
    if (!set) return;
    Array.from(set).forEach(function (entry) {
      try { entry.handler({ event: name, id: entry.id, payload: payload }); } catch (e) { console.error(e); }
    });
  }
  function localListen(name, handler, id) {
    if (!listeners.has(name)) listeners.set(name, new Set());
    var entry = { handler: handler, id: id };
    listeners.get(name).add(entry);
    return function () { var s = listeners.get(name); if (s) s.delete(entry); };
  }

  var messageHandlers = window.webkit && window.webkit.messageHandlers;
  if (messageHandlers && messageHandlers.vantreel) {
    transport = 'webkit';
    send = function (text) { messageHandlers.vantreel.postMessage(text); };
  } else if (query.get('token')) {
    transport = 'socket';
    var url = new URL('/ipc', window.location.href);
    url.protocol = window.location.protocol === 'https:' ? 'wss:' : 'ws:';
    url.search = '';
    url.searchParams.set('token', query.get('token'));
    url.searchParams.set('label', label);
    var outbox = [];
    var ready = false;
    var closed = false;
    var ws = new WebSocket(url.toString());
    ws.addEventListener('open', function () {
      ready = true;
      outbox.splice(0).forEach(function (m) { ws.send(m); });
    });
    ws.addEventListener('message', function (ev) {
      var msg;
      try { msg = JSON.parse(String(ev.data)); } catch (e) { return; }
      if (msg && typeof msg.event === 'string') deliver(msg.event, msg.payload);
      else if (msg && typeof msg.id === 'number') answer(msg.id, !!msg.ok, msg.value);
    });
    ws.addEventListener('close', function () {
      closed = true;
      pending.forEach(function (p) { p.reject('connection closed'); });
      pending.clear();
    });
    send = function (text) {
      if (closed) throw 'connection closed';
      if (ready) ws.send(text); else outbox.push(text);
    };
  } else {
    return;  // a page opened outside the program: no back end to reach
  }

  function invoke(cmd, args) {
    var id = nextId++;
    return new Promise(function (resolve, reject) {
      pending.set(id, { resolve: resolve, reject: reject });
      try {
        send(JSON.stringify({ id: id, cmd: cmd, args: args === undefined ? {} : args }));
      } catch (e) {
        pending.delete(id);
        reject(typeof e === 'string' ? e : String((e && e.message) || e));
      }
    });
  }

  Object.defineProperty(window, '__VANTREEL_IPC__', {
    value: Object.freeze({
      transport: transport,
      invoke: invoke,
      listen: function (name, handler) { return localListen(name, handler, 0); },
      answer: answer,
      event: deliver
    })
  });

  // ---- events ----
  var event = {
    listen: function (name, handler) {
      var remove = null;
      return invoke('plugin:event|listen', { event: name }).then(function (eventId) {
        remove = localListen(name, handler, eventId);
        return function () {
          remove();
          return invoke('plugin:event|unlisten', { event: name, eventId: eventId });
        };
      });
    },
    once: function (name, handler) {
      var stop = null, fired = false;
      return event.listen(name, function (e) {
        if (fired) return;
        fired = true;
        if (stop) stop();
        handler(e);
      }).then(function (u) { stop = u; if (fired) u(); return u; });
    },
    emit: function (name, payload) { return invoke('plugin:event|emit', { event: name, payload: payload }); },
    emitTo: function (target, name, payload) {
      return invoke('plugin:event|emit_to', { target: target, event: name, payload: payload });
    }
  };

  // ---- windows ----
  function Window(l) { this.label = l; }
  var windowCalls = {
    minimize: 'minimize', unminimize: 'unminimize', maximize: 'maximize', unmaximize: 'unmaximize',
    toggleMaximize: 'internal_toggle_maximize', show: 'show', hide: 'hide', close: 'close',
    destroy: 'destroy', setFocus: 'set_focus', startDragging: 'start_dragging', center: 'center',
    scaleFactor: 'scale_factor', innerPosition: 'inner_position', outerPosition: 'outer_position',
    innerSize: 'inner_size', outerSize: 'outer_size', isFullscreen: 'is_fullscreen',
    isMinimized: 'is_minimized', isMaximized: 'is_maximized', isFocused: 'is_focused',
    isDecorated: 'is_decorated', isResizable: 'is_resizable', isMaximizable: 'is_maximizable',
    isMinimizable: 'is_minimizable', isClosable: 'is_closable', isVisible: 'is_visible',
    isEnabled: 'is_enabled', isAlwaysOnTop: 'is_always_on_top', title: 'title', theme: 'theme',
    currentMonitor: 'current_monitor', activityName: 'activity_name', sceneIdentifier: 'scene_identifier'
  };
  Object.keys(windowCalls).forEach(function (method) {
    Window.prototype[method] = function () {
      return invoke('plugin:window|' + windowCalls[method], { label: this.label });
    };
  });
  Window.prototype.setSize = function (size) {
    return invoke('plugin:window|set_size', { label: this.label, width: size && size.width, height: size && size.height });
  };
  Window.prototype.listen = function (name, handler) { return event.listen(name, handler); };
  Window.prototype.onResized = function (h) { return this.listen('vantreel://resize', h); };
  Window.prototype.onMoved = function (h) { return this.listen('vantreel://move', h); };
  Window.prototype.onFocusChanged = function (h) {
    var self = this;
    return Promise.all([
      self.listen('vantreel://focus', function (e) { h({ event: e.event, id: e.id, payload: true }); }),
      self.listen('vantreel://blur', function (e) { h({ event: e.event, id: e.id, payload: false }); })
    ]).then(function (stops) { return function () { stops.forEach(function (s) { s(); }); }; });
  };
  Window.prototype.onCloseRequested = function (handler) {
    var self = this;
    return this.listen('vantreel://close-requested', function (e) {
      var prevented = false;
      var ev = {
        event: e.event, id: e.id, payload: e.payload,
        preventDefault: function () { prevented = true; },
        isPreventDefault: function () { return prevented; }
      };
      var settle = function () { if (!prevented) return self.destroy(); };
      Promise.resolve().then(function () { return handler(ev); })
        .then(settle, function (err) { console.error(err); return settle(); });
    });
  };
  var current = new Window(label);
  var windows = {
    Window: Window,
    getCurrentWindow: function () { return current; },
    getAllWindows: function () {
      return invoke('plugin:window|get_all_windows', {}).then(function (ls) { return ls.map(function (l) { return new Window(l); }); });
    },
    currentMonitor: function () { return current.currentMonitor(); },
    primaryMonitor: function () { return invoke('plugin:window|primary_monitor', {}); },
    availableMonitors: function () { return invoke('plugin:window|available_monitors', {}); },
    monitorFromPoint: function (x, y) { return invoke('plugin:window|monitor_from_point', { x: x, y: y }); },
    cursorPosition: function () { return invoke('plugin:window|cursor_position', {}); }
  };

  // ---- web views ----
  var webview = {
    getAllWebviews: function () { return invoke('plugin:webview|get_all_webviews', {}); },
    getCurrentWebview: function () {
      return {
        label: label,
        position: function () { return invoke('plugin:webview|webview_position', { label: label }); },
        size: function () { return invoke('plugin:webview|webview_size', { label: label }); },
        toggleDevtools: function () { return invoke('plugin:webview|internal_toggle_devtools', { label: label }); }
      };
    }
  };

  // ---- application ----
  var app = {
    getVersion: function () { return invoke('plugin:app|version', {}); },
    getName: function () { return invoke('plugin:app|name', {}); },
    getIdentifier: function () { return invoke('plugin:app|identifier', {}); },
    getBundleType: function () { return invoke('plugin:app|bundle_type', {}); },
    getShellVersion: function () { return invoke('plugin:app|shell_version', {}); },
    supportsMultipleWindows: function () { return invoke('plugin:app|supports_multiple_windows', {}); },
    listen: function (name, handler) {
      return invoke('plugin:app|register_listener', { event: name }).then(function (id) {
        var remove = localListen('app:' + name, handler, id);
        return function () { remove(); return invoke('plugin:app|remove_listener', { event: name, id: id }); };
      });
    }
  };

  // ---- paths ----
  var path = {
    sep: '/',
    delimiter: ':',
    resolveDirectory: function (kind, sub) {
      var a = { directory: kind };
      if (sub !== undefined) a.path = sub;
      return invoke('plugin:path|resolve_directory', a);
    },
    resolve: function () { return invoke('plugin:path|resolve', { paths: Array.prototype.slice.call(arguments) }); },
    join: function () { return invoke('plugin:path|join', { paths: Array.prototype.slice.call(arguments) }); },
    normalize: function (p) { return invoke('plugin:path|normalize', { path: p }); },
    dirname: function (p) { return invoke('plugin:path|dirname', { path: p }); },
    extname: function (p) { return invoke('plugin:path|extname', { path: p }); },
    basename: function (p, ext) { return invoke('plugin:path|basename', { path: p, ext: ext }); },
    isAbsolute: function (p) { return invoke('plugin:path|is_absolute', { path: p }); }
  };
  ['home', 'config', 'data', 'localData', 'cache', 'runtime', 'temp', 'executable', 'font', 'desktop',
   'document', 'download', 'picture', 'video', 'audio', 'public', 'template', 'appConfig', 'appData',
   'appLocalData', 'appCache', 'appLog', 'resource'].forEach(function (kind) {
    path[kind + 'Dir'] = function () { return path.resolveDirectory(kind); };
  });

  // ---- images and resources ----
  function Image(rid) { this.rid = rid; }
  function keep(p) { return p.then(function (rid) { return new Image(rid); }); }
  Image.new = function (rgba, width, height) {
    return keep(invoke('plugin:image|new', { rgba: Array.from(rgba), width: width, height: height }));
  };
  Image.fromBytes = function (bytes) { return keep(invoke('plugin:image|from_bytes', { bytes: Array.from(bytes) })); };
  Image.fromPath = function (p) { return keep(invoke('plugin:image|from_path', { path: p })); };
  Image.prototype.rgba = function () {
    return invoke('plugin:image|rgba', { rid: this.rid }).then(function (a) { return new Uint8Array(a); });
  };
  Image.prototype.size = function () { return invoke('plugin:image|size', { rid: this.rid }); };
  Image.prototype.close = function () { return invoke('plugin:resources|close', { rid: this.rid }); };
  var resources = { close: function (rid) { return invoke('plugin:resources|close', { rid: rid }); } };

  var clipboard = { readText: function () { return invoke('plugin:clipboard|read_text', {}); } };
  var dialog = { open: function (options) { return invoke('plugin:dialog|open', options || {}); } };
  var shell = { open: function (target) { return invoke('plugin:shell|open', { path: target }); } };

  Object.defineProperty(window, '__VANTREEL__', {
    value: Object.freeze({
      core: Object.freeze({ invoke: invoke, transport: transport }),
      event: Object.freeze(event),
      window: Object.freeze(windows),
      webview: Object.freeze(webview),
      app: Object.freeze(app),
      path: Object.freeze(path),
      image: Object.freeze({ Image: Image }),
      resources: Object.freeze(resources),
      clipboard: Object.freeze(clipboard),
      dialog: Object.freeze(dialog),
      shell: Object.freeze(shell)
    })
  });

  // Links to the web, mail and phone open with the system.
  document.addEventListener('click', function (e) {
    var a = e.target && e.target.closest ? e.target.closest('a[target="_blank"]') : null;
    if (!a) return;
    var href = a.getAttribute('href') || '';
    if (/^(https?:\/\/|mailto:|tel:)/i.test(href)) {
      e.preventDefault();
      shell.open(href).catch(function (err) { console.error(err); });
    }
  }, true);

  // Drag regions: a press drags the window, a double click toggles maximising.
  document.addEventListener('mousedown', function (e) {
    if (e.button !== 0 || !e.target || !e.target.hasAttribute || !e.target.hasAttribute('data-vantreel-drag-region')) return;
    e.preventDefault();
    var act = e.detail === 2 ? current.toggleMaximize() : current.startDragging();
    act.catch(function (err) { console.error(err); });
  }, true);
})();
)JS";

}  // namespace vantreel::shell
