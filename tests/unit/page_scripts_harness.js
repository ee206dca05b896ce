// Runs the page scripts in a bare script context with stand-ins for the web
// engine's objects (fetch, the script-message handler, the DOM's document)
// and checks one case of their behaviour.
//
//   node page_scripts_harness.js DIR CASE
//
// DIR holds the scripts in injection order as NN.js, key.txt with the invoke
// key, and emit.js with a rendered event-delivery script. Exit status 0 when
// the case holds; otherwise the failure is on standard error.
'use strict';

const assert = require('assert');
const fs = require('fs');
const path = require('path');
const vm = require('vm');

const [dir, caseName] = process.argv.slice(2);
const key = fs.readFileSync(path.join(dir, 'key.txt'), 'utf8');
const scripts = fs.readdirSync(dir).filter((f) => /^\d+\.js$/.test(f)).sort();

function tick(times = 5) {
  let p = Promise.resolve();
  for (let i = 0; i < times; i++) p = p.then(() => new Promise((r) => setImmediate(r)));
  return p;
}

function jsonReply(outcome, text) {
  const headers = { 'Content-Type': 'application/json' };
  if (outcome) headers['tamble-outcome'] = outcome;
  return new Response(text, { status: 200, headers });
}

// Values made inside the page's context have its own prototypes; compare
// them as JSON.
function plain(value) {
  return JSON.parse(JSON.stringify(value));
}

class Page {
  constructor({ skipTransport = false, only = null } = {}) {
    this.requests = [];
    this.posted = [];
    this.warnings = [];
    this.errors = [];
    this.unhandled = [];
    this.domListeners = [];
    this.nextRandom = 1000;
    this.reply = () => Promise.resolve(jsonReply('ok', 'null'));

    const page = this;
    // The engine's Request refuses what fetch refuses: a header it cannot
    // carry, a body that cannot be made text (bytes and text are kept as
    // they are, anything else becomes text). It keeps what it was made from.
    class Request {
      constructor(url, init) {
        new Headers(init.headers);
        const body = init.body;
        if (body !== undefined && body !== null && typeof body !== 'string' && !(body instanceof ArrayBuffer) &&
            !ArrayBuffer.isView(body)) {
          `${body}`;
        }
        this.url = url;
        this.init = init;
      }
    }
    const sandbox = {
      Headers,
      Request,
      // Like the engine's fetch, it reports what it refuses as a rejection.
      fetch(input, second) {
        if (!(input instanceof Request)) {
          try {
            new Request(input, second);
          } catch (failure) {
            return Promise.reject(failure);
          }
        }
        const [url, init] = input instanceof Request ? [input.url, input.init] : [input, second];
        page.requests.push({
          url,
          method: init.method,
          headers: Object.entries(init.headers),
          headersProto: Object.getPrototypeOf(init.headers),
          initProto: Object.getPrototypeOf(init),
          body: init.body,
        });
        return page.reply(url, init);
      },
      webkit: { messageHandlers: { ipc: { postMessage(text) { page.posted.push(text); } } } },
      console: {
        log() {},
        warn(...args) { page.warnings.push(args.map(String).join(' ')); },
        error(...args) { page.errors.push(args.map(String).join(' ')); },
      },
      crypto: {
        getRandomValues(array) {
          for (let i = 0; i < array.length; i++) array[i] = page.nextRandom++;
          return array;
        },
      },
      document: { addEventListener(type, listener) { page.domListeners.push({ type, listener }); } },
      setInterval, clearInterval, setTimeout, clearTimeout,
    };
    this.context = vm.createContext(sandbox);
    this.run('globalThis.window = globalThis;');
    this.run('class HTMLElement {' +
      ' constructor(tagName, attributes) { this.tagName = tagName; this.attributes = attributes || {}; }' +
      ' hasAttribute(n) { return Object.prototype.hasOwnProperty.call(this.attributes, n); }' +
      ' getAttribute(n) { return this.hasAttribute(n) ? this.attributes[n] : null; } }' +
      ' globalThis.HTMLElement = HTMLElement;');
    process.on('unhandledRejection', (reason) => { page.unhandled.push(reason); });

    for (const file of scripts) {
      if (only && !only.includes(file)) continue;
      const source = fs.readFileSync(path.join(dir, file), 'utf8');
      if (skipTransport && file === '05.js') {
        // Run the start-up script as if the pattern's transport came later.
        this.run('globalThis.__defineProperty = Object.defineProperty;' +
          'Object.defineProperty = function (o, n, d) {' +
          ' if (n === "transport") return o; return __defineProperty(o, n, d); };');
        this.run(source, file);
        this.run('Object.defineProperty = __defineProperty;');
      } else {
        this.run(source, file);
      }
    }
  }

