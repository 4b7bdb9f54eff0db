// What a person reads and sees: plain words before the program's message,
// a refusal that goes when what it was about changes, what a phone shows,
// dark mode, a result too big for the box, a page without memory. Each
// state is photographed at desktop and phone width, light and dark, into
// VELTRIX_SCREENSHOTS.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { launchBrowser, pagesOfOneBrowser, waitUntil } from './browser.mjs';
import { CAUTION, fileWith, LETTER, madeUpLetter, runProgram, utf8, withCrLf } from './program.mjs';

const withPage = pagesOfOneBrowser();
const NO_MARKER = "ERROR - Cannot find '-=Quorvanel ][=-' marker.";
const PHONE = { width: 390, height: 844, touch: true };
const DESKTOP = { width: 1000, height: 1200 };

const screenshots = process.env.VELTRIX_SCREENSHOTS;
if (screenshots) mkdirSync(screenshots, { recursive: true });

// The page as it stands, at both widths in both schemes.
async function photograph(page, state) {
  if (!screenshots) return;
  for (const [device, size] of [['desktop', DESKTOP], ['phone', PHONE]]) {
    for (const dark of [false, true]) {
      await page.emulate({ ...size, dark });
      await page.evaluate('window.scrollTo(0, 0)');
      await page.screenshot(join(screenshots, `${state}-${device}-${dark ? 'dark' : 'light'}.png`));
    }
  }
  await page.emulate(DESKTOP);
}

// The cut form of a scrambled text: its closing marker line gone.
async function cutScrambled(page, password) {
  await page.paste('text', LETTER);
  await page.run('scramble', password);
  const lines = (await page.read('result')).split('\n');
  return `${lines.slice(0, -2).join('\n')}\n`;
}

test('the page speaks plain words first, the program\'s message beneath in smaller type', async () => {
  await withPage(async (page) => {
    await photograph(page, 'start');
    await page.paste('text', LETTER);
    await page.run('scramble', '12345678');
    assert.deepEqual(await page.message(), { text: '', kind: '' });
    assert.equal(await page.read('status'), 'Scrambled. Copy it and paste it into the body of your mail.');
    await photograph(page, 'scrambled');

    await page.paste('text', LETTER);
    const refused = await page.run('unscramble', '12345678');
    assert.deepEqual(refused.message, { text: NO_MARKER, kind: 'refusal' });
    const words = await page.words();
    // What happened, then the library's words on why.
    assert.match(words, /^Nothing was unscrambled\. No scrambled text found in this file/);
    assert.doesNotMatch(words, /ERROR|CAUTION|MUST/);
    const sizes = await page.evaluate(`[...document.querySelectorAll('#message p')].map((p) => [p.id,
      parseFloat(getComputedStyle(p).fontSize)])`);
    assert.equal(sizes[0][0], 'message-words', 'the plain words come first');
    assert.ok(sizes[1][1] < sizes[0][1], `the program's message is smaller: ${JSON.stringify(sizes)}`);
    await photograph(page, 'refused');

    await page.paste('text', await cutScrambled(page, '24682468'));
    const cautioned = await page.run('unscramble', '24682468');
    assert.deepEqual(cautioned, { result: LETTER, message: { text: CAUTION, kind: 'caution' } });
    assert.match(await page.words(), /^Unscrambled, with a caution\. The end of the scrambled text is missing/);
    await photograph(page, 'caution');

    // 92345678 has the second and third pass keys of 12345678: the text
    // comes out, garbled, and the words say why.
    await page.paste('text', LETTER);
    await page.run('scramble', '12345678');
    await page.paste('text', await page.read('result'));
    const garbled = await page.run('unscramble', '92345678');
    assert.notEqual(garbled.result, LETTER);
    assert.deepEqual(garbled.message, { text: '', kind: 'caution' });
    assert.match(await page.words(), /^Unscrambled\. The password is probably wrong/);
    await photograph(page, 'wrong-password');
  });
});

