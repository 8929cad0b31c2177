// Pictures decoded as quellmark-cli reads them: no colour conversion, alpha
// not premultiplied, turned upright by their orientation. A 2D canvas keeps
// its pixels premultiplied, which changes transparent colours by a level or
// more, so the pixels are read back through a WebGL texture, which keeps the
// bitmap's own values.
'use strict';

// The largest picture the page takes: its pixels are held four times (the
// picture, laid over the background, the result, the preview) in a 32-bit
// address space.
const QUELLMARK_MAX_PIXELS = 50000000;
const QUELLMARK_MAX_SIDE = 32767;  // the browser's largest canvas side

// Width and height from the header of a PNG, GIF, BMP, WebP or JPEG file, or
// null for any other: so that a picture too large is refused before the
// browser decodes it.
function quellmarkHeaderSize(bytes) {
  const b = bytes, n = b.length;
  const u16be = (i) => (b[i] << 8) | b[i + 1];
  const u16le = (i) => b[i] | (b[i + 1] << 8);
  const u32be = (i) => ((b[i] << 24) >>> 0) + (b[i + 1] << 16) + (b[i + 2] << 8) + b[i + 3];
  const i32le = (i) => b[i] | (b[i + 1] << 8) | (b[i + 2] << 16) | (b[i + 3] << 24);
  if (n >= 24 && b[0] === 0x89 && b[1] === 0x50 && b[2] === 0x4e && b[3] === 0x47)
    return {width: u32be(16), height: u32be(20)};
  if (n >= 10 && b[0] === 0x47 && b[1] === 0x49 && b[2] === 0x46) return {width: u16le(6), height: u16le(8)};
  if (n >= 26 && b[0] === 0x42 && b[1] === 0x4d) {
    if (u16le(14) === 12) return {width: u16le(18), height: u16le(20)};
    return {width: Math.abs(i32le(18)), height: Math.abs(i32le(22))};
  }
  if (n >= 30 && b[0] === 0x52 && b[1] === 0x49 && b[8] === 0x57 && b[9] === 0x45) {  // RIFF....WEBP
    const chunk = String.fromCharCode(b[12], b[13], b[14], b[15]);
    if (chunk === 'VP8X') return {width: 1 + (b[24] | (b[25] << 8) | (b[26] << 16)), height: 1 + (b[27] | (b[28] << 8) | (b[29] << 16))};
    if (chunk === 'VP8L') {
      const bits = b[21] | (b[22] << 8) | (b[23] << 16) | (b[24] << 24);
      return {width: 1 + (bits & 0x3fff), height: 1 + ((bits >>> 14) & 0x3fff)};
    }
    if (chunk === 'VP8 ') return {width: u16le(26) & 0x3fff, height: u16le(28) & 0x3fff};
    return null;
  }
  if (n >= 4 && b[0] === 0xff && b[1] === 0xd8) {
    for (let i = 2; i + 9 < n;) {
      if (b[i] !== 0xff) return null;
      const marker = b[i + 1];
      if (marker === 0xff) { ++i; continue; }
      if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc)
        return {width: u16be(i + 7), height: u16be(i + 5)};
      i += 2 + u16be(i + 2);
    }
  }
  return null;
}

// Whether a picture of this size is taken; else the size to report.
function quellmarkFits(width, height) {
  return width * height <= QUELLMARK_MAX_PIXELS && width <= QUELLMARK_MAX_SIDE && height <= QUELLMARK_MAX_SIDE;
}

// The bitmap's R, G, B, A bytes, top row first, handed to `put` a band of
// rows at a time (put(bytes, firstRow, rows)); WebGL textures have a largest
// size, so wide or tall pictures are read in tiles.
function quellmarkReadPixels(bitmap, put) {
  const width = bitmap.width, height = bitmap.height;
  const gl = new OffscreenCanvas(1, 1).getContext('webgl2', {antialias: false, depth: false, stencil: false});
  if (!gl) return quellmarkReadPixelsFrom2d(bitmap, put);
  const tile = Math.min(gl.getParameter(gl.MAX_TEXTURE_SIZE), 4096);
  const texture = gl.createTexture();
  gl.bindTexture(gl.TEXTURE_2D, texture);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.NEAREST);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.NEAREST);
  gl.pixelStorei(gl.UNPACK_PREMULTIPLY_ALPHA_WEBGL, false);
  gl.pixelStorei(gl.UNPACK_COLORSPACE_CONVERSION_WEBGL, gl.NONE);
  gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, false);
  gl.pixelStorei(gl.PACK_ALIGNMENT, 1);
  const framebuffer = gl.createFramebuffer();
  gl.bindFramebuffer(gl.FRAMEBUFFER, framebuffer);
  const band = new Uint8Array(width * Math.min(tile, height) * 4);
  const piece = new Uint8Array(Math.min(tile, width) * Math.min(tile, height) * 4);
  try {
    for (let y = 0; y < height; y += tile) {
      const rows = Math.min(tile, height - y);
      for (let x = 0; x < width; x += tile) {
        const columns = Math.min(tile, width - x);
        gl.pixelStorei(gl.UNPACK_SKIP_PIXELS, x);
        gl.pixelStorei(gl.UNPACK_SKIP_ROWS, y);
        gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA8, columns, rows, 0, gl.RGBA, gl.UNSIGNED_BYTE, bitmap);
        gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, texture, 0);
        gl.readPixels(0, 0, columns, rows, gl.RGBA, gl.UNSIGNED_BYTE, piece);
        if (gl.getError() !== gl.NO_ERROR) throw new Error('WebGL could not read the picture');
        for (let r = 0; r < rows; ++r)
          band.set(piece.subarray(r * columns * 4, (r + 1) * columns * 4), (r * width + x) * 4);
      }
      put(band.subarray(0, rows * width * 4), y, rows);
    }
  } finally {
    gl.deleteFramebuffer(framebuffer);
    gl.deleteTexture(texture);
    const lose = gl.getExtension('WEBGL_lose_context');
    if (lose) lose.loseContext();
  }
}

// Without WebGL: a 2D canvas, exact for opaque pixels.
function quellmarkReadPixelsFrom2d(bitmap, put) {
  const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
  const context = canvas.getContext('2d', {willReadFrequently: true});
  context.drawImage(bitmap, 0, 0);
  const rows = Math.max(1, Math.floor(4194304 / bitmap.width));
  for (let y = 0; y < bitmap.height; y += rows) {
    const count = Math.min(rows, bitmap.height - y);
    put(context.getImageData(0, y, bitmap.width, count).data, y, count);
  }
}
