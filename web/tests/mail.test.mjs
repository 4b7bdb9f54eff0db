// Whole mail messages, as mail software saves them, opened in the page: the
// letter inside comes out as the program gives it, from an encoded part or
// a quoted reply; a message without a scrambled text is refused as the
// program refuses it.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { pagesOfOneBrowser, required } from './browser.mjs';
import { fileWith, runProgram, withCrLf } from './program.mjs';

const PASSWORD = '31415926';
const NO_MARKER = "ERROR - Cannot find '-=Quorvanel ][=-' marker.";

// fixtures.txt: a message's file name and the letter it gives, or none.
function fixtures() {
  const dir = required('VELTRIX_MAIL');
  return readFileSync(join(dir, 'fixtures.txt'), 'latin1').split('\n')
    .filter((line) => line && !line.startsWith('#'))
    .map((line) => {
      const [name, letter] = line.split(' ');
      return {
        name,
        message: readFileSync(join(dir, name)),
        letter: letter === 'none' ? null : readFileSync(join(dir, `${letter}.txt`)),
      };
    });
}

const withPage = pagesOfOneBrowser();

test('every message gives its letter in the page as in the program, or the marker message in both', async () => {
  await withPage(async (page) => {
    for (const { name, message, letter } of fixtures()) {
      const run = runProgram(['-u', PASSWORD, 'MAIL'], { 'MAIL.SCR': message });
      await page.openFile(fileWith('MAIL.SCR', message));
      const shown = await page.run('unscramble', PASSWORD);
      if (letter) {
        assert.equal(run.status, 0, `${name}: ${run.output}`);
        assert.deepEqual(run.read('MAIL'), withCrLf(letter), name);
        assert.equal(shown.message.text, '', name);
        assert.equal(shown.result, letter.toString('utf8'), name);
        assert.deepEqual((await page.save()).bytes, withCrLf(letter), name);
      } else {
        assert.equal(run.status, 1, name);
        assert.ok(run.output.trimEnd().endsWith(NO_MARKER), `${name}: ${run.output}`);
        assert.equal(shown.message.kind, 'refusal', name);
        assert.ok(shown.message.text.includes(NO_MARKER), `${name}: ${shown.message.text}`);
        assert.equal(shown.result, '', name);
      }
    }
  });
});