test('a refusal goes when the text or the password changes, a result and its caution when the password does', async () => {
  await withPage(async (page) => {
    await page.paste('text', LETTER);
    assert.equal((await page.run('scramble', '1234')).message.kind, 'refusal');
    await page.click('password');
    await page.key('5', { text: '5' });
    assert.deepEqual(await page.message(), { text: '', kind: '' }, 'a password typed on');

    assert.equal((await page.run('unscramble', '12345678')).message.kind, 'refusal');
    await page.click('text');
    await page.key('!', { text: '!' });
    assert.deepEqual(await page.message(), { text: '', kind: '' }, 'the text edited');

    // A result, and the caution that belongs to it, were made with the
    // password as it was: they go when it changes, and only then.
    await page.paste('text', await cutScrambled(page, '13572468'));
    await page.run('unscramble', '13572468');
    await page.click('text');
    await page.key('!', { text: '!' });
    assert.equal((await page.message()).kind, 'caution', 'the text edited');
    assert.equal(await page.read('result'), LETTER, 'the text edited');
    await page.click('password');
    await page.key('9', { text: '9' });
    assert.deepEqual(await page.message(), { text: '', kind: '' }, 'a password typed on');
    assert.equal(await page.read('result'), '');
    assert.equal(await page.read('status'), '');
    assert.ok(await page.disabled('copy') && await page.disabled('save'));
  });
});

test('a refused password gets plain words on what a password is', async () => {
  const cases = [
    ['', /^The letter was not scrambled\. Type the password first: eight digits\.$/],
    ['1234567', /^The letter was not scrambled\. A password is eight digits long; this one is 7\.$/],
    ['123456789', /^The letter was not scrambled\. A password is eight digits long; this one is 9\.$/],
    ['1234567a', /^The letter was not scrambled\. A password is eight digits, 0 to 9, and nothing else; this one has a letter in it\.$/],
    ['1234 678', /this one has a blank in it\.$/],
    ['1234-678', /this one has '-' in it\.$/],
  ];
  await withPage(async (page) => {
    await page.paste('text', LETTER);
    for (const [password, words] of cases) {
      assert.equal((await page.run('scramble', password)).message.kind, 'refusal', password);
      assert.match(await page.words(), words, password);
    }
    await photograph(page, 'password-refused');
  });
});

test('the page says "Unscrambled." once, in the message or the status line', async () => {
  await withPage(async (page) => {
    const scrambled = await cutScrambled(page, '12345678');
    const whole = `${scrambled}-=Quorvanel ][=-\n`;
    // Clean; cut short (the caution); 92345678 shares the second and third
    // pass keys of 12345678, so the text comes out with the words that the
    // password is probably wrong.
    for (const [text, password] of [[whole, '12345678'], [scrambled, '12345678'], [whole, '92345678']]) {
      await page.paste('text', text);
      await page.run('unscramble', password);
      const said = await page.evaluate('document.body.innerText');
      assert.equal(said.split('Unscrambled').length - 1, 1, `${password}: ${said}`);
    }
  });
});

test('at phone width nothing runs off the side and the marker text stays on one line', async () => {
  await withPage(async (page) => {
    await page.emulate(PHONE);
    await page.paste('text', LETTER);
    await page.run('unscramble', '12345678');
    const layout = await page.evaluate(`(() => {
      const quoted = [...document.querySelectorAll('#message .whole')];
      return {
        quoted: quoted.map((span) => [span.textContent, span.getClientRects().length]),
        overflow: document.documentElement.scrollWidth - window.innerWidth,
      };
    })()`);
    assert.deepEqual(layout.quoted, [["'-=Quorvanel ][=-'", 1]]);
    assert.ok(layout.overflow <= 0, `the page is ${layout.overflow} pixels too wide`);
  });
});

test('the drop hint shows only where a file can be dropped', async () => {
  await withPage(async (page) => {
    assert.ok(await page.visible('drop-hint'), 'with a mouse');
    await page.emulate(PHONE);
    assert.ok(!(await page.visible('drop-hint')), 'on a touch screen');
  });
  const pointerless = await launchBrowser({ mouse: false });
  try {
    await pointerless.withPage(async (page) => {
      assert.ok(!(await page.visible('drop-hint')), 'with no pointer at all');
    });
  } finally {
    await pointerless.close();
  }
});

