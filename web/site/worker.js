// The page's work, off its main thread: decoding, the engine, the preview
// canvas (handed over by the page) and the PNG. Messages are taken in the
// order the page sends them; the page sends a new drawing only once the last
// is done, so a slider never queues up stale work.
'use strict';

importScripts('decode.js');

// Threads need shared memory, which the browser gives only to a page served
// cross-origin isolated (tools/web.sh sends the headers); else one thread.
const threaded = self.crossOriginIsolated === true && typeof SharedArrayBuffer === 'function';
const engineScript = threaded ? 'quellmark-n.js' : 'quellmark-1.js';
const threadCount = threaded ? Math.min(navigator.hardwareConcurrency || 4, 16) : 1;

let engine = null;       // the emscripten module
let canvas = null;       // the preview, an OffscreenCanvas
let picture = null;      // {pointer, width, height}: RGBA in the engine's memory
let laid = 0;            // the picture laid over laidOver, 24-bit rows
let laidOver = -1;       // the background it is laid over
let result = 0;          // the drawn RGBA, as large as the picture
let drawnSettings = null;
let band = null;         // the preview's band of rows, copied out of shared memory
let bandRowsCell = 0;    // where the engine says how many rows a band of the redraw has

// The engine's memory as it is now: a thread of the engine may have grown it.
function heap() { return engine.wasmMemory ? new Uint8Array(engine.wasmMemory.buffer) : engine.HEAPU8; }

function post(message, transfer) { self.postMessage(message, transfer || []); }
function fail(key, values) { post({type: 'error', key, values: values || {}}); }

const starting = (async () => {
  importScripts(engineScript);
  engine = await QuellmarkEngine({mainScriptUrlOrBlob: engineScript});
  bandRowsCell = engine._malloc(4);
  if (!bandRowsCell) throw new Error('out of memory');
  post({type: 'ready', threads: threadCount});
})().catch((error) => fail('noEngine', {detail: String(error && error.message || error)}));

function release() {
  if (picture) engine._free(picture.pointer);
  if (laid) engine._free(laid);
  if (result) engine._free(result);
  picture = null;
  laid = result = 0;
  laidOver = -1;
  drawnSettings = null;
}

async function open(file, name) {
  const head = new Uint8Array(await file.slice(0, 262144).arrayBuffer());
  const size = quellmarkHeaderSize(head);
  if (size && !quellmarkFits(size.width, size.height))
    return fail('tooLarge', {width: size.width, height: size.height, limit: QUELLMARK_MAX_PIXELS});
  let bitmap;
  try {
    bitmap = await createImageBitmap(file, {
      colorSpaceConversion: 'none', premultiplyAlpha: 'none', imageOrientation: 'from-image'});
  } catch (error) {
    return fail('notPicture', {name});
  }
  try {
    const width = bitmap.width, height = bitmap.height;
    if (!quellmarkFits(width, height)) return fail('tooLarge', {width, height, limit: QUELLMARK_MAX_PIXELS});
    release();
    const bytes = width * height * 4;
    const pointer = engine._malloc(bytes);
    const rows = pointer ? engine._malloc(width * height * 3) : 0;
    const out = rows ? engine._malloc(bytes) : 0;
    if (!out) {
      for (const block of [pointer, rows]) if (block) engine._free(block);
      return fail('outOfMemory');
    }
    quellmarkReadPixels(bitmap, (band, y) => heap().set(band, pointer + y * width * 4));
    picture = {pointer, width, height};
    laid = rows;
    result = out;
    post({type: 'opened', width, height, name});
  } catch (error) {
    release();
    return fail('failed', {detail: String(error && error.message || error)});
  } finally {
    bitmap.close();
  }
}

// Bands of the one-thread redraw: small enough that the engine's rows are
// still in the caches when the canvas takes them. With threads the picture
// is one band: each band's end waits for the slowest thread, which on a
// busy machine is one the system has put aside.
const BAND_BYTES = threaded ? 0x7FFFFFFF : 1 << 20;
// What ImageData takes at a time from shared memory, copied out first.
const COPY_BYTES = 16 << 20;

