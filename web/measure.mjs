// Times a scramble and an unscramble of a 100 KB letter in the page, and a
// scramble of a 10 MB one opened as a file, in headless Chromium, and
// optionally takes a screenshot of the page after an unscramble that gives
// the caution. Run by hand:
//   node web/measure.mjs build/web/veltrix.html [screenshot.png]
// It prints, for each button, the time its click handler takes (the
// library's call and putting the result in the box) and the time until the
// next frame is drawn, the median of five runs each.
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
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// Clicks the button from inside the page, so that only the page's own work
// is timed.
const TIMED_CLICK = (id) => `new Promise((resolve) => {
  const start = performance.now();
  document.getElementById(${JSON.stringify(id)}).click();
  const handled = performance.now() - start;
  requestAnimationFrame(() => setTimeout(() => resolve({ handled, drawn: performance.now() - start })));
})`;

async function time(page, id) {
  const runs = [];
  for (let i = 0; i < RUNS; ++i) runs.push(await page.evaluate(TIMED_CLICK(id)));
  return { handled: median(runs.map((r) => r.handled)), drawn: median(runs.map((r) => r.drawn)) };
}

const browser = await launchBrowser();
try {
  await browser.withPage(async (page) => {
    let text = '';
    for (let seed = 1; text.length < 100 * 1024; ++seed) text += madeUpLetter(seed, 50);
    text = text.slice(0, 100 * 1024);
    await page.paste('text', text);
    await page.type('password', '31415926');
    const scramble = await time(page, 'scramble');
    const scrambled = await page.read('result');
    await page.paste('text', scrambled);
    const unscramble = await time(page, 'unscramble');
    if ((await page.read('result')) !== text) throw new Error('the letter did not come back');
    const size = (s) => `${(Buffer.byteLength(s) / 1024).toFixed(0)} KB`;
    console.log(`letter ${size(text)}, scrambled ${size(scrambled)}`);
    for (const [what, t] of [['scramble', scramble], ['unscramble', unscramble]]) {
      console.log(`${what}: ${t.handled.toFixed(1)} ms in the handler, ${t.drawn.toFixed(1)} ms to the next frame`);
    }

    // A 10 MB letter opened as a file: the time from the click until the
    // result is drawn, the box showing its first part.
    let large = '';
    for (let seed = 1; large.length < 10 * 1000 * 1000; ++seed) large += madeUpLetter(seed, 1000);
    await page.openFile(fileWith('LARGE.TXT', Buffer.from(large)));
    const largeScramble = await time(page, 'scramble');
    console.log(`scramble of a ${size(large)} letter: ${largeScramble.handled.toFixed(0)} ms in the handler, ` +
                `${largeScramble.drawn.toFixed(0)} ms to the next frame`);

    if (screenshotPath) {
      // The sample letter in a mail whose closing marker line got lost.
      const sample = readFileSync(new URL('../examples/LETTER.TXT', import.meta.url), 'utf8');
      await page.paste('text', sample);
      await page.run('scramble', '31415926');
      const lines = (await page.read('result')).split('\n').slice(0, -2);
      const mail = `From: Anneli <anneli@example.org>\nSubject: seeds\n\nMargit, here it is.\n\n${lines.join('\n')}\n`;
      await page.paste('text', mail);
      await page.run('unscramble', '31415926');
      await page.evaluate('window.scrollTo(0, 0)');
      await page.screenshot(screenshotPath);
      console.log(`screenshot: ${screenshotPath}`);
    }
  });
} finally {
  await browser.close();
}
