// Times the page drawing results from 48 KB to 2 MB, each way (scrambles of
// letters from 48 KB to 1 MB, and unscrambles of what they gave), in
// headless Chromium; and optionally takes a screenshot of the page after an
// unscramble that gives the caution. Run by hand:
//   node web/measure.mjs build/web/veltrix.html [screenshot.png]
// For each it prints the median of five runs of: the library's work alone
// (the same call on the same bytes, made directly), the time the button's
// click handler takes, and the time until the next frame is drawn; the
// drawing is the last less the work.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';

const [pagePath, screenshotPath] = process.argv.slice(2);
if (!pagePath) {
  console.error('usage: node web/measure.mjs <veltrix.html> [screenshot.png]');
  process.exit(2);
}
process.env.VELTRIX_PAGE = resolve(pagePath);
const { launchBrowser } = await import('./tests/browser.mjs');
const { fileWith, madeUpLetter } = await import('./tests/program.mjs');

const RUNS = 5;
const PASSWORD = '31415926';
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// Clicks the button from inside the page, so that only the page's own work
// is timed.
const TIMED_CLICK = (id) => `new Promise((resolve) => {
  const start = performance.now();
  document.getElementById(${JSON.stringify(id)}).click();
  const handled = performance.now() - start;
  requestAnimationFrame(() => setTimeout(() => resolve({ handled, drawn: performance.now() - start })));
})`;

// The library's call alone on the bytes in window.__measured, through an
// instance of its own: its input copied in, the call, its text copied out.
const TIMED_WORK = (entry) => `(async () => {
  const lib = window.__measureLibrary ??= await createVeltrixLibrary();
  const input = window.__measured;
  const secret = new TextEncoder().encode(${JSON.stringify(PASSWORD)});
  const start = performance.now();
  const inputAt = lib._malloc(input.length);
  lib.HEAPU8.set(input, inputAt);
  const secretAt = lib._malloc(secret.length);
  lib.HEAPU8.set(secret, secretAt);
  const outcome = lib.${entry}(inputAt, input.length, secretAt, secret.length);
  const at = lib._veltrix_outcome_text(outcome);
  const text = lib.HEAPU8.slice(at, at + (lib._veltrix_outcome_text_size(outcome) >>> 0));
  const took = performance.now() - start;
  lib._veltrix_outcome_free(outcome);
  lib._free(secretAt);
  lib._free(inputAt);
  return { took, size: text.length };
})()`;

async function measure(page, button, input) {
  await page.evaluate(`window.__measured = Uint8Array.from(atob(${JSON.stringify(input.toString('base64'))}),
    (c) => c.charCodeAt(0))`);
  const entry = button === 'scramble' ? '_veltrix_scramble_bytes' : '_veltrix_unscramble_bytes';
  const work = [];
  const clicks = [];
  for (let i = 0; i < RUNS; ++i) {
    work.push(await page.evaluate(TIMED_WORK(entry)));
    clicks.push(await page.evaluate(TIMED_CLICK(button)));
  }
  return {
    work: median(work.map((w) => w.took)),
    size: work[0].size,
    handled: median(clicks.map((c) => c.handled)),
    drawn: median(clicks.map((c) => c.drawn)),
  };
}

const letterOf = (size) => {
  let text = '';
  for (let seed = 1; text.length < size; ++seed) text += madeUpLetter(seed, 50);
  return Buffer.from(text.slice(0, size));
};
const kilobytes = (size) => `${(size / 1000).toFixed(0)} KB`;

const browser = await launchBrowser();
try {
  await browser.withPage(async (page) => {
    await page.type('password', PASSWORD);
    // A scrambled text is about twice its letter: the results run from
    // 48 KB to 2.1 MB, of which the box shows the first megabyte.
    for (const letterSize of [48000, 100000, 476000, 1000000]) {
      const letter = letterOf(letterSize);
      await page.openFile(fileWith('LETTER.TXT', letter));
      const scramble = await measure(page, 'scramble', letter);
      const scrambled = (await page.save()).bytes;
      await page.openFile(fileWith('LETTER.SCR', scrambled));
      const unscramble = await measure(page, 'unscramble', scrambled);
      if (!(await page.save()).bytes.equals(Buffer.from(letter.toString('latin1').replace(/\n/g, '\r\n'), 'latin1'))) {
        throw new Error('the letter did not come back');
      }
      for (const [what, t] of [['scramble', scramble], ['unscramble', unscramble]]) {
        console.log(`${what} to ${kilobytes(t.size)}: work ${t.work.toFixed(1)} ms, handler ${t.handled.toFixed(1)} ms, ` +
                    `next frame ${t.drawn.toFixed(1)} ms, drawing ${(t.drawn - t.work).toFixed(1)} ms`);
      }
    }

    if (screenshotPath) {
      // The sample letter in a mail whose closing marker line got lost.
      const sample = readFileSync(new URL('../examples/LETTER.TXT', import.meta.url), 'utf8');
      await page.paste('text', sample);
      await page.run('scramble', PASSWORD);
      const lines = (await page.read('result')).split('\n').slice(0, -2);
      const mail = `From: Anneli <anneli@example.org>\nSubject: seeds\n\nMargit, here it is.\n\n${lines.join('\n')}\n`;
      await page.paste('text', mail);
      await page.run('unscramble', PASSWORD);
      await page.evaluate('window.scrollTo(0, 0)');
      await page.screenshot(screenshotPath);
      console.log(`screenshot: ${screenshotPath}`);
    }
  });
} finally {
  await browser.close();
}
