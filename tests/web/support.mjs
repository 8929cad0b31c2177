// What the browser tests share: PNG files written and read without any
// library (zlib is Node's own), the page served as tools/web.sh serves it,
// Debian's chromium driven through the page's own controls, and
// quellmark-cli's result for the same file and settings.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const sourceDir = path.resolve(here, '../..');
export const site = process.env.QUELLMARK_WEB_SITE;
export const cli = process.env.QUELLMARK_CLI;
export const chromiumPath = process.env.QUELLMARK_CHROMIUM || '/usr/bin/chromium';

// The exit code ctest counts as skipped, with the reason on one line.
export const SKIP = 77;
export async function loadPlaywright() {
  const missing = [];
  if (!site || !fs.existsSync(path.join(site, 'index.html')))
    missing.push("the page is not built (emcc not found: install Debian's emscripten)");
  if (!fs.existsSync(chromiumPath)) missing.push(`no chromium at ${chromiumPath} (install Debian's chromium)`);
  if (!cli || !fs.existsSync(cli)) missing.push('quellmark-cli is not built');
  let playwright = null;
  try {
    playwright = await import('playwright-core');
  } catch {
    missing.push('playwright-core is not in tests/web/node_modules (bash tools/install-deps.sh test)');
  }
  if (missing.length) {
    console.log(`skipped: ${missing.join('; ')}`);
    process.exit(SKIP);
  }
  return playwright;
}

export function scratchDir(name) {
  return fs.mkdtempSync(path.join(os.tmpdir(), `quellmark-${name}-`));
}

// --- PNG ---------------------------------------------------------------

const crcTable = Array.from({length: 256}, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  out.write(type, 4, 'latin1');
  data.copy(out, 8);
  out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
  return out;
}

// An 8-bit RGB (3 channels) or RGBA (4) PNG of `pixels`, rows top first;
// with `orientation`, an eXIf chunk that gives it (6: turn clockwise).
export function encodePng(width, height, channels, pixels, {orientation} = {}) {
  const stride = width * channels;
  const raw = Buffer.alloc((stride + 1) * height);
  for (let y = 0; y < height; ++y) Buffer.from(pixels.buffer, pixels.byteOffset + y * stride, stride).copy(raw, y * (stride + 1) + 1);
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8;
  header[9] = channels === 4 ? 6 : 2;
  // A big-endian TIFF header and one IFD entry: tag 0x0112, SHORT, one value.
  const exif = orientation ? [chunk('eXIf', Buffer.from([0x4d, 0x4d, 0, 0x2a, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3,
    0, 0, 0, 1, 0, orientation, 0, 0, 0, 0, 0, 0]))] : [];
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', header), ...exif,
    chunk('IDAT', zlib.deflateSync(raw, {level: 1})), chunk('IEND', Buffer.alloc(0))]);
}

// A PNG's pixels as R, G, B, A bytes: 8-bit grey, grey and alpha, RGB, RGBA
// or palette, not interlaced (what the page and libvips write).
export function decodePng(file) {
  const data = fs.readFileSync(file);
  let offset = 8, width = 0, height = 0, type = 0, palette = null;
  const idat = [];
  while (offset < data.length) {
    const length = data.readUInt32BE(offset);
    const name = data.toString('latin1', offset + 4, offset + 8);
    const body = data.subarray(offset + 8, offset + 8 + length);
    if (name === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      type = body[9];
      if (body[8] !== 8 || body[12] !== 0) throw new Error(`${file}: not an 8-bit progressive PNG`);
    } else if (name === 'PLTE') palette = body;
    else if (name === 'IDAT') idat.push(body);
    offset += 12 + length;
  }
  const channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[type];
  const stride = width * channels;
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const rows = Buffer.alloc(stride * height);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const out = rows.subarray(y * stride, (y + 1) * stride);
    const up = y > 0 ? rows.subarray((y - 1) * stride, y * stride) : Buffer.alloc(stride);
    for (let i = 0; i < stride; ++i) {
      const a = i >= channels ? out[i - channels] : 0, b = up[i], c = i >= channels ? up[i - channels] : 0;
      let p;
      if (filter === 0) p = 0;
      else if (filter === 1) p = a;
      else if (filter === 2) p = b;
      else if (filter === 3) p = (a + b) >> 1;
      else {
        const e = a + b - c, pa = Math.abs(e - a), pb = Math.abs(e - b), pc = Math.abs(e - c);
        p = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      out[i] = (line[i] + p) & 0xff;
    }
  }
  const rgba = Buffer.alloc(width * height * 4);
  for (let i = 0; i < width * height; ++i) {
    const s = rows.subarray(i * channels, (i + 1) * channels);
    let px;
    if (type === 0) px = [s[0], s[0], s[0], 255];
    else if (type === 4) px = [s[0], s[0], s[0], s[1]];
    else if (type === 2) px = [s[0], s[1], s[2], 255];
    else if (type === 3) px = [palette[3 * s[0]], palette[3 * s[0] + 1], palette[3 * s[0] + 2], 255];
    else px = [s[0], s[1], s[2], s[3]];
    rgba.set(px, i * 4);
  }
  return {width, height, rgba};
}

