// The page as a person uses it: files opened by the button or dropped and
// saved back, copying, the keyboard, the decoy digits, and nothing fetched.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { pagesOfOneBrowser, waitUntil } from './browser.mjs';
import { fileWith, LETTER, runProgram, utf8, windows1252Bytes, withCrLf } from './program.mjs';

const withPage = pagesOfOneBrowser();

test('a file opened by the button scrambles to a .SCR of CR LF lines and comes back from one', async () => {
  await withPage(async (page) => {
    await page.openFile(fileWith('SEEDS.TXT', withCrLf(utf8(LETTER))));
    assert.equal(await page.read('text'), LETTER);
    assert.equal(await page.read('opened-name'), 'File: SEEDS.TXT');
    await page.run('scramble', '11223344');
    assert.equal(await page.read('opened-name'), 'File: SEEDS.TXT', 'the name stays after a run');
    // Save really downloads, and the browser writes what the other tests
    // read back from the page.
    const scrambled = await page.download();
    assert.equal(scrambled.name, 'SEEDS.SCR');
    assert.deepEqual(scrambled.handed, { name: scrambled.name, bytes: scrambled.bytes });
    const lines = scrambled.bytes.toString('latin1').split('\r\n');
    assert.equal(lines.pop(), '', 'ends with a line break');
    assert.ok(lines.every((line) => !line.includes('\n')), 'every line ends with CR LF');
    assert.equal(lines[0], '-=Quorvanel ][=-');
    assert.equal(lines.at(-1), '-=Quorvanel ][=-');

    await page.openFile(fileWith('SEEDS.SCR', scrambled.bytes));
    await page.run('unscramble', '11223344');
    const plain = await page.save();
    assert.equal(plain.name, 'SEEDS.TXT');
    assert.deepEqual(plain.bytes, withCrLf(utf8(LETTER)));
  });
});

test('a file dropped on the page opens as one from the button', async () => {
  await withPage(async (page) => {
    const scrambled = runProgram(['-s', '90817263', 'DROP.TXT'], { 'DROP.TXT': utf8(LETTER) }).read('DROP.SCR');
    await page.dropFile(fileWith('DROP.SCR', scrambled));
    assert.match(await page.read('status'), /^Opened DROP\.SCR/);
    assert.deepEqual(await page.run('unscramble', '90817263'), { result: LETTER, message: { text: '', kind: '' } });
    assert.equal((await page.save()).name, 'DROP.TXT');
  });
});

test('an opened file is taken byte for byte until the text is edited', async () => {
  // Latin-1, not UTF-8: the box shows the bytes it cannot read as U+FFFD.
  const latin1 = Buffer.from('Liebe J\xfcrgen,\nGr\xfc\xdfe aus K\xf6ln, und danke f\xfcr den Kuchen!\n', 'latin1');
  await withPage(async (page) => {
    await page.openFile(fileWith('BRIEF.TXT', latin1));
    await page.run('scramble', '50607080');
    const asIs = runProgram(['-u', '50607080', 'BRIEF'], { 'BRIEF.SCR': (await page.save()).bytes });
    assert.deepEqual(asIs.read('BRIEF'), withCrLf(latin1));

    // An edit: from now on the text box's UTF-8 is the input.
    await page.click('text');
    await page.key('End', { keyCode: 35, commands: ['moveToEndOfDocument'] });
    await page.key('!', { text: '!' });
    assert.equal(await page.read('opened-name'), '', 'the name goes with the file');
    await page.run('scramble', '50607080');
    const edited = runProgram(['-u', '50607080', 'BRIEF'], { 'BRIEF.SCR': (await page.save()).bytes });
    assert.deepEqual(edited.read('BRIEF'), withCrLf(utf8(`${latin1.toString('latin1').replace(/[\xdf-\xff]/g, '\ufffd')}!`)));
  });
});

test('Copy puts the exact text on the clipboard, a scrambled one\'s high bytes as Windows-1252 characters', async () => {
  await withPage(async (page) => {
    await page.paste('text', LETTER);
    await page.run('scramble', '86421357');
    assert.equal(await page.read('status'), 'Scrambled. Copy it and paste it into the body of your mail.');
    const saved = await page.save();
    await page.click('copy');
    await waitUntil('the copy', async () => (await page.read('status')) === 'Copied the result.');
    assert.equal(await page.evaluate('navigator.clipboard.readText()'), saved.bytes.toString('latin1'));

    // A Windows-1252 letter with the five bytes that code leaves unassigned.
    const accented = Buffer.concat([
      Buffer.from('Liebe J\xfcrgen, Gr\xfc\xdfe aus K\xf6ln, \x84Kuchen\x93 f\xfcr \x805: ', 'latin1'),
      Buffer.from([0x81, 0x8d, 0x8f, 0x90, 0x9d]), Buffer.from(' und danke!\n', 'latin1'),
    ]);
    await page.openFile(fileWith('BRIEF.TXT', accented));
    await page.run('scramble', '86421357');
    assert.match(await page.read('status'), /^Scrambled\. Copy it and paste it into the body of your mail\.$/);
    const scrambled = (await page.save()).bytes;
    for (const byte of [0x80, 0x81, 0x84, 0x8d, 0x8f, 0x90, 0x93, 0x9d, 0xfc]) {
      assert.ok(scrambled.includes(byte), `the scrambled text carries byte ${byte.toString(16)}`);
    }
    // The box, as every text box, shows a line break where the file has CR LF.
    assert.deepEqual(windows1252Bytes(await page.read('result')),
                     Buffer.from(scrambled.toString('latin1').replace(/\r\n/g, '\n'), 'latin1'));
    await page.click('copy');
    await waitUntil('the copy', async () => (await page.read('status')) === 'Copied the result.');
    assert.deepEqual(windows1252Bytes(await page.evaluate('navigator.clipboard.readText()')), scrambled);

    // Unscrambled, the letter's bytes are no UTF-8 text: Copy is off.
    await page.openFile(fileWith('BRIEF.SCR', scrambled));
    await page.run('unscramble', '86421357');
    assert.ok(await page.disabled('copy'));
    assert.match(await page.read('status'), /^Unscrambled\. .*Save it to keep them\.$/);
    assert.deepEqual((await page.save()).bytes, withCrLf(accented));
  });
});

