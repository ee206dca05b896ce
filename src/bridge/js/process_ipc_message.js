function processIpcMessage(message) {
  // Bytes travel as they are; the web engine sends an ArrayBuffer or a view
  // as its bytes and an ordinary array as its elements joined by commas.
  if (message instanceof ArrayBuffer || ArrayBuffer.isView(message) || Array.isArray(message)) {
    return { contentType: 'application/octet-stream', data: message };
  }
  // Everything else as JSON, with the types JSON cannot carry made plain at
  // every level: a Map as an object of its entries, a Uint8Array or an
  // ArrayBuffer as an array of byte values, and an object that knows how to
  // serialise itself for the bridge by its toBridge().
  const data = JSON.stringify(message, function (_key, value) {
    if (typeof value !== 'object' || value === null) return value;
    if (value instanceof Map) return Object.fromEntries(value.entries());
    if (value instanceof Uint8Array) return Array.from(value);
    if (value instanceof ArrayBuffer) return Array.from(new Uint8Array(value));
    if (typeof value.toBridge === 'function') return value.toBridge();
    return value;
  });
  return { contentType: 'application/json', data: data };
}
