// Page object of the path service: the platform's path separators.
Object.defineProperty(window.__TAMBLE_INTERNALS__.plugins, 'path', {
  value: Object.freeze({ sep: '/', delimiter: ':' }),
  writable: false,
  enumerable: true,
  configurable: false,
});
