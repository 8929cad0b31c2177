// The page's saved PNG against quellmark-cli's, decoded pixel for pixel, over
// a table of pictures and settings (odd sizes, 1 x 1, transparency, an EXIF
// orientation, large cells, gaps wider than the period, many bands of rows,
// 6000 x 4000), on threads and on one thread: each picture loaded through the
// page's file input, the settings typed into its fields, saved with its button.
import assert from 'node:assert/strict';
import path from 'node:path';
import test, {after} from 'node:test';

import * as support from './support.mjs';

const playwright = await support.loadPlaywright();

const cases = [
  {name: 'odd size', width: 37, height: 23, channels: 3, settings: {mode: 'cmy', period: 6, gap: 0, colourWidth: 2}},
  {name: 'one pixel', width: 1, height: 1, channels: 3, settings: {mode: 'rgb', period: 6, gap: 0, colourWidth: 2}},
  {name: 'transparency over a colour', width: 41, height: 29, channels: 4,
   settings: {mode: 'cmy', period: 5, gap: 1, colourWidth: 1, background: 0x336699}},
  {name: 'transparency in RGB', width: 30, height: 31, channels: 4,
   settings: {mode: 'rgb', period: 3, gap: 2, colourWidth: 3, background: 0x000000}},
  {name: 'cells larger than the picture', width: 53, height: 47, channels: 3,
   settings: {mode: 'rgb', period: 40, gap: 0, colourWidth: 20}},
  {name: 'gap wider than the period', width: 61, height: 59, channels: 3,
   settings: {mode: 'cmy', period: 4, gap: 9, colourWidth: 3, background: 0xff0000}},
  {name: 'turned upright by its EXIF orientation', width: 23, height: 11, channels: 3, orientation: 6,
   settings: {mode: 'cmy', period: 6, gap: 1, colourWidth: 2}},
  // On one thread: four bands of rows, the last cut short, and a grid row cut by the bottom.
  {name: 'many bands of rows', width: 1001, height: 997, channels: 4,
   settings: {mode: 'rgb', period: 7, gap: 3, colourWidth: 2, background: 0x204060}},
  {name: '6000 x 4000', width: 6000, height: 4000, channels: 3,
   settings: {mode: 'cmy', period: 8, gap: 2, colourWidth: 2}},
];

const dir = support.scratchDir('page-pixels');
// Each row on threads (cross-origin isolated) and on one thread, which
// redraws a band of rows at a time.
const browser = await support.launch(playwright);
const pages = [];
for (const isolated of [true, false]) {
  const server = await support.servePage({isolated});
  const opened = await support.openPage(browser, server.address);
  pages.push({isolated, server, ...opened, loaded: opened.requests.length});
}
after(async () => {
  await browser.close();
  for (const {server} of pages) server.close();
});

for (const {isolated, page} of pages) {
  for (const [index, row] of cases.entries()) {
    const how = isolated ? 'threads' : 'one thread';
    test(`${row.name} (${how}): ${row.width} x ${row.height}, ${JSON.stringify(row.settings)}`, async () => {
      const input = path.join(dir, `in-${index}.png`);
      support.writePicture(input, row.width, row.height, row.channels, index + 1, {orientation: row.orientation});
      await support.setSettings(page, row.settings);
      await support.afterDrawing(page, () => page.setInputFiles('#file', input));
      const saved = await support.saveResult(page, dir);
      assert.equal(saved.name, `in-${index}-${row.settings.mode}.png`);
      const expected = support.cliResult(input, row.settings, dir);
      assert.equal(support.firstDifference(saved.picture, expected), null);
    });
  }
}

test('nothing asked of the network after the pages loaded', () => {
  for (const {requests, errors, loaded} of pages) {
    assert.deepEqual(requests.slice(loaded).filter((url) => !url.startsWith('blob:') && !url.startsWith('data:')), []);
    assert.deepEqual(errors, []);
  }
});
