// What the page says: every refusal in the program's own words, in place of
// a result and with the input kept; the caution beside the text it gives.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { pagesOfOneBrowser } from './browser.mjs';
import { CAUTION, LETTER, MARKER_LINE, runProgram, utf8 } from './program.mjs';

const withPage = pagesOfOneBrowser();

// Scrambles `text` in the page with fixed decoy digits and gives the
// scrambled text as the result box shows it.
async function scrambleInPage(page, text, password) {
  await page.paste('text', text);
  await page.queueRandom([3, 1, 4, 1, 5]);
  const shown = await page.run('scramble', password);
  assert.equal(shown.message.text, '');
  return shown.result;
}

test('each refusal shows the program\'s message instead of a result, and keeps the input', async () => {
  const cases = [
    ['a password of seven digits', 'scramble', '1234567', LETTER, 'ERROR - Password MUST be 8 digits!'],
    ['a password of nine digits', 'unscramble', '123456789', LETTER, 'ERROR - Password MUST be 8 digits!'],
    ['no password', 'scramble', '', LETTER, 'ERROR - Password MUST be 8 digits!'],
    ['a letter in the password', 'scramble', '1234567a', LETTER, 'ERROR - Password MUST be numeric!'],
    ['a blank in the password', 'unscramble', '1234 678', LETTER, 'ERROR - Password MUST be numeric!'],
    ['55 characters', 'scramble', '12345678', LETTER.slice(0, 55), 'ERROR - File is too small to encode.'],
    ['a third of one character', 'scramble', '12345678', `${'='.repeat(21)}${LETTER}`,
     'ERROR - Cannot effectively encode this file.'],
    ['no marker line', 'unscramble', '12345678', LETTER, "ERROR - Cannot find '-=Quorvanel ][=-' marker."],
  ];
  await withPage(async (page) => {
    for (const [what, button, password, text, expected] of cases) {
      // A result from before, which the refusal replaces.
      await page.paste('text', LETTER);
      await page.run('scramble', '87654321');
      assert.notEqual(await page.read('result'), '', what);

      await page.paste('text', text);
      const shown = await page.run(button, password);
      assert.deepEqual(shown.message, { text: expected, kind: 'refusal' }, what);
      assert.ok(await page.visible('message'), what);
      assert.equal(shown.result, '', what);
      assert.ok(await page.disabled('save') && await page.disabled('copy'), what);
      assert.equal(await page.read('text'), text, `${what}: the input stays`);

      // The program says the same, last, for the same file and password.
      const run = runProgram([button === 'scramble' ? '-s' : '-u', password, 'X.TXT'],
                             { 'X.TXT': utf8(text), 'X.SCR': utf8(text) });
      assert.equal(run.status, 1, what);
      assert.ok(run.output.trimEnd().endsWith(expected), `${what}: the program printed ${run.output}`);
    }
  });
});

test('a wrong password is refused as the program refuses it', async () => {
  await withPage(async (page) => {
    const scrambled = await scrambleInPage(page, LETTER, '12345678');
    await page.paste('text', scrambled);
    const shown = await page.run('unscramble', '12345679');
    const run = runProgram(['-u', '12345679', 'X'], { 'X.SCR': scrambled });
    assert.equal(run.status, 1);
    assert.equal(shown.message.kind, 'refusal');
    assert.ok(run.output.trimEnd().endsWith(shown.message.text), run.output);
    assert.equal(shown.result, '');
  });
});

test('a mail unscrambles with its text around the markers, and from a reply that quotes it', async () => {
  await withPage(async (page) => {
    const scrambled = await scrambleInPage(page, LETTER, '24682468');
    const mail = `From: anneli@example.org\nSubject: seeds\n\nHi,\n\n${scrambled}\n-- \nAnneli\n${MARKER_LINE}`;
    await page.paste('text', mail);
    assert.deepEqual(await page.run('unscramble', '24682468'), { result: LETTER, message: { text: '', kind: '' } });

    const quoted = mail.split('\n').map((line) => `> ${line}`).join('\n');
    await page.paste('text', quoted);
    assert.deepEqual(await page.run('unscramble', '24682468'), { result: LETTER, message: { text: '', kind: '' } });
  });
});

test('a cut closing marker gives the caution and the text, both in view, and the caution stays', async () => {
  await withPage(async (page) => {
    const scrambled = await scrambleInPage(page, LETTER, '13572468');
    const lines = scrambled.split('\n');
    assert.equal(lines.at(-2), '-=Quorvanel ][=-');
    const cut = `${lines.slice(0, -2).join('\n')}\n`;
    await page.paste('text', cut);
    const shown = await page.run('unscramble', '13572468');
    assert.deepEqual(shown, { result: LETTER, message: { text: CAUTION, kind: 'caution' } });
    assert.ok(await page.visible('message') && await page.visible('result'));

    // The program gives the same caution and text.
    const run = runProgram(['-u', '13572468', 'X'], { 'X.SCR': cut });
    assert.equal(run.status, 0);
    assert.ok(run.output.includes(CAUTION));
    assert.equal(run.read('X').toString(), LETTER.replace(/\n/g, '\r\n'));

    // Saving and copying the result leave the caution where it is.
    assert.deepEqual((await page.save()).bytes, run.read('X'));
    await page.click('copy');
    assert.deepEqual(await page.message(), { text: CAUTION, kind: 'caution' });

    // A clean unscramble afterwards clears it.
    await page.paste('text', scrambled);
    assert.deepEqual((await page.run('unscramble', '13572468')).message, { text: '', kind: '' });
  });
});
