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
  const NativeRequest = window.Request;
  const NativeHeaders = window.Headers;
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const ownKeys = Object.keys;
  const ipc = window.ipc;

  // The custom scheme is usable everywhere but on Android.
  const useCustomProtocol = osName !== 'android';
  // Set for the rest of the page's life once a request over the scheme fails.
  let customProtocolIpcFailed = false;

  const ownHeaders = ['content-type', 'tamble-callback', 'tamble-error', 'tamble-invoke-key'];
  // The shell reads a payload nested at most this many levels deep, on
  // either road (kMaxJsonDepth on its side).
  const maxPayloadDepth = 128;

  // A value made text as fetch makes a header value text: the page's own
  // toString is called, and a symbol is refused.
  function toText(value) {
    return `${value}`;
  }

  function isWhitespace(c) {
    return c === 0x09 || c === 0x0A || c === 0x0D || c === 0x20;
  }

  function trimWhitespace(text) {
    let start = 0;
    let end = text.length;
    while (start < end && isWhitespace(text.charCodeAt(start))) start++;
    while (end > start && isWhitespace(text.charCodeAt(end - 1))) end--;
    return text.slice(start, end);
  }

  // The page's headers as both roads carry them: every value made text, with
  // the leading and trailing whitespace that fetch drops dropped. Throws what
  // fetch would throw for a name or value it refuses.
  function pageHeaders(options) {
    const headers = { __proto__: null };
    const extra = options && options.headers;
    if (!extra) return headers;
    let any = false;
    for (const name of ownKeys(extra)) {
      if (ownHeaders.includes(name.toLowerCase())) continue;
      headers[name] = trimWhitespace(toText(extra[name]));
      any = true;
    }
    if (any) new NativeHeaders(headers);
    return headers;
  }

  // Throws when the shell could not read this JSON text: nested deeper than
  // `maxDepth`, or holding a lone surrogate, which JSON.stringify writes as a
  // \u escape that no JSON parser turns back into text. The text is read by
  // index, with no method of String.prototype, since it may hold the key.
  function checkJsonText(text, maxDepth) {
    if (typeof text !== 'string') return;
    const length = text.length;
    let depth = 0;
    for (let i = 0; i < length; i++) {
      const c = text[i];
      if (c === '[' || c === '{') {
        if (++depth > maxDepth) throw new RangeError('the payload nests deeper than ' + maxPayloadDepth + ' levels');
      } else if (c === ']' || c === '}') {
        depth--;
      } else if (c === '"') {  // a string, up to its closing quote
        for (i++; i < length && text[i] !== '"'; i++) {
          if (text[i] !== '\\') continue;  // a backslash escapes one character
          i++;
          if (text[i] !== 'u') continue;  // \u: only lone surrogates are written so from D800 up
          if (text[i + 1] === 'd' && text[i + 2] >= '8') {
            throw new TypeError('the payload holds text that is not well-formed Unicode');
          }
          i += 4;
        }
      }
    }
  }

  function requestHeaders(headers, contentType, callback, error) {
    const all = { __proto__: null };
    for (const name of ownKeys(headers)) all[name] = headers[name];
    all['Content-Type'] = contentType;
    all['Tamble-Callback'] = String(callback);
    all['Tamble-Error'] = String(error);
    all['Tamble-Invoke-Key'] = invokeKey;
    return all;
  }

  // Throws, before anything is sent, what fetch would refuse; any later
  // failure of the request is a failure of the scheme. fetch reports a
  // refusal as a rejection, so a request that it could refuse is made a
  // Request first, whose constructor throws. A text body (or none) and
  // numeric ids cannot be refused: the page's headers were checked when
  // the call was made, and the address and the other headers are ours.
  function sendOverScheme(call) {
    const encoded = processIpcMessage(call.payload);
    const body = encoded.data;
    if (encoded.contentType === 'application/json') checkJsonText(body, maxPayloadDepth);
    const callback = call.callback;
    const error = call.error;
    const init = {
      __proto__: null,
      method: 'POST',
      body: body,
      headers: requestHeaders(call.headers, encoded.contentType, callback, error),
    };
    const checked = (typeof body === 'string' || body === undefined) &&
      typeof callback === 'number' && typeof error === 'number';
    const sent = checked ? nativeFetch(call.address, init) : nativeFetch(new NativeRequest(call.address, init));
    let id = error;
    sent
      .then(function (response) {
        const headers = response.headers;
        if (headers.get('tamble-outcome') === 'ok') id = callback;
        const contentType = (headers.get('Content-Type') || '').split(',')[0];
        if (contentType === 'application/json') return response.json();
        if (contentType === 'text/plain') return response.text();
        return response.arrayBuffer();
      })
      .then(
        // Outside the failure handler: an exception thrown by a callback
        // is the page's, not a failure of the request.
        function (value) { internals.runCallback(id, value); },
        function (failure) {
          console.warn('IPC custom protocol failed, Tamble will now use the postMessage interface instead', failure);
          customProtocolIpcFailed = true;
          send(call);
        });
  }

  function postOverChannel(call) {
    const envelope = {
      cmd: call.cmd,
      callback: call.callback,
      error: call.error,
      options: { headers: call.headers, customProtocolIpcBlocked: customProtocolIpcFailed },
      payload: call.payload,
    };
    // The encoded fields are copied after the key into a prototype-less
    // object, and that is encoded again with the captured natives, so that
    // no hook of the page (toJSON, toBridge, a patched JSON) sees the key or
    // can make the text around it malformed. The key is the first member:
    // the shell looks for it there, before it reads anything else.
    const fields = parse(processIpcMessage(envelope).data);
    const posted = { __proto__: null, invokeKey: invokeKey };
    for (const name of ownKeys(fields)) {
      if (name !== 'invokeKey') posted[name] = fields[name];
    }
    const text = stringify(posted);
    // The message's own object is one level more than its payload.
    checkJsonText(text, maxPayloadDepth + 1);
    ipc.postMessage(text);
  }

  // A call that cannot be sent as it is fails at once, on its own: the
  // page's promise settles, and the road stays what it was.
  function send(call) {
    try {
      if (!customProtocolIpcFailed && (useCustomProtocol || call.cmd === fetchChannelDataCommand)) {
        sendOverScheme(call);
      } else {
        postOverChannel(call);
      }
    } catch (failure) {
      internals.runCallback(call.error, failure);
    }
  }

  function sendMessage(message) {
    const error = message.error;
    let call;
    try {
      // The command and header values become text here, once, the same
      // text on both roads.
      const cmd = toText(message.cmd);
      call = {
        __proto__: null,
        cmd: cmd,
        address: internals.fileSource(cmd, 'ipc'),
        callback: message.callback,
        error: error,
        payload: message.payload,
        headers: pageHeaders(message.options),
      };
    } catch (failure) {
      internals.runCallback(error, failure);
      return;
    }
    send(call);
  }

  Object.defineProperty(internals, 'sendMessage', {
    value: sendMessage,
    writable: false,
    enumerable: false,
    configurable: false,
  });
})();
