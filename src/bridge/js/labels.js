// The labels of the window and the web view this page is shown in.
(function () {
  'use strict';
  const windowLabel = __TEMPLATE_window_label__;
  const webviewLabel = __TEMPLATE_webview_label__;
  Object.defineProperty(window.__TAMBLE_INTERNALS__, 'metadata', {
    value: Object.freeze({
      currentWindow: Object.freeze({ label: windowLabel }),
      currentWebview: Object.freeze({ windowLabel: windowLabel, label: webviewLabel }),
    }),
    writable: false,
    enumerable: false,
    configurable: false,
  });
})();
