// The page and the program on the same files: what either scrambles the
// other unscrambles, every format vector reads in the page as its plain
// text, and with a vector's decoy digits the page writes its very bytes.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { pagesOfOneBrowser, waitUntil } from './browser.mjs';
import { CAUTION, fileWith, LETTER, madeUpLetter, MARKER_LINE, readVectors, runProgram, utf8, withCrLf } from './program.mjs';

const TEXTS = [
  ['a short letter', LETTER, '12345678'],
  ['tabs, paths and punctuation',
   'To:\tJonas\nFile:\tC:\\TEMP\\ROTA.TXT or ~/rota/a.b\n"Quotes", 100%! [x] {y} <z> ^_` |\n', '00000000'],
  ['no line break at the end', 'One line of a letter that ends without a line break, just so', '19991999'],
  ['blank lines and trailing blanks', 'Hello Jonas,   \n\n\n  the tap opens at seven.\t\n\n\nAnneli  \n\n', '98769876'],
  ['a long letter', madeUpLetter(1, 600), '55443322'],
];

// Letters beyond ASCII scramble too: their bytes are carried raw.
const NON_ASCII = 'Liebe Jürgen,\nGrüße aus Köln! Der Kuchen für Zoë war köstlich, danke schön.\nDeine Anneli\n';

const withPage = pagesOfOneBrowser();

test('texts scrambled in the page unscramble in the program', async () => {
  await withPage(async (page) => {
    for (const [what, text, password] of [...TEXTS, ['a letter beyond ASCII', NON_ASCII, '31415926']]) {
      await page.paste('text', text);
      const shown = await page.run('scramble', password);
      assert.equal(shown.message.text, '', what);
      const saved = await page.save();
      assert.equal(saved.name, 'LETTER.SCR', what);
      const run = runProgram(['-u', password, 'LETTER'], { 'LETTER.SCR': saved.bytes });
      assert.equal(run.status, 0, `${what}: ${run.output}`);
      assert.ok(!run.output.includes(CAUTION), what);
      assert.deepEqual(run.read('LETTER'), withCrLf(utf8(text)), what);
    }
  });
});

test('files the program scrambled unscramble in the page, opened or pasted into a mail', async () => {
  await withPage(async (page) => {
    for (const [what, text, password] of [...TEXTS, ['a letter beyond ASCII', NON_ASCII, '27182818']]) {
      const scrambled = runProgram(['-s', password, 'MAIL.TXT'], { 'MAIL.TXT': utf8(text) }).read('MAIL.SCR');
      const unscrambled = runProgram(['-u', password, 'MAIL'], { 'MAIL.SCR': scrambled }).read('MAIL');
      assert.deepEqual(unscrambled, withCrLf(utf8(text)), what);

      await page.openFile(fileWith('MAIL.SCR', scrambled));
      const shown = await page.run('unscramble', password);
      assert.equal(shown.message.text, '', what);
      assert.equal(shown.result, text, what);
      const saved = await page.save();
      assert.equal(saved.name, 'MAIL.TXT', what);
      assert.deepEqual(saved.bytes, unscrambled, what);

      if (what === 'a letter beyond ASCII') continue;  // its scrambled bytes are no text to paste
      const mail = `From: anneli@example.org\nSubject: the rota\n\nHere it is:\n\n${scrambled.toString('latin1')}\n-- \nA.\n`;
      await page.paste('text', mail);
      const pasted = await page.run('unscramble', password);
      assert.equal(pasted.message.text, '', what);
      assert.equal(pasted.result, text, what);
    }
  });
});

test('every vector unscrambles in the page to its plain text', async () => {
  await withPage(async (page) => {
    for (const vector of readVectors()) {
      await page.openFile(fileWith(`${vector.name}.SCR`, vector.scrambled));
      const shown = await page.run('unscramble', vector.header.password);
      const caution = vector.header.outcome === 'caution';
      assert.deepEqual(shown.message, caution ? { text: CAUTION, kind: 'caution' } : { text: '', kind: '' }, vector.name);
      const saved = await page.save();
      assert.equal(saved.name, `${vector.name}.TXT`, vector.name);
      assert.deepEqual(saved.bytes, vector.plain, vector.name);
    }
  });
});