// Where two decoded pictures first differ, or null.
export function firstDifference(a, b) {
  if (a.width !== b.width || a.height !== b.height) return `sizes ${a.width}x${a.height} and ${b.width}x${b.height}`;
  for (let i = 0; i < a.rgba.length; ++i) {
    if (a.rgba[i] !== b.rgba[i]) {
      const pixel = i >> 2;
      return `pixel (${pixel % a.width}, ${Math.floor(pixel / a.width)}) channel ${i & 3}: ${a.rgba[i]} and ${b.rgba[i]}`;
    }
  }
  return null;
}

// Pictures made from a small deterministic generator, so that every run
// tests the same pixels.
export function testPicture(width, height, channels, seed) {
  const pixels = new Uint8Array(width * height * channels);
  let state = seed >>> 0 || 1;
  const next = () => {
    state ^= state << 13;
    state ^= state >>> 17;
    state ^= state << 5;
    return (state >>> 0) & 0xff;
  };
  for (let y = 0; y < height; ++y) {
    for (let x = 0; x < width; ++x) {
      const p = (y * width + x) * channels;
      // Smooth gradients with some noise: large pictures stay small files.
      pixels[p] = (x * 255 / Math.max(1, width - 1) + (next() & 15)) & 0xff;
      pixels[p + 1] = (y * 255 / Math.max(1, height - 1) + (next() & 31)) & 0xff;
      pixels[p + 2] = ((x ^ y) + (next() & 7)) & 0xff;
      if (channels === 4) pixels[p + 3] = next() < 64 ? 255 : next();
    }
  }
  return pixels;
}

export function writePicture(file, width, height, channels, seed, options) {
  fs.writeFileSync(file, encodePng(width, height, channels, testPicture(width, height, channels, seed), options));
}

// quellmark-cli's picture for the same file and settings, decoded.
export function cliResult(input, s, dir) {
  const output = path.join(dir, `cli-${path.basename(input)}`);
  const bg = s.background ?? 0xffffff;
  execFileSync(cli, [s.mode ?? 'cmy', '--period', String(s.period ?? 6), '--gap', String(s.gap ?? 0),
    '--colour-width', String(s.colourWidth ?? 2), '--red', String(bg >> 16), '--green', String((bg >> 8) & 0xff),
    '--blue', String(bg & 0xff), '-q', input, '-o', output], {stdio: ['ignore', 'ignore', 'inherit']});
  return decodePng(output);
}

// --- the page ------------------------------------------------------------

// The page's folder served as tools/web.sh serves it; `isolated` false leaves
// out the headers, so the page runs on one thread.
export async function servePage({isolated = true} = {}) {
  const args = [path.join(sourceDir, 'web/serve.py'), site, '--port', '0', '--quiet'];
  if (!isolated) args.push('--not-isolated');
  const server = spawn('python3', args, {stdio: ['ignore', 'pipe', 'inherit']});
  const address = await new Promise((resolve, reject) => {
    let text = '';
    server.stdout.on('data', (data) => {
      text += data;
      const match = text.match(/^(http:\/\/\S+)\n/m);
      if (match) resolve(match[1]);
    });
    server.on('exit', (code) => reject(new Error(`the server ended with ${code}`)));
  });
  return {address, close: () => server.kill()};
}

export async function launch(playwright) {
  return playwright.chromium.launch({executablePath: chromiumPath, args: ['--no-sandbox']});
}

// A page opened and ready, with every request it makes recorded.
export async function openPage(browser, address, {locale = 'en-GB'} = {}) {
  const context = await browser.newContext({locale, viewport: {width: 1280, height: 900}, deviceScaleFactor: 1,
    acceptDownloads: true});
  const page = await context.newPage();
  const requests = [];
  const errors = [];
  page.on('request', (request) => requests.push(request.url()));
  page.on('pageerror', (error) => errors.push(error.message));
  await page.goto(address);
  await until(page, () => document.body.dataset.ready === 'true');
  return {context, page, requests, errors};
}

async function drawnCount(page) {
  return Number(await page.evaluate(() => document.body.dataset.drawn || 0));
}

// Runs `change` and waits until the page has drawn everything it asked for.
export async function afterDrawing(page, change, timeout = 120000) {
  const before = await drawnCount(page);
  await change();
  await until(page, (count) => Number(document.body.dataset.drawn || 0) > count &&
      document.body.dataset.busy === 'false', before, timeout);
}

// Polls `predicate` in the page (waitForFunction evaluates strings, which
// the page's content security policy refuses).
export async function until(page, predicate, arg, timeout = 30000) {
  const end = Date.now() + timeout;
  while (!(await page.evaluate(predicate, arg))) {
    if (Date.now() > end) throw new Error(`timed out after ${timeout} ms waiting for ${predicate}`);
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}

// Settings typed into the page's own fields.
export async function setSettings(page, s) {
  await page.check(s.mode === 'rgb' ? '#mode-rgb' : '#mode-cmy');
  await page.fill('#period', String(s.period ?? 6));
  await page.fill('#gap', String(s.gap ?? 0));
  await page.fill('#colour-width', String(s.colourWidth ?? 2));
  await page.fill('#background', `#${(s.background ?? 0xffffff).toString(16).padStart(6, '0')}`);
}

// The page's "save the image", kept in `dir` and decoded.
export async function saveResult(page, dir) {
  const [download] = await Promise.all([page.waitForEvent('download', {timeout: 120000}), page.click('#save')]);
  const file = path.join(dir, `page-${download.suggestedFilename()}`);
  await download.saveAs(file);
  return {file, name: download.suggestedFilename(), picture: decodePng(file)};
}
