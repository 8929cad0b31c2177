// The page's saved PNG against quellmark-cli's, decoded pixel for pixel, over
// a table of pictures and settings (odd sizes, 1 x 1, transparency, an EXIF
// orientation, large cells, gaps wider than the period, 6000 x 4000): each
// picture loaded through the page's file input, the settings typed into its
// fields, saved with its button.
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
  {name: '6000 x 4000', width: 6000, height: 4000, channels: 3,
   settings: {mode: 'cmy', period: 8, gap: 2, colourWidth: 2}},
];

const dir = support.scratchDir('page-pixels');
const server = await support.servePage();
const browser = await support.launch(playwright);
const {page, requests, errors} = await support.openPage(browser, server.address);
const loaded = requests.length;
after(async () => {
  await browser.close();
  server.close();
});

for (const [index, row] of cases.entries()) {
  test(`${row.name}: ${row.width} x ${row.height}, ${JSON.stringify(row.settings)}`, async () => {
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

test('nothing asked of the network after the page loaded', () => {
  assert.deepEqual(requests.slice(loaded).filter((url) => !url.startsWith('blob:') && !url.startsWith('data:')), []);
  assert.deepEqual(errors, []);
});