function draw(settings) {
  if (!picture) return post({type: 'drawn', empty: true});
  const {width, height} = picture;
  const started = performance.now();
  // The picture is laid over the background once for each background, so
  // that a slider's redraw reads plain 24-bit rows.
  let code = 0;
  if (laidOver !== settings.background) {
    code = engine._quellmark_web_lay_over(picture.pointer, width, height, settings.background, laid);
    laidOver = code === 0 ? settings.background : -1;
  }
  const mode = settings.mode === 'rgb' ? 1 : 0;
  if (code === 0) {
    code = engine._quellmark_web_begin_bands(laid, width, height, mode, settings.period, settings.gap,
        settings.colourWidth, settings.background, threadCount, BAND_BYTES, bandRowsCell);
  }
  if (code !== 0) return failed(code);
  let engineMs = performance.now() - started;
  if (canvas.width !== width || canvas.height !== height) {
    canvas.width = width;
    canvas.height = height;
  }
  // Opaque, as every pixel of the result is: the canvas then takes the rows
  // without multiplying them by their alpha.
  const context = canvas.getContext('2d', {alpha: false});
  // Each band is painted at the start of the result's memory and put on the
  // canvas from there: straight on one thread, and with threads through one
  // buffer kept for it, since ImageData takes no shared memory (a fresh copy
  // of shared memory is several times slower).
  const rows = new Int32Array(heap().buffer, bandRowsCell, 1)[0];
  for (let y = 0; y < height; y += rows) {
    const count = Math.min(rows, height - y);
    const painting = performance.now();
    code = engine._quellmark_web_paint_band(y, count, result);
    engineMs += performance.now() - painting;
    if (code !== 0) break;
    if (!threaded) {
      context.putImageData(new ImageData(new Uint8ClampedArray(heap().buffer, result, count * width * 4), width, count),
          0, y);
      continue;
    }
    const part = Math.max(1, Math.floor(COPY_BYTES / (width * 4)));
    for (let at = 0; at < count; at += part) {
      const n = Math.min(part, count - at);
      const begin = result + at * width * 4, bytes = n * width * 4;
      if (!band || band.length < bytes) band = new Uint8ClampedArray(bytes);
      band.set(heap().subarray(begin, begin + bytes));
      context.putImageData(new ImageData(band.subarray(0, bytes), width, n), 0, y + at);
    }
  }
  engine._quellmark_web_end_bands();
  if (code !== 0) {
    drawnSettings = null;  // the canvas holds part of this drawing: nothing to save
    return failed(code);
  }
  drawnSettings = settings;
  post({type: 'drawn', width, height, engineMs, ms: performance.now() - started, threads: threadCount});
}

function failed(code) {
  const detail = engine.UTF8ToString(engine._quellmark_web_message());
  fail(code === 2 ? 'outOfMemory' : 'failed', {detail});
  post({type: 'drawn', failed: true});
}

async function save(name) {
  if (!picture || !drawnSettings) return;
  const blob = await canvas.convertToBlob({type: 'image/png'});
  post({type: 'saved', blob, name});
}

async function handle(message) {
  if (!engine) return;
  try {
    if (message.type === 'canvas') canvas = message.canvas;
    else if (message.type === 'open') await open(message.file, message.name);
    else if (message.type === 'draw') draw(message.settings);
    else if (message.type === 'save') await save(message.name);
  } catch (error) {
    fail('failed', {detail: String(error && error.message || error)});
    if (message.type === 'draw') post({type: 'drawn', failed: true});
  }
}

// One message at a time, in order: an open's decoding is awaited before the
// drawing that follows it.
let queue = starting;
self.onmessage = (event) => { queue = queue.then(() => handle(event.data)); };
