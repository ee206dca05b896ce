// The global page API, window.__TAMBLE__: one module per service of the
// shell, plus the bridge core, device-pixel units, events, the web view's
// window and test mocks. A module function for a service command sends
// "plugin:" + module + "|" + command through the invoke entry point; its
// name is the command's name in camel case (is_maximized: isMaximized).
(function () {
  'use strict';

  const internals = window.__TAMBLE_INTERNALS__;
  // Module name to the commands of that service, from the shell's
  // permission tables.
  const serviceCommands = __RAW_service_commands__;

  let mockHandler = null;

  function invoke(cmd, args, options) {
    if (mockHandler !== null) {
      const handler = mockHandler;
      return new Promise(function (resolve) { resolve(handler(cmd, args === undefined ? {} : args, options)); });
    }
    return internals.invoke(cmd, args, options);
  }

  function camelCase(name) {
    return name.replace(/_([a-z])/g, function (_match, letter) { return letter.toUpperCase(); });
  }

  function ownWindowLabel() {
    return internals.metadata.currentWindow.label;
  }

  function ownWebviewLabel() {
    return internals.metadata.currentWebview.label;
  }

  // The window module's functions act on the page's own window unless the
  // arguments name another by their label.
  function payloadFor(module, args) {
    if (module === 'window') return Object.assign({ label: ownWindowLabel() }, args);
    return args;
  }

  function serviceModule(module) {
    const functions = {};
    for (const command of serviceCommands[module] || []) {
      const cmd = 'plugin:' + module + '|' + command;
      functions[camelCase(command)] = function (args, options) {
        return invoke(cmd, payloadFor(module, args), options);
      };
    }
    return functions;
  }

  // --- core ------------------------------------------------------------------
  const core = {
    invoke: invoke,
    fileSource: function (path, protocol) { return internals.fileSource(path, protocol); },
    transformCallback: function (callback, once) { return internals.transformCallback(callback, once); },
    isTamble: function () { return window.isTamble === true; },
  };

  // --- dpi -------------------------------------------------------------------
  class LogicalSize {
    constructor(width, height) { this.type = 'Logical'; this.width = width; this.height = height; }
    toPhysical(scaleFactor) { return new PhysicalSize(this.width * scaleFactor, this.height * scaleFactor); }
    toBridge() { return { Logical: { width: this.width, height: this.height } }; }
  }
  class PhysicalSize {
    constructor(width, height) { this.type = 'Physical'; this.width = width; this.height = height; }
    toLogical(scaleFactor) { return new LogicalSize(this.width / scaleFactor, this.height / scaleFactor); }
    toBridge() { return { Physical: { width: this.width, height: this.height } }; }
  }
  class LogicalPosition {
    constructor(x, y) { this.type = 'Logical'; this.x = x; this.y = y; }
    toPhysical(scaleFactor) { return new PhysicalPosition(this.x * scaleFactor, this.y * scaleFactor); }
    toBridge() { return { Logical: { x: this.x, y: this.y } }; }
  }
  class PhysicalPosition {
    constructor(x, y) { this.type = 'Physical'; this.x = x; this.y = y; }
    toLogical(scaleFactor) { return new LogicalPosition(this.x / scaleFactor, this.y / scaleFactor); }
    toBridge() { return { Physical: { x: this.x, y: this.y } }; }
  }
  const dpi = { LogicalSize: LogicalSize, PhysicalSize: PhysicalSize, LogicalPosition: LogicalPosition,
    PhysicalPosition: PhysicalPosition };

  // --- event -----------------------------------------------------------------
  // Listeners live in the page; the shell delivers its events (the file
  // drag-and-drop events among them) to them.
  const events = internals.events;

  function listen(event, handler) {
    const id = events.listen(event, handler);
    return Promise.resolve(function unlisten() { events.unlisten(event, id); });
  }

  function once(event, handler) {
    const id = events.listen(event, function (e) {
      events.unlisten(event, id);
      handler(e);
    });
    return Promise.resolve(function unlisten() { events.unlisten(event, id); });
  }

  function emit(event, payload) {
    events.emit(event, payload);
    return Promise.resolve();
  }

  // Delivers to this page when `target` names its web view or its window.
  function emitTo(target, event, payload) {
    const label = typeof target === 'string' ? target : target && target.label;
    if (label === ownWebviewLabel() || label === ownWindowLabel()) events.emit(event, payload);
    return Promise.resolve();
  }

  const event = {
    listen: listen,
    once: once,
    emit: emit,
    emitTo: emitTo,
    DRAG_ENTER: 'tamble://drag-enter',
    DRAG_OVER: 'tamble://drag-over',
    DRAG_DROP: 'tamble://drag-drop',
    DRAG_LEAVE: 'tamble://drag-leave',
  };

  // --- mocks -----------------------------------------------------------------
  // For the page's own tests: while a mock handler is set, the functions of
  // this API call it with (cmd, args, options) instead of the shell.
  const mocks = {
    mockIPC: function (handler) { mockHandler = handler; },
    clearMocks: function () { mockHandler = null; },
  };

  // --- window, webview, webviewWindow ----------------------------------------
  const windowModule = serviceModule('window');
  windowModule.label = ownWindowLabel();
  const webviewModule = serviceModule('webview');
  webviewModule.label = ownWebviewLabel();
  const webviewWindow = {
    getCurrent: function () {
      return { label: ownWebviewLabel(), window: api.window, webview: api.webview };
    },
  };

  const api = {};
  const modules = {
    app: serviceModule('app'),
    core: core,
    dpi: dpi,
    event: event,
    image: serviceModule('image'),
    menu: serviceModule('menu'),
    mocks: mocks,
    path: Object.assign(serviceModule('path'), internals.plugins.path || {}),
    tray: serviceModule('tray'),
    webview: webviewModule,
    webviewWindow: webviewWindow,
    window: windowModule,
  };
  for (const name of Object.keys(modules)) {
    Object.defineProperty(api, name, {
      value: Object.freeze(modules[name]),
      writable: false,
      enumerable: true,
      configurable: false,
    });
  }

  Object.defineProperty(window, '__TAMBLE__', {
    value: api,
    writable: false,
    enumerable: false,
    configurable: false,
  });
})();
