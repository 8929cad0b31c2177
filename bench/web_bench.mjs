// A 6000 x 4000 picture in the page in headless Chromium, redrawn after each
// of 22 changes of the period slider between 7 and the initial 6: the median
// of the engine's calls and of the whole redraw (engine and preview) as the
// page times them, and of the time from the change to the drawn preview as
// the test driver sees it, over the eleven redraws back at 6, the fields
// transform_bench and web_engine_bench paint (a period of 7 has fewer cells
// to average and spread, and would flatter the page beside them).
// Cross-origin isolated (the page's threads) and not (one thread), or only
// the one named by QUELLMARK_WEB_BENCH_PAGES (isolated, one-thread).
import path from 'node:path';

import * as support from '../tests/web/support.mjs';

const playwright = await support.loadPlaywright();
const dir = support.scratchDir('web-bench');
const input = path.join(dir, 'photo.png');
support.writePicture(input, 6000, 4000, 3, 1);
const median = (values) => [...values].sort((a, b) => a - b)[values.length >> 1];
const browser = await support.launch(playwright);
const only = process.env.QUELLMARK_WEB_BENCH_PAGES;
for (const isolated of [true, false].filter((i) => !only || only === (i ? 'isolated' : 'one-thread'))) {
  const server = await support.servePage({isolated});
  const {page, context} = await support.openPage(browser, server.address);
  await support.afterDrawing(page, () => page.setInputFiles('#file', input));
  const engine = [], redraw = [], seen = [];
  for (let i = 0; i < 22; ++i) {
    const started = Date.now();
    await support.afterDrawing(page, () => page.fill('#period-slider', String(i % 2 ? 6 : 7)));
    if (i % 2 === 0) continue;
    seen.push(Date.now() - started);
    engine.push(Number(await page.evaluate(() => document.body.dataset.engineMs)));
    redraw.push(Number(await page.evaluate(() => document.body.dataset.drawMs)));
  }
  const threads = await page.textContent('#status');
  console.log(`Chromium, ${isolated ? 'cross-origin isolated' : 'not isolated'} (${threads.replace(/.*\((.*)\)\.$/, '$1')}): ` +
              `engine ${median(engine).toFixed(1)} ms, redraw ${median(redraw).toFixed(1)} ms, ` +
              `change to drawn ${median(seen)} ms (medians of 11)`);
  await context.close();
  server.close();
}
await browser.close();
