// Page-bridge script: injected into the top frame of every page at document
// start, right after the internals object exists. It adds the send function
// that carries a message to the shell: over the custom scheme "ipc" while
// that works, otherwise over the script-message channel "ipc".
//
// The invoke key lives only in this function's scope. Natives that touch it
// are captured now, before any page script can replace them, and objects
// that hold it have no prototype, so no page-defined getter, setter or
// toJSON ever sees it.
(function () {
  'use strict';

  const invokeKey = __TEMPLATE_invoke_key__;
  const processIpcMessage = __RAW_process_ipc_message_fn__;
  const osName = __TEMPLATE_os_name__;
  const fetchChannelDataCommand = __TEMPLATE_fetch_channel_data_command__;

  const internals = window.__TAMBLE_INTERNALS__;
  const nativeFetch = window.fetch.bind(window);
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const ownKeys = Object.keys;
  const ipc = window.ipc;

  // The custom scheme is usable everywhere but on Android.
  const useCustomProtocol = osName !== 'android';
  // Set for the rest of the page's life once a request over the scheme fails.
  let customProtocolIpcFailed = false;

  const ownHeaders = ['content-type', 'tamble-callback', 'tamble-error', 'tamble-invoke-key'];

  function requestHeaders(options, contentType, callback, error) {
    const headers = { __proto__: null };
    const extra = options && options.headers;
    if (extra) {
      for (const name of Object.keys(extra)) {
        if (!ownHeaders.includes(String(name).toLowerCase())) headers[name] = extra[name];
      }
    }
    headers['Content-Type'] = contentType;
    headers['Tamble-Callback'] = String(callback);
    headers['Tamble-Error'] = String(error);
    headers['Tamble-Invoke-Key'] = invokeKey;
    return headers;
  }

  function readReply(response, callback, error) {
    const id = response.headers.get('tamble-outcome') === 'ok' ? callback : error;
    const contentType = (response.headers.get('Content-Type') || '').split(',')[0];
    let body;
    if (contentType === 'application/json') body = response.json();
    else if (contentType === 'text/plain') body = response.text();
    else body = response.arrayBuffer();
    return body.then(function (value) { return { id: id, value: value }; });
  }

  function sendMessage(message) {
    const cmd = message.cmd;
    const callback = message.callback;
    const error = message.error;
    const payload = message.payload;
    const options = message.options;

    if (!customProtocolIpcFailed && (useCustomProtocol || cmd === fetchChannelDataCommand)) {
      const encoded = processIpcMessage(payload);
      const init = {
        __proto__: null,
        method: 'POST',
        body: encoded.data,
        headers: requestHeaders(options, encoded.contentType, callback, error),
      };
      nativeFetch(internals.fileSource(cmd, 'ipc'), init)
        .then(function (response) { return readReply(response, callback, error); })
        .then(
          // Outside the failure handler: an exception thrown by a callback
          // is the page's, not a failure of the request.
          function (reply) { internals.runCallback(reply.id, reply.value); },
          function (failure) {
            console.warn('IPC custom protocol failed, Tamble will now use the postMessage interface instead', failure);
            customProtocolIpcFailed = true;
            sendMessage(message);
          });
      return;
    }

    const envelope = {
      cmd: cmd,
      callback: callback,
      error: error,
      options: Object.assign({}, options, { customProtocolIpcBlocked: customProtocolIpcFailed }),
      payload: payload,
    };
    // The key is added to a prototype-less copy of the encoded fields and
    // the copy encoded again with the captured natives, so that no hook of
    // the page (toJSON, toBridge, a patched JSON) sees the key or can make
    // the text around it malformed.
    const fields = parse(processIpcMessage(envelope).data);
    const posted = { __proto__: null };
    for (const name of ownKeys(fields)) posted[name] = fields[name];
    posted.invokeKey = invokeKey;
    ipc.postMessage(stringify(posted));
  }

  Object.defineProperty(internals, 'sendMessage', {
    value: sendMessage,
    writable: false,
    enumerable: false,
    configurable: false,
  });
})();
