// Page object of the event service: removes a listener that the page's event
// system registered.
Object.defineProperty(window.__TAMBLE_INTERNALS__.plugins, 'event', {
  value: Object.freeze({
    unregisterListener: function (event, id) {
      window.__TAMBLE_INTERNALS__.events.unlisten(event, id);
    },
  }),
  writable: false,
  enumerable: true,
  configurable: false,
});
