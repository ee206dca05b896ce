// The page object `ipc`: one method, postMessage, that hands its argument to
// the web view's script-message handler "ipc". Added first, in the top frame
// only. The handler and its method are taken now, so that a page script that
// later patches window.webkit cannot see what the bridge posts.
(function () {
  'use strict';
  const apply = Reflect.apply;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.ipc;
  const post = handler && handler.postMessage;

  function postMessage(message) {
    if (post) return apply(post, handler, [message]);
    return window.webkit.messageHandlers.ipc.postMessage(message);
  }

  Object.defineProperty(window, 'ipc', {
    value: Object.freeze({ postMessage: postMessage }),
    writable: false,
    enumerable: false,
    configurable: false,
  });
})();
