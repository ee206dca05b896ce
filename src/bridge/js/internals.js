// The in-shell flag and the internals object. The internals object holds the
// registry of the services' page objects; the scripts that follow add the
// bridge's functions to it, each read-only, hidden and fixed.
(function () {
  'use strict';
  Object.defineProperty(window, 'isTamble', {
    value: true,
    writable: false,
    enumerable: false,
    configurable: false,
  });
  if (!window.__TAMBLE_INTERNALS__) {
    Object.defineProperty(window, '__TAMBLE_INTERNALS__', {
      value: {},
      writable: false,
      enumerable: false,
      configurable: false,
    });
  }
  Object.defineProperty(window.__TAMBLE_INTERNALS__, 'plugins', {
    value: {},
    writable: false,
    enumerable: false,
    configurable: false,
  });
})();