  run(source, filename = 'case.js') {
    return vm.runInContext(source, this.context, { filename });
  }

  requestHeaders(i = 0) {
    return this.requests[i].headers;
  }
}

const internals = 'window.__TAMBLE_INTERNALS__';

const cases = {
  // What the scripts add cannot be overwritten or deleted, and the key is
  // neither a property nor in the text of any function the page can reach.
  async fixed_and_private(page) {
    const report = page.run(`(() => {
      'use strict';
      const out = { failures: [] };
      const targets = { window: window, internals: ${internals} };
      const names = {
        window: ['ipc', 'isTamble', '__TAMBLE_INTERNALS__', '__TAMBLE__'],
        internals: ['plugins', 'sendMessage', 'metadata', 'pattern', 'transport', 'callbacks',
                    'transformCallback', 'unregisterCallback', 'runCallback', 'fileSource', 'invoke', 'events'],
      };
      for (const [where, list] of Object.entries(names)) {
        for (const name of list) {
          const d = Object.getOwnPropertyDescriptor(targets[where], name);
          if (!d) { out.failures.push(where + '.' + name + ' missing'); continue; }
          if (d.writable || d.configurable) out.failures.push(where + '.' + name + ' changeable');
          const before = targets[where][name];
          try { targets[where][name] = 1; } catch (e) {}
          try { delete targets[where][name]; } catch (e) {}
          try { Object.defineProperty(targets[where], name, { value: 2 }); } catch (e) {}
          if (targets[where][name] !== before) out.failures.push(where + '.' + name + ' changed');
        }
      }
      if (!Object.isFrozen(window.ipc)) out.failures.push('ipc not frozen');
      if (Object.keys(${internals}).length !== 0) out.failures.push('internals enumerable');
      const seen = new Set();
      const texts = [];
      (function walk(value, depth) {
        if (value === null || (typeof value !== 'object' && typeof value !== 'function') || seen.has(value) || depth > 4) {
          if (typeof value === 'string') texts.push(value);
          return;
        }
        seen.add(value);
        if (typeof value === 'function') texts.push(Function.prototype.toString.call(value));
        for (const name of Reflect.ownKeys(value)) {
          const d = Object.getOwnPropertyDescriptor(value, name);
          if (d && 'value' in d) walk(d.value, depth + 1);
        }
      })({ ipc: window.ipc, internals: ${internals}, api: window.__TAMBLE__ }, 0);
      out.texts = texts;
      return out;
    })()`);
    assert.deepStrictEqual(plain(report.failures), []);
    assert.ok(report.texts.length > 50);
    for (const text of report.texts) assert.ok(!text.includes(key), 'the key is reachable: ' + text.slice(0, 80));
    assert.strictEqual(page.run('window.isTamble'), true);
  },

  labels(page) {
    assert.strictEqual(page.run(`${internals}.metadata.currentWindow.label`), "it's \\ \"main\"");
    assert.strictEqual(page.run(`${internals}.metadata.currentWebview.label`), 'view');
    assert.strictEqual(page.run(`${internals}.metadata.currentWebview.windowLabel`), "it's \\ \"main\"");
  },

  // Custom scheme: address, method, header order and values, JSON body; the
  // reply resolves the promise by its outcome header.
  async scheme_request(page) {
    page.reply = () => Promise.resolve(jsonReply('ok', '{"answer":42}'));
    page.run(`window.result = ${internals}.invoke('plugin:window|close', { label: 'main' },
      { headers: { 'X-First': 'a', 'tamble-callback': 'forged', 'Content-Type': 'text/html' } })`);
    const result = await page.run('window.result');
    assert.deepStrictEqual(result, { answer: 42 });
    assert.strictEqual(page.requests.length, 1);
    const request = page.requests[0];
    assert.strictEqual(request.url, 'ipc://localhost/plugin%3Awindow%7Cclose');
    assert.strictEqual(request.method, 'POST');
    assert.deepStrictEqual(request.headers, [
      ['X-First', 'a'],
      ['Content-Type', 'application/json'],
      ['Tamble-Callback', '1000'],
      ['Tamble-Error', '1001'],
      ['Tamble-Invoke-Key', key],
    ]);
    assert.strictEqual(request.body, '{"label":"main"}');
    assert.strictEqual(request.headersProto, null);
    assert.strictEqual(request.initProto, null);
    // Both callbacks are gone once the reply has come.
    assert.strictEqual(page.run(`${internals}.callbacks.size`), 0);
  },

  // Replies: error outcome, a refusal without outcome header (text/plain),
  // bytes, and a reply with no content type at all.
  async scheme_replies(page) {
    const replies = [
      () => jsonReply('error', '"Command plugin:window|x not allowed by ACL"'),
      () => new Response('only POST and OPTIONS are allowed', { status: 405, headers: { 'Content-Type': 'text/plain' } }),
      () => new Response(new Uint8Array([1, 2, 3]), { status: 200,
        headers: { 'tamble-outcome': 'ok', 'Content-Type': 'application/octet-stream' } }),
      () => new Response(new Uint8Array([9]), { status: 200, headers: { 'tamble-outcome': 'ok' } }),
    ];
    let n = 0;
    page.reply = () => Promise.resolve(replies[n++]());
    const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e }));
    const outcomes = [];
    for (let i = 0; i < replies.length; i++) {
      outcomes.push(await settle(page.run(`${internals}.invoke('plugin:window|x')`)));
    }
    assert.deepStrictEqual(outcomes[0], { err: 'Command plugin:window|x not allowed by ACL' });
    assert.deepStrictEqual(outcomes[1], { err: 'only POST and OPTIONS are allowed' });
    assert.deepStrictEqual([...new Uint8Array(outcomes[2].ok)], [1, 2, 3]);
    assert.deepStrictEqual([...new Uint8Array(outcomes[3].ok)], [9]);
    assert.strictEqual(page.posted.length, 0);
    assert.strictEqual(page.requests[0].body, '{}');  // the default payload
  },

  // Encoding: bytes as they are, everything else JSON with Map, Uint8Array,
  // ArrayBuffer and toBridge() made plain at every level.
  async encoding(page) {
    page.run(`
      ${internals}.invoke('a', new Uint8Array([1, 2, 255]));
      ${internals}.invoke('b', [1, 2]);
      ${internals}.invoke('c', new DataView(new ArrayBuffer(2)));
      ${internals}.invoke('d', { m: new Map([['k', new Map([['n', 1]])]]), u: new Uint8Array([7]),
        b: new Uint8Array([8, 9]).buffer, s: [{ toBridge() { return { t: new Uint8Array([5]) }; } }] });
      ${internals}.invoke('e', undefined);
      ${internals}.invoke('f', null);
    `);
    await tick();
    const [a, b, c, d, e, f] = page.requests;
    const type = (r) => r.headers.find(([n]) => n === 'Content-Type')[1];
    assert.strictEqual(type(a), 'application/octet-stream');
    assert.deepStrictEqual([...a.body], [1, 2, 255]);
    assert.strictEqual(type(b), 'application/octet-stream');
    assert.deepStrictEqual(plain(b.body), [1, 2]);
    assert.strictEqual(type(c), 'application/octet-stream');
    assert.strictEqual(type(d), 'application/json');
    assert.strictEqual(d.body, '{"m":{"k":{"n":1}},"u":[7],"b":[8,9],"s":[{"t":[5]}]}');
    assert.strictEqual(e.body, '{}');
    assert.strictEqual(f.body, 'null');
  },

  // Once the scheme fails, this and every later message take the
  // script-message road, with the key and customProtocolIpcBlocked.
  async fallback(page) {
    page.reply = () => Promise.reject(new TypeError('Load failed'));
    page.run(`${internals}.invoke('plugin:window|close', new Uint8Array([1, 2, 3]), { headers: { 'X-A': 'b' } })`);
    await tick();
    assert.strictEqual(page.requests.length, 1);
    assert.strictEqual(page.warnings.length, 1);
    assert.match(page.warnings[0], /Load failed/);
    assert.strictEqual(page.posted.length, 1);
    // The key is the text's first member, where the shell looks for it.
    assert.ok(page.posted[0].startsWith(`{"invokeKey":"${key}",`), page.posted[0]);
    const message = JSON.parse(page.posted[0]);
    assert.deepStrictEqual(message, {
      cmd: 'plugin:window|close', callback: 1000, error: 1001,
      options: { headers: { 'X-A': 'b' }, customProtocolIpcBlocked: true },
      payload: [1, 2, 3], invokeKey: key,
    });
    page.run(`${internals}.invoke('plugin:window|hide')`);
    await tick();
    assert.strictEqual(page.requests.length, 1);
    assert.strictEqual(page.posted.length, 2);
    assert.deepStrictEqual(JSON.parse(page.posted[1]).payload, {});
    // The reply of the script-message road is a run-callback script.
    page.run(`window.done = ${internals}.invoke('x'); ${internals}.runCallback(1004, 'fine')`);
    assert.strictEqual(await page.run('window.done'), 'fine');
  },

  // Both roads make text of the command and of the header values as fetch
  // does, so a call is the same call whichever road it takes.
  async text_on_both_roads(page) {
    const call = `${internals}.invoke({ toString() { return 'plugin:window|is_maximized'; } }, { label: 'main' },
      { headers: { 'X-Obj': { toString() { return 'obj'; } }, 'X-N': 5, 'X-Null': null, 'X-Pad': ' a b\\t',
        'tamble-invoke-key': 'forged' } })`;
    page.run(call);
    await tick();
    assert.strictEqual(page.requests.length, 1);
    assert.strictEqual(page.requests[0].url, 'ipc://localhost/plugin%3Awindow%7Cis_maximized');
    const sent = [['X-Obj', 'obj'], ['X-N', '5'], ['X-Null', 'null'], ['X-Pad', 'a b']];
    assert.deepStrictEqual(page.requestHeaders().slice(0, 4), sent);
    assert.strictEqual(page.requestHeaders()[4][0], 'Content-Type');

    page.reply = () => Promise.reject(new TypeError('Load failed'));
    page.run(call);
    await tick();
    assert.strictEqual(page.posted.length, 1);
    const message = JSON.parse(page.posted[0]);
    assert.strictEqual(message.cmd, 'plugin:window|is_maximized');
    assert.deepStrictEqual(message.options, { headers: Object.fromEntries(sent), customProtocolIpcBlocked: true });
    assert.deepStrictEqual(message.payload, { label: 'main' });
  },

  // What fetch would refuse before sending, and what the shell could not
  // read, fails that call at once on either road: nothing is sent, the page
  // keeps its road, and both callbacks are gone.
  async refused_before_sent(page) {
    const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: String(e) }));
    const nested = (depth) => `(() => { let v = 1; for (let i = 0; i < ${depth}; i++) v = { a: v }; return v; })()`;
    const refused = [
      [`'x', {}, { headers: { 'Bad Name': 'x' } }`, /^TypeError: /],
      [`'x', {}, { headers: { 'X-A': 'a\\nb' } }`, /^TypeError: /],
      [`'x', {}, { headers: { 'X-A': '\\u2603' } }`, /^TypeError: /],
      [`'x', {}, { headers: { 'X-A': Symbol('s') } }`, /^TypeError: /],
      [`'x', {}, { headers: { 'X-A': { toString() { throw new Error('no text'); } } } }`, /^Error: no text$/],
      [`Symbol('c')`, /^TypeError: /],
      [`'plugin:window|\\uD800'`, /^URIError: /],
      [`'x', { n: 1n }`, /^TypeError: /],
      [`'x', { s: 'a\\uD800b' }`, /^TypeError: the payload holds text that is not well-formed Unicode$/],
      [`'x', { s: '\\uDC00' }`, /^TypeError: the payload holds text that is not well-formed Unicode$/],
      [`'x', ${nested(129)}`, /^RangeError: the payload nests deeper than 128 levels$/],
    ];
    // Refused by the engine's fetch alone, so on the scheme road only: an
    // array is sent as the text of its elements there.
    const refusedBySchemeOnly = [
      [`'x', [{ toString() { throw new Error('no text'); } }]`, /^Error: no text$/],
      [`'x', [Symbol('s')]`, /^TypeError: /],
    ];
    const accepted = [
      `'x', ${nested(128)}`,
      `'x', { s: '\\\\uD800 \\uD83D\\uDE00 "[[[" ' }`,
      `'x', { s: '${'['.repeat(300)}' }`,
    ];
    for (const road of ['scheme', 'message']) {
      if (road === 'message') {
        page.reply = () => Promise.reject(new TypeError('Load failed'));
        page.run(`${internals}.invoke('first')`);
        await tick();
        assert.strictEqual(page.posted.length, 1);
      }
      const requests = page.requests.length;
      const posted = page.posted.length;
      const warnings = page.warnings.length;
      for (const [args, error] of road === 'scheme' ? refused.concat(refusedBySchemeOnly) : refused) {
        const outcome = await settle(page.run(`${internals}.invoke(${args})`));
        assert.match(String(outcome.err), error, road + ': ' + args);
      }
      if (road === 'scheme') {
        // Ids that a page's own call of the send function makes headers
        // fetch cannot carry.
        const outcome = await settle(page.run(`new Promise((resolve, reject) => {
          const error = ${internals}.transformCallback(reject, true);
          ${internals}.sendMessage({ cmd: 'x', callback: 'a\\nb', error: error, payload: {}, options: undefined });
        })`));
        assert.match(String(outcome.err), /^TypeError: /);
      }
      assert.strictEqual(page.requests.length, requests, road);
      assert.strictEqual(page.posted.length, posted, road);
      assert.strictEqual(page.warnings.length, warnings, road);
      for (const args of accepted) page.run(`${internals}.invoke(${args})`);
      await tick();
      if (road === 'scheme') {
        assert.strictEqual(page.requests.length, requests + accepted.length);
        assert.strictEqual(page.run(`${internals}.callbacks.size`), 0);
      } else {
        assert.strictEqual(page.posted.length, posted + accepted.length);
        assert.strictEqual(page.requests.length, requests);
        const last = JSON.parse(page.posted[page.posted.length - 1]);
        assert.deepStrictEqual(last.payload, { s: '['.repeat(300) });
      }
    }
    assert.strictEqual(page.warnings.length, 1);
  },

  // Page hooks on the natives see neither the key nor can they break the text
  // it travels in.
  async fallback_hooks(page) {
    page.reply = () => Promise.reject(new TypeError('Load failed'));
    page.run(`
      window.seen = [];
      const stringify = JSON.stringify;
      JSON.stringify = function (v, r) { window.seen.push(stringify(v)); return stringify(v, r); };
      Object.prototype.toJSON = function () { window.seen.push(Object.keys(this).join()); return this; };
      window.fetch = function () { window.seen.push('fetch'); };
      for (const name of ['charCodeAt', 'indexOf', 'slice', 'split', 'toLowerCase', 'includes', 'startsWith']) {
        const native = String.prototype[name];
        String.prototype[name] = function (...args) { window.seen.push(String(this)); return native.apply(this, args); };
      }
      ${internals}.invoke('plugin:window|close', { label: 'main' }, { headers: { 'X-A': ' b ' } });
    `);
    await tick();
    const seen = page.run('delete Object.prototype.toJSON; window.seen');
    assert.ok(seen.includes('X-A'));  // the hooks on String.prototype are called
    assert.ok(seen.length > 0);
    for (const s of seen) assert.ok(!s.includes(key), s);
    assert.ok(!seen.includes('fetch'));
    assert.ok(page.posted[0].startsWith(`{"invokeKey":"${key}",`), page.posted[0]);
  },

  // An exception thrown by a callback is not a failure of the request.
  async callback_exception(page) {
    page.run(`
      const id = ${internals}.transformCallback(() => { throw new Error('page bug'); }, true);
      ${internals}.sendMessage({ cmd: 'x', callback: id, error: 1, payload: {}, options: undefined });
    `);
    await tick();
    assert.strictEqual(page.requests.length, 1);
    assert.strictEqual(page.posted.length, 0);
    assert.strictEqual(page.warnings.length, 0);
    assert.strictEqual(page.unhandled.length, 1);
    assert.match(String(page.unhandled[0]), /page bug/);
  },

  // Ids come from crypto.getRandomValues; one-shot callbacks go once run; an
  // unknown id warns once and changes nothing.
  registry(page) {
    const out = page.run(`(() => {
      const i = ${internals};
      const calls = [];
      const a = i.transformCallback((d) => calls.push('a' + d), true);
      const b = i.transformCallback((d) => calls.push('b' + d), false);
      i.runCallback(a, 1); i.runCallback(b, 2); i.runCallback(b, 3);
      const sizeBefore = i.callbacks.size;
      i.runCallback(a, 4);
      return { a, b, calls, hasA: i.callbacks.has(a), hasB: i.callbacks.has(b), sizeBefore, sizeAfter: i.callbacks.size };
    })()`);
    assert.strictEqual(out.a, 1000);
    assert.strictEqual(out.b, 1001);
    assert.deepStrictEqual(plain(out.calls), ['a1', 'b2', 'b3']);
    assert.strictEqual(out.hasA, false);
    assert.strictEqual(out.hasB, true);
    assert.strictEqual(out.sizeAfter, out.sizeBefore);
    assert.strictEqual(page.warnings.length, 1);
    assert.match(page.warnings[0], /1000/);
  },

  file_source(page) {
    assert.strictEqual(page.run(`${internals}.fileSource('a b/c', 'ipc')`), 'ipc://localhost/a%20b%2Fc');
    assert.strictEqual(page.run(`${internals}.fileSource('x')`), 'asset://localhost/x');
  },

  // Invokes made before the transport exists go out, in order, once it does.
  async queue_before_transport(page) {
    page.run(`
      window.sent = [];
      ${internals}.invoke('first'); ${internals}.invoke('second');
    `);
    await new Promise((r) => setTimeout(r, 120));
    assert.deepStrictEqual(plain(page.run('window.sent')), []);
    page.run(`
      Object.defineProperty(${internals}, 'transport', { value: (m) => window.sent.push(m.cmd) });
      ${internals}.invoke('third');
    `);
    assert.deepStrictEqual(plain(page.run('window.sent')), []);
    await new Promise((r) => setTimeout(r, 120));
    assert.deepStrictEqual(plain(page.run('window.sent')), ['first', 'second', 'third']);
    page.run(`${internals}.invoke('fourth')`);
    assert.deepStrictEqual(plain(page.run('window.sent')), ['first', 'second', 'third', 'fourth']);
  },

  // The shell's event script reaches the page's listeners.
  async events(page) {
    const emit = fs.readFileSync(path.join(dir, 'emit.js'), 'utf8');
    page.run(`
      window.got = [];
      window.unlisten = null;
      __TAMBLE__.event.listen(__TAMBLE__.event.DRAG_DROP, (e) => window.got.push(e)).then((u) => { window.unlisten = u; });
      __TAMBLE__.event.once('tamble://drag-drop', (e) => window.got.push('once'));
    `);
    await tick();
    page.run(emit);
    page.run(emit);
    const got = page.run('window.got');
    assert.strictEqual(got.length, 3);
    assert.strictEqual(got[0].event, 'tamble://drag-drop');
    assert.deepStrictEqual(plain(got[0].payload), { paths: ['/tmp/a b'], position: { x: 1, y: 2 } });
    assert.strictEqual(typeof got[0].id, 'number');
    assert.strictEqual(got[1], 'once');
    page.run('window.unlisten()');
    page.run(emit);
    assert.strictEqual(page.run('window.got.length'), 3);
    assert.strictEqual(page.warnings.length, 0);
    assert.strictEqual(page.requests.length, 0);
  },

  // The global API: window functions carry the own label, others their
  // arguments; the window-state functions and flags.
  async page_api(page) {
    page.run(`
      __TAMBLE__.window.close(); __TAMBLE__.window.isMaximized(); __TAMBLE__.window.toggleMaximize();
      __TAMBLE__.window.startDragging(); __TAMBLE__.window.minimize(); __TAMBLE__.window.hide();
      __TAMBLE__.app.version(); __TAMBLE__.path.join({ paths: ['a'] });
      __TAMBLE__.windowState.saveWindowState(); __TAMBLE__.windowState.restoreStateCurrent(5);
      __TAMBLE__.windowState.restoreState('other'); __TAMBLE__.windowState.filename();
    `);
    await tick();
    const sent = page.requests.map((r) => [decodeURIComponent(r.url.slice('ipc://localhost/'.length)), r.body]);
    const own = '{"label":"it\'s \\\\ \\"main\\""}';
    assert.deepStrictEqual(sent, [
      ['plugin:window|close', own], ['plugin:window|is_maximized', own], ['plugin:window|toggle_maximize', own],
      ['plugin:window|start_dragging', own], ['plugin:window|minimize', own], ['plugin:window|hide', own],
      ['plugin:app|version', '{}'], ['plugin:path|join', '{"paths":["a"]}'],
      ['plugin:window-state|save_window_state', '{"flags":63}'],
      ['plugin:window-state|restore_state', '{"label":"it\'s \\\\ \\"main\\"","flags":5}'],
      ['plugin:window-state|restore_state', '{"label":"other","flags":63}'],
      ['plugin:window-state|filename', '{}'],
    ]);
    const flags = plain(page.run('__TAMBLE__.windowState.StateFlags'));
    assert.deepStrictEqual(flags, { SIZE: 1, POSITION: 2, MAXIMIZED: 4, VISIBLE: 8, DECORATIONS: 16, FULLSCREEN: 32, ALL: 63 });
    assert.strictEqual(page.run('Object.keys(__TAMBLE__.window).length'), 79);
    assert.deepStrictEqual(plain(page.run('Object.keys(__TAMBLE__)')), ['app', 'core', 'dpi', 'event', 'image', 'menu', 'mocks',
      'path', 'tray', 'webview', 'webviewWindow', 'window', 'windowState']);
    assert.strictEqual(page.run('__TAMBLE__.path.sep'), '/');
    // Mocks answer instead of the shell.
    page.run(`__TAMBLE__.mocks.mockIPC((cmd, args) => [cmd, args]); window.mocked = __TAMBLE__.window.isMaximized();`);
    assert.deepStrictEqual(plain(await page.run('window.mocked')), ['plugin:window|is_maximized', { label: "it's \\ \"main\"" }]);
    assert.strictEqual(page.requests.length, 12);
  },

  // The window-state API does nothing without the global API object.
  window_state_alone(page) {
    assert.strictEqual(page.run('typeof window.__TAMBLE__'), 'undefined');
  },

  // Drag regions: the walk over the composed path, and what a press sends.
  async drag_region(page) {
    const results = page.run(`(() => {
      const E = (tag, attrs) => new HTMLElement(tag, attrs);
      const A = 'data-tamble-drag-region';
      const deep = E('DIV', { [A]: 'deep' });
      const plain = E('DIV', { [A]: '' });
      const truthy = E('DIV', { [A]: 'true' });
      const off = E('DIV', { [A]: 'false' });
      const other = E('DIV', { [A]: 'maybe' });
      const span = E('SPAN');
      const button = E('BUTTON');
      const svg = { tagName: 'svg' };
      const table = [
        ['span in deep', [span, deep], 1, 0, true],
        ['button in deep', [button, deep], 1, 0, false],
        ['button marked deep', [E('BUTTON', { [A]: 'deep' })], 1, 0, true],
        ['role button in deep', [E('DIV', { role: 'button' }), deep], 1, 0, false],
        ['role banner in deep', [E('DIV', { role: 'banner' }), deep], 1, 0, true],
        ['tabindex 0 in deep', [E('DIV', { tabindex: '0' }), deep], 1, 0, false],
        ['tabindex -1 in deep', [E('DIV', { tabindex: '-1' }), deep], 1, 0, true],
        ['contenteditable in deep', [E('DIV', { contenteditable: '' }), deep], 1, 0, false],
        ['contenteditable false in deep', [E('DIV', { contenteditable: 'false' }), deep], 1, 0, true],
        ['empty value itself', [plain], 1, 0, true],
        ['child of empty value', [span, plain], 1, 0, false],
        ['true itself', [truthy], 1, 0, true],
        ['child of true', [span, truthy], 1, 0, false],
        ['false above deep', [span, off, deep], 1, 0, false],
        ['other value passes on', [span, other, deep], 1, 0, true],
        ['svg inside deep', [svg, deep], 1, 0, true],
        ['no region', [span, E('BODY')], 1, 0, false],
        ['double press', [span, deep], 2, 0, true],
        ['triple press', [span, deep], 3, 0, false],
        ['secondary button', [span, deep], 1, 2, false],
      ];
      return table.map(([name, path, detail, button, expected]) => ({ name, path, detail, button, expected }));
    })()`);
    assert.strictEqual(page.domListeners.length, 1);
    assert.strictEqual(page.domListeners[0].type, 'mousedown');
    const listener = page.domListeners[0].listener;
    for (const c of results) {
      let prevented = 0;
      let stopped = 0;
      const before = page.requests.length;
      listener({ button: c.button, detail: c.detail, composedPath: () => c.path,
        preventDefault() { prevented++; }, stopImmediatePropagation() { stopped++; } });
      await tick(1);
      const sent = page.requests.length - before;
      assert.strictEqual(sent, c.expected ? 1 : 0, c.name);
      assert.strictEqual(prevented, c.expected ? 1 : 0, c.name);
      assert.strictEqual(stopped, c.expected ? 1 : 0, c.name);
      if (c.expected) {
        const last = page.requests[page.requests.length - 1];
        const command = c.detail === 2 ? 'plugin%3Awindow%7Cinternal_toggle_maximize' : 'plugin%3Awindow%7Cstart_dragging';
        assert.strictEqual(last.url, 'ipc://localhost/' + command, c.name);
        assert.strictEqual(last.body, '{}', c.name);
      }
    }
  },
};

const options = {
  queue_before_transport: { skipTransport: true },
  window_state_alone: { only: ['01.js', '02.js', '03.js', '04.js', '05.js', '10.js'] },
};

// A case that waits for a promise that never settles leaves node with
// nothing to do, and node would end with status 0.
let finished = false;
process.on('exit', (status) => {
  if (!finished && status === 0) {
    console.error('the case did not finish: it waited for something that never came');
    process.exitCode = 1;
  }
});

(async () => {
  const test = cases[caseName];
  if (!test) throw new Error('no such case: ' + caseName);
  const page = new Page(options[caseName]);
  await test(page);
  await tick();
})().then(
  () => { finished = true; process.exit(0); },
  (failure) => { console.error(failure && failure.stack ? failure.stack : failure); process.exit(1); });