test('in dark mode the message bands are dark, in light mode light', async () => {
  const lightness = (rgb) => {
    const [r, g, b] = rgb.match(/\d+/g).map(Number);
    return (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255;
  };
  await withPage(async (page) => {
    const cut = await cutScrambled(page, '11112222');
    for (const dark of [false, true]) {
      await page.emulate({ ...DESKTOP, dark });
      for (const [text, button, kind] of [[LETTER, 'unscramble', 'refusal'], [cut, 'unscramble', 'caution']]) {
        await page.paste('text', text);
        assert.equal((await page.run(button, '11112222')).message.kind, kind);
        const colours = await page.evaluate(`(() => {
          const style = getComputedStyle(document.getElementById('message'));
          return [style.backgroundColor, style.color];
        })()`);
        const [back, fore] = colours.map(lightness);
        const what = `${kind} ${dark ? 'dark' : 'light'}: ${colours.join(' on ')}`;
        if (dark) assert.ok(back < 0.2 && fore > 0.6, what);
        else assert.ok(back > 0.8 && fore < 0.4, what);
      }
    }
  });
});

test('a result over a megabyte shows its first part, and Save writes all of it', async () => {
  let big = '';
  for (let seed = 1; big.length < 1200000; ++seed) big += madeUpLetter(seed, 200);
  await withPage(async (page) => {
    await page.openFile(fileWith('BIG.TXT', utf8(big)));
    assert.match(await page.read('status'), /^Opened BIG\.TXT \(1\.\d MB\)\. The box shows its first part, and the buttons use the whole file\./);
    assert.ok(await page.evaluate("document.getElementById('text').readOnly"), 'the part is not for editing');
    assert.ok(big.startsWith(await page.read('text')));
    await photograph(page, 'opened');
    await page.type('password', '31415926');
    await page.click('scramble');
    const status = await page.read('status');
    assert.match(status, /^The result is \d+\.\d MB: the box shows the first part, and Save writes all of it\. Copy takes all of it: paste it into the body of your mail\.$/);
    const saved = await page.save();
    const shown = await page.read('result');
    assert.ok(shown.length <= 1000000 && shown.length > 900000, `the box holds ${shown.length} characters`);
    // The box, as every text box, shows a line break where the file has CR LF.
    assert.ok(saved.bytes.toString('latin1').replace(/\r\n/g, '\n').startsWith(shown), 'the box shows the start');
    const back = runProgram(['-u', '31415926', 'BIG'], { 'BIG.SCR': saved.bytes });
    assert.equal(back.status, 0);
    assert.deepEqual(back.read('BIG'), withCrLf(utf8(big)));
    await photograph(page, 'big-result');
  });
});

test('a long result draws only the lines in view, and the others as they scroll into it', async () => {
  let letter = '';
  for (let seed = 1; letter.length < 100000; ++seed) letter += madeUpLetter(seed, 50);
  await withPage(async (page) => {
    await page.openFile(fileWith('LONG.TXT', utf8(letter)));
    // Whether the browser skips drawing each piece of the box, as it says.
    await page.evaluate(`window.__skipped = new Map();
      document.addEventListener('contentvisibilityautostatechange', (event) => {
        window.__skipped.set(event.target, event.skipped);
      }, true)`);
    await page.type('password', '31415926');
    await page.click('scramble');
    const state = (which) => page.evaluate(`(() => {
      const pieces = document.getElementById('result').children;
      const piece = pieces[${which === 'first' ? 0 : 'pieces.length - 1'}];
      return window.__skipped.has(piece) ? window.__skipped.get(piece) : 'unknown';
    })()`);
    await waitUntil('the last piece to be left undrawn', async () => (await state('last')) === true);
    assert.equal(await state('first'), false, 'the first lines are drawn');
    const saved = await page.save();
    assert.equal(await page.read('result'), saved.bytes.toString('latin1').replace(/\r\n/g, '\n'), 'the box holds all of it');

    await page.evaluate("document.getElementById('result').scrollTop = 1e9");
    await waitUntil('the last piece to be drawn once in view', async () => (await state('last')) === false);
  });
});

test('without memory for the text the page says so in words', async () => {
  await withPage(async (page) => {
    await page.paste('text', LETTER);
    await page.evaluate('window.__failAllocations.on = true');
    const shown = await page.run('scramble', '12345678');
    assert.equal(shown.result, '');
    assert.equal(shown.message.kind, 'refusal');
    assert.match(await page.words(), /^The page has not got the memory for a text this big\./);
    await page.evaluate('window.__failAllocations.on = false');
    assert.match((await page.run('scramble', '12345678')).result, /^-=Quorvanel \]\[=-\n/);
  });
});
