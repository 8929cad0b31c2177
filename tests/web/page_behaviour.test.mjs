// The page as a person uses it: the keyboard on a slider and the preview
// that follows, files it cannot take and the page going on after them, its
// Japanese, one thread where it is not cross-origin isolated, and what it
// downloads and asks for.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import test, {after} from 'node:test';

import * as support from './support.mjs';

const playwright = await support.loadPlaywright();
const dir = support.scratchDir('page-behaviour');
const browser = await support.launch(playwright);
const isolated = await support.servePage();
after(async () => {
  await browser.close();
  isolated.close();
});

const small = path.join(dir, 'small.png');
support.writePicture(small, 97, 61, 4, 7);

test('a slider moved by the keyboard redraws the preview with the new period', async () => {
  const {context, page, errors} = await support.openPage(browser, isolated.address);
  await support.afterDrawing(page, () => page.setInputFiles('#file', small));
  await page.click('.zoom[data-zoom="1"]');
  await page.focus('#period-slider');
  await support.afterDrawing(page, () => page.keyboard.press('ArrowRight'));
  assert.equal(await page.inputValue('#period'), '7');
  // What the screen shows at 1:1 is the result for period 7.
  const shot = path.join(dir, 'preview.png');
  const box = await page.locator('#picture').boundingBox();
  await page.screenshot({path: shot, clip: {x: Math.round(box.x), y: Math.round(box.y), width: 97, height: 61}});
  assert.equal(support.firstDifference(support.decodePng(shot), support.cliResult(small, {period: 7}, dir)), null);
  assert.deepEqual(errors, []);
  await context.close();
});

test('a new background lays the transparent pixels over it again', async () => {
  const {context, page, errors} = await support.openPage(browser, isolated.address);
  await support.afterDrawing(page, () => page.setInputFiles('#file', small));
  await support.afterDrawing(page, () => page.fill('#background', '#102030'));
  const saved = await support.saveResult(page, dir);
  assert.equal(support.firstDifference(saved.picture, support.cliResult(small, {background: 0x102030}, dir)), null);
  assert.deepEqual(errors, []);
  await context.close();
});

test('a picture dropped on the page or pasted opens, and Ctrl+S saves it', async () => {
  const {context, page, errors} = await support.openPage(browser, isolated.address);
  const bytes = [...fs.readFileSync(small)];
  const deliver = (how) => page.evaluate(({bytes, how}) => {
    const transfer = new DataTransfer();
    transfer.items.add(new File([new Uint8Array(bytes)], `${how}.png`, {type: 'image/png'}));
    const target = document.getElementById('picture');
    if (how === 'dropped') target.dispatchEvent(new DragEvent('drop', {dataTransfer: transfer, bubbles: true, cancelable: true}));
    else document.dispatchEvent(new ClipboardEvent('paste', {clipboardData: transfer, bubbles: true, cancelable: true}));
  }, {bytes, how});
  for (const how of ['dropped', 'pasted']) {
    await support.afterDrawing(page, () => deliver(how));
    assert.equal(await page.textContent('#name'), `${how}.png`);
  }
  const [download] = await Promise.all([page.waitForEvent('download'), page.keyboard.press('Control+s')]);
  assert.equal(download.suggestedFilename(), 'pasted-cmy.png');
  const file = path.join(dir, 'pasted-cmy.png');
  await download.saveAs(file);
  assert.equal(support.firstDifference(support.decodePng(file), support.cliResult(small, {}, dir)), null);
  assert.deepEqual(errors, []);
  await context.close();
});

