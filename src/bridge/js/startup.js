// The start-up script: the bridge pattern, the transport, the core of the
// internals object (callback registry, run-callback, file source, invoke)
// and the page side of the event system. Runs once per page load, in the
// top frame, after the bridge script and the labels.
(function () {
  'use strict';

  const internals = window.__TAMBLE_INTERNALS__;
  const osName = __TEMPLATE_os_name__;
  const protocolScheme = __TEMPLATE_protocol_scheme__;

  function define(name, value) {
    Object.defineProperty(internals, name, {
      value: value,
      writable: false,
      enumerable: false,
      configurable: false,
    });
  }

  function deepFreeze(object) {
    for (const key of Object.getOwnPropertyNames(object)) {
      const value = object[key];
      if (value && typeof value === 'object') deepFreeze(value);
    }
    return Object.freeze(object);
  }

  // --- Pattern and transport -----------------------------------------------
  // The plain pattern: messages go straight to the bridge's send function.
  define('pattern', deepFreeze({ pattern: 'plain' }));
  define('transport', Object.freeze(function transport(message) {
    internals.sendMessage(message);
  }));

  // --- Core ----------------------------------------------------------------
  const callbacks = new Map();

  // Each id is one value of a one-element array filled by the page's
  // cryptographic random source; the array is made once and refilled.
  const randomValue = new Uint32Array(1);

  function randomId() {
    window.crypto.getRandomValues(randomValue);
    return randomValue[0];
  }

  // Registers `callback` under a fresh random id and returns the id. A
  // one-shot callback removes itself before it runs.
  function transformCallback(callback, once) {
    const id = randomId();
    callbacks.set(id, function (data) {
      if (once) callbacks.delete(id);
      return callback && callback(data);
    });
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  // Called by the shell's replies. A reply for a callback of an earlier page
  // load finds nothing and only leaves a warning.
  function runCallback(id, data) {
    const callback = callbacks.get(id);
    if (callback) {
      callback(data);
    } else {
      console.warn('[TAMBLE] Couldn\'t find callback id ' + id +
        '. This can happen when the page is reloaded while a command is still running.');
    }
  }

  function fileSource(path, protocol) {
    if (protocol === undefined) protocol = 'asset';
    const encoded = encodeURIComponent(path);
    if (osName === 'windows' || osName === 'android') {
      return protocolScheme + '://' + protocol + '.localhost/' + encoded;
    }
    return protocol + '://localhost/' + encoded;
  }

  // Invokes made while the transport does not exist yet wait here and go out
  // in call order once it does; the first of them starts a 50 ms check.
  const pending = [];
  let pendingCheck = null;

  function transportReady() {
    return typeof internals.transport === 'function';
  }

  function flushPending() {
    if (!transportReady()) return;
    clearInterval(pendingCheck);
    pendingCheck = null;
    while (pending.length > 0) internals.transport(pending.shift());
  }

  function invoke(cmd, payload, options) {
    if (payload === undefined) payload = {};
    return new Promise(function (resolve, reject) {
      // Two one-shot callbacks, registered as transformCallback would, each
      // of which also unregisters the other.
      const callback = randomId();
      callbacks.set(callback, function (data) {
        callbacks.delete(callback);
        resolve(data);
        callbacks.delete(error);
      });
      const error = randomId();
      callbacks.set(error, function (data) {
        callbacks.delete(error);
        reject(data);
        callbacks.delete(callback);
      });
      const message = { cmd: cmd, callback: callback, error: error, payload: payload, options: options };
      if (pending.length === 0 && transportReady()) {
        internals.transport(message);
        return;
      }
      pending.push(message);
      if (pendingCheck === null) pendingCheck = setInterval(flushPending, 50);
    });
  }

  define('callbacks', callbacks);
  define('transformCallback', transformCallback);
  define('unregisterCallback', unregisterCallback);
  define('runCallback', runCallback);
  define('fileSource', fileSource);
  define('invoke', invoke);

  // --- Event system --------------------------------------------------------
  // Listeners are callbacks of the registry, listed under their event's name.
  // The shell delivers an event by calling emit (see render_emit_event_script).
  const listeners = new Map();

  function listen(event, handler) {
    const id = transformCallback(handler, false);
    if (!listeners.has(event)) listeners.set(event, []);
    listeners.get(event).push(id);
    return id;
  }

  function unlisten(event, id) {
    const ids = listeners.get(event);
    if (ids) {
      const at = ids.indexOf(id);
      if (at >= 0) ids.splice(at, 1);
      if (ids.length === 0) listeners.delete(event);
    }
    unregisterCallback(id);
  }

  function emit(event, payload) {
    const ids = listeners.get(event);
    if (!ids) return;
    // A listener may unlisten itself or others while the event goes round.
    for (const id of ids.slice()) {
      if (callbacks.has(id)) runCallback(id, { event: event, id: id, payload: payload });
    }
  }

  define('events', Object.freeze({ listen: listen, unlisten: unlisten, emit: emit }));
})();
