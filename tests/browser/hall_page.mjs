// The server gate's hall overview in Debian's chromium, driven line by line
// from a test (tests/browser/hall_test.cpp):
//   node hall_page.mjs URL OUTDIR
// prints "ready" once the page has drawn, then answers each line on stdin:
//   gates               -> "gates <JSON of window.hall.gates()>"
//   shot NAME W H       -> "shot <path>" (a screenshot at that viewport)
// and ends (closing the browser) when stdin ends.
import { createInterface } from 'node:readline';
import path from 'node:path';
import { launchBrowser } from './harness.mjs';

const [url, outDir] = process.argv.slice(2);
const browser = await launchBrowser();
try {
  const page = await browser.newPage({ viewport: { width: 1920, height: 1080 } });
  page.on('pageerror', (err) => console.error(`page error: ${err.message}`));
  await page.goto(url);
  await page.waitForFunction(() => window.hall && window.hall.gates().length > 0);
  console.log('ready');
  for await (const line of createInterface({ input: process.stdin })) {
    const [command, ...args] = line.split(' ');
    if (command === 'gates') {
      console.log('gates ' + JSON.stringify(await page.evaluate(() => window.hall.gates())));
    } else if (command === 'shot') {
      const [name, width, height] = args;
      await page.setViewportSize({ width: Number(width), height: Number(height) });
      const file = path.join(outDir, `${name}.png`);
      await page.screenshot({ path: file, fullPage: true });
      console.log('shot ' + file);
    } else {
      console.log('error unknown command ' + command);
    }
  }
} finally {
  await browser.close();
}