test('a file that is no picture, one too large and a setting out of range are refused in a line, and the page goes on', async () => {
  const {context, page, errors} = await support.openPage(browser, isolated.address);
  const text = path.join(dir, 'notes.txt');
  fs.writeFileSync(text, 'not a picture\n');
  await page.setInputFiles('#file', text);
  await support.until(page, () => document.getElementById('message').textContent !== '');
  assert.equal(await page.textContent('#message'), 'Not a picture this browser reads: notes.txt');
  // 8000 x 8000 is more than the page holds; refused from its header.
  const large = path.join(dir, 'large.png');
  fs.writeFileSync(large, support.encodePng(8000, 8000, 3, new Uint8Array(8000 * 8000 * 3)));
  await page.setInputFiles('#file', large);
  await support.until(page, () => document.getElementById('message').textContent.startsWith('The picture'));
  assert.equal(await page.textContent('#message'),
               'The picture is 8000 × 8000 pixels, more than the limit of 50000000 pixels');
  await support.afterDrawing(page, () => page.setInputFiles('#file', small));
  assert.equal(await page.textContent('#message'), '');
  // A setting outside its range is named, and the last good drawing stays.
  await page.fill('#colour-width', '0');
  assert.equal(await page.textContent('#message'), 'The colour width needs a whole number from 1 to 715827882');
  await support.afterDrawing(page, () => page.fill('#colour-width', '2'));
  assert.equal(await page.textContent('#message'), '');
  const saved = await support.saveResult(page, dir);
  assert.equal(support.firstDifference(saved.picture, support.cliResult(small, {}, dir)), null);
  assert.deepEqual(errors, []);
  await context.close();
});

test('Japanese under a Japanese browser language', async () => {
  const {context, page} = await support.openPage(browser, isolated.address, {locale: 'ja-JP'});
  assert.equal(await page.getAttribute('html', 'lang'), 'ja');
  assert.equal(await page.textContent('#open'), '新規ファイル読み込み');
  assert.equal(await page.textContent('#period-label'), '周期');
  assert.equal(await page.textContent('#gap-label'), 'ギャップ');
  assert.equal(await page.textContent('#colour-width-label'), '色の太さ');
  assert.equal(await page.textContent('label[for=background]'), '背景色');
  const text = path.join(dir, 'memo.txt');
  fs.writeFileSync(text, 'x');
  await page.setInputFiles('#file', text);
  await support.until(page, () => document.getElementById('message').textContent !== '');
  assert.equal(await page.textContent('#message'), 'このブラウザーが読める形式の画像ではありません: memo.txt');
  await context.close();
});

test('without cross-origin isolation the page draws the same on one thread', async () => {
  const plain = await support.servePage({isolated: false});
  try {
    const {context, page, errors} = await support.openPage(browser, plain.address);
    assert.equal(await page.evaluate(() => crossOriginIsolated), false);
    assert.match(await page.textContent('#status'), /one thread/);
    const settings = {mode: 'rgb', period: 4, gap: 3, colourWidth: 1, background: 0x208040};
    await support.setSettings(page, settings);
    await support.afterDrawing(page, () => page.setInputFiles('#file', small));
    const saved = await support.saveResult(page, dir);
    assert.equal(support.firstDifference(saved.picture, support.cliResult(small, settings, dir)), null);
    assert.deepEqual(errors, []);
    await context.close();
  } finally {
    plain.close();
  }
});

test('the page loads under 500 KB and works offline, asking nothing after it loaded', async () => {
  const context = await browser.newContext({deviceScaleFactor: 1});
  const page = await context.newPage();
  const requests = [];
  page.on('request', (request) => requests.push(request.url()));
  await page.goto(isolated.address);
  await support.until(page, () => document.body.dataset.ready === 'true');
  const loaded = requests.length;
  // What a first visit downloads: each file it asked for, once (the threads'
  // workers ask for the same scripts again, from the cache).
  const files = [...new Set(requests.map((url) => new URL(url).pathname))];
  const bytes = files.reduce((sum, file) => sum + fs.statSync(path.join(support.site, file === '/' ? 'index.html' : file)).size, 0);
  console.log(`downloaded before the first picture: ${bytes} bytes in ${files.length} files`);
  assert.ok(bytes <= 500 * 1024, `${bytes} bytes`);
  await context.setOffline(true);
  await support.afterDrawing(page, () => page.setInputFiles('#file', small));
  await support.afterDrawing(page, () => page.fill('#gap', '2'));
  await support.saveResult(page, dir);
  assert.deepEqual(requests.slice(loaded).filter((url) => !url.startsWith('blob:')), []);
  await context.close();
});