test('the decoy digits come from crypto.getRandomValues', async () => {
  await withPage(async (page) => {
    await page.paste('text', LETTER);
    const calls = await page.randomCalls();
    await page.queueRandom([0, 0, 0, 0, 0]);
    const zeros = (await page.run('scramble', '12121212')).result;
    assert.equal(await page.randomLeft(), 0);
    assert.equal(await page.randomCalls(), calls + 5, 'one number for each random decoy');
    // Any number will do: only its last digit counts, negative ones too.
    await page.queueRandom([10, -10, 2147483640, -2147483640, 100]);
    assert.equal((await page.run('scramble', '12121212')).result, zeros);
    await page.queueRandom([9, 9, 9, 9, 9]);
    assert.notEqual((await page.run('scramble', '12121212')).result, zeros);
  });
});

test('every control has a label and works from the keyboard', async () => {
  await withPage(async (page) => {
    const names = {
      text: 'Letter to scramble, or received mail to unscramble', open: 'Open a file',
      password: 'Password (8 digits)', 'show-password': 'Show password', scramble: 'Scramble',
      unscramble: 'Unscramble', result: 'Result', copy: 'Copy', save: 'Save',
    };
    for (const [id, name] of Object.entries(names)) assert.equal(await page.accessibleName(id), name, id);

    await page.paste('text', LETTER);
    const tab = () => page.key('Tab', { keyCode: 9 });
    const order = [];
    for (let i = 0; i < 5; ++i) {
      await tab();
      order.push(await page.focused());
    }
    assert.deepEqual(order, ['open', 'password', 'show-password', 'scramble', 'unscramble']);

    // Typed into the password field, shown with Space on the box, used with
    // Enter on a button.
    await page.key('Tab', { keyCode: 9, modifiers: 8 });
    await page.key('Tab', { keyCode: 9, modifiers: 8 });
    await page.key('Tab', { keyCode: 9, modifiers: 8 });
    assert.equal(await page.focused(), 'password');
    for (const c of '31415926') await page.key(c, { text: c });
    assert.equal(await page.evaluate("document.getElementById('password').type"), 'password');
    await tab();
    await page.key(' ', { code: 'Space', keyCode: 32, text: ' ' });
    assert.equal(await page.evaluate("document.getElementById('password').type"), 'text');
    await tab();
    await page.key('Enter', { keyCode: 13, text: '\r' });
    const scrambled = await page.read('result');
    assert.match(scrambled, /^-=Quorvanel \]\[=-\n/);

    await page.paste('text', scrambled);
    for (let i = 0; i < 5; ++i) await tab();
    assert.equal(await page.focused(), 'unscramble');
    await page.key(' ', { code: 'Space', keyCode: 32, text: ' ' });
    assert.equal(await page.read('result'), LETTER);
    await tab();
    assert.equal(await page.focused(), 'result');
    // Select-all there takes the result, as in a text box, not the page.
    await page.key('a', { code: 'KeyA', keyCode: 65, modifiers: 2 });
    // (A selection's text leaves out the last line break.)
    assert.equal(await page.evaluate('getSelection().toString()'), LETTER.trimEnd());
    await tab();
    assert.equal(await page.focused(), 'copy');
    await tab();
    assert.equal(await page.focused(), 'save');
  });
});

test('the page runs from file:// and asks for nothing, and a request would be caught', async () => {
  await withPage(async (page) => {
    assert.match(page.url, /^file:\/\//);
    await page.paste('text', LETTER);
    await page.run('scramble', '12345678');
    await page.save();
    assert.deepEqual(page.requests, []);
    assert.deepEqual(page.problems, []);

    // The page's own policy stops a request before it leaves, and the test sees it.
    await page.evaluate("fetch('http://127.0.0.1:9/').catch(() => {})");
    await page.problemReported('the policy to stop the request', (problem) => problem.includes('Content Security Policy'));
    page.problems.length = 0;
  });
});