// What scrambling a vector's plain text with its digits must give, by the
// relation its header names.
const RESCRAMBLED = {
  'same': (vector, bytes) => assert.deepEqual(bytes, vector.scrambled),
  'inside': (vector, bytes) => assert.notEqual(vector.scrambled.indexOf(bytes), -1),
  'without closing marker': (vector, bytes) =>
    assert.deepEqual(bytes, Buffer.concat([vector.scrambled, Buffer.from(MARKER_LINE)])),
  'with CR': (vector, bytes) => assert.deepEqual(bytes, withCrLf(vector.scrambled)),
};

test('with a vector\'s decoy digits the page scrambles its plain text to the vector', async () => {
  await withPage(async (page) => {
    for (const vector of readVectors()) {
      const relation = vector.header.rescramble;
      await page.openFile(fileWith(`${vector.name}.TXT`, vector.plain));
      await page.queueRandom(vector.digits);
      const shown = await page.run('scramble', vector.header.password);
      if (relation === 'unchecked') {
        // Too short for the check, as the program says too.
        const run = runProgram(['-s', vector.header.password, 'V.TXT'], { 'V.TXT': vector.plain });
        assert.equal(run.status, 1, vector.name);
        assert.equal(shown.message.kind, 'refusal', vector.name);
        assert.ok(run.output.trimEnd().endsWith(shown.message.text), vector.name);
        await page.evaluate('window.__randomQueue.length = 0');
        continue;
      }
      assert.ok(RESCRAMBLED[relation], `${vector.name}: unknown relation ${relation}`);
      assert.equal(shown.message.text, '', vector.name);
      assert.equal(await page.randomLeft(), 0, `${vector.name}: every recorded digit drawn`);
      RESCRAMBLED[relation](vector, (await page.save()).bytes);
    }
  });
});

// A mail program hands on a pasted body as UTF-8, and so does the page: the
// scrambled text's high bytes, copied as Windows-1252 characters and pasted
// back, read as those bytes again, in the page and in the program.
test('an accented letter scrambled, copied and pasted back into a mail unscrambles, in the page and the program', async () => {
  const latin1 = Buffer.from('Liebe J\xfcrgen,\nGr\xfc\xdfe aus K\xf6ln! Der Kuchen f\xfcr Zo\xeb war k\xf6stlich.\n' +
                             '\x84Danke\x93, sagt Ren\xe9e. \xc0 bient\xf4t, \xa9 2027\n', 'latin1');
  await withPage(async (page) => {
    for (const [what, open, letter, password] of [
      ['typed, so UTF-8', (p) => p.paste('text', NON_ASCII), utf8(NON_ASCII), '31415926'],
      ['a Windows-1252 file', (p) => p.openFile(fileWith('BRIEF.TXT', latin1)), latin1, '27182818'],
    ]) {
      await open(page);
      await page.run('scramble', password);
      await page.click('copy');
      await waitUntil('the copy', async () => (await page.read('status')) === 'Copied the result.');
      const copied = await page.evaluate('navigator.clipboard.readText()');
      assert.match(copied, /[\u0080-\u00ff\u0152-\u2122]/u, `${what}: characters beyond ASCII`);

      const mail = `From: anneli@example.org\nSubject: Kuchen\n\nHier:\n\n${copied}\n-- \nA.\n`;
      await page.paste('text', mail);
      const shown = await page.run('unscramble', password);
      assert.deepEqual(shown.message, { text: '', kind: '' }, what);
      assert.equal(await page.words(), '', what);
      assert.deepEqual((await page.save()).bytes, withCrLf(letter), what);

      const run = runProgram(['-u', password, 'MAIL'], { 'MAIL.SCR': utf8(mail) });
      assert.equal(run.status, 0, `${what}: ${run.output}`);
      assert.ok(!run.output.includes(CAUTION), what);
      assert.deepEqual(run.read('MAIL'), withCrLf(letter), what);
    }
  });
});
