// The page refuses exactly the texts the program refuses, at every edge of
// the check of the first 61 characters: at least 56 of them, and no one
// character a third of those counted or more. Each case goes to the page
// and to the program, which must say the same.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { pagesOfOneBrowser } from './browser.mjs';
import { runProgram } from './program.mjs';

const withPage = pagesOfOneBrowser();

const TOO_SMALL = 'ERROR - File is too small to encode.';
const NOT_ENCODABLE = 'ERROR - Cannot effectively encode this file.';

// 40 distinct characters; in 61 none comes up more than twice.
const VARIED = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn';
const varied = (size) => Array.from({ length: size }, (_, i) => VARIED[i % VARIED.length]).join('');

// `count` characters taken in turn from `pick`, then varied ones up to `total`.
const textOf = (total, pick, count) =>
  Array.from({ length: count }, (_, i) => pick[i % pick.length]).join('') + varied(total - count);

test('the page refuses what the program refuses, at each edge of the check', async () => {
  const cases = [
    ['55 varied', varied(55), TOO_SMALL],
    ['56 varied', varied(56), ''],
    ['18 of 56', textOf(56, 'x', 18), ''],
    ['19 of 56', textOf(56, 'x', 19), NOT_ENCODABLE],
    // Exactly a third of those counted refuses.
    ['18 of 57', textOf(57, 'x', 18), ''],
    ['19 of 57, a third', textOf(57, 'x', 19), NOT_ENCODABLE],
    ['19 of 60', textOf(60, 'x', 19), ''],
    ['20 of 60, a third', textOf(60, 'x', 20), NOT_ENCODABLE],
    ['20 of 61', textOf(61, 'x', 20), ''],
    ['21 of 61', textOf(61, 'x', 21), NOT_ENCODABLE],
    ['20 of 61, the rest all the same', textOf(61, 'x', 20) + 'x'.repeat(1000), ''],
    ['the dominant one last', varied(40) + 'x'.repeat(21), NOT_ENCODABLE],
    ['20 spaces', textOf(61, ' ', 20), ''],
    ['21 spaces', textOf(61, ' ', 21), NOT_ENCODABLE],
    ['11 tildes and 10 tabs, one counter', textOf(61, '~'.repeat(11) + '\t'.repeat(10), 21), NOT_ENCODABLE],
    ['20 spaces, a tab, 40 letters', ' '.repeat(20) + '\t' + varied(40), ''],
    ['21 closing braces', textOf(61, '}', 21), NOT_ENCODABLE],
  ];
  await withPage(async (page) => {
    for (const [what, text, expected] of cases) {
      await page.paste('text', text);
      const shown = await page.run('scramble', '12345678');
      assert.equal(shown.message.text, expected, `${what}: the page`);
      assert.equal(shown.result === '', expected !== '', `${what}: a result beside the message`);

      const run = runProgram(['-s', '12345678', 'X.TXT'], { 'X.TXT': text });
      assert.equal(run.status, expected === '' ? 0 : 1, `${what}: the program's status`);
      if (expected !== '') {
        assert.ok(run.output.trimEnd().endsWith(expected), `${what}: the program printed ${run.output}`);
      }
    }
  });
});
