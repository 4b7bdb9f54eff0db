// The native program and the format vectors, to hold the page against.
import { spawnSync } from 'node:child_process';
import { existsSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { required, scratchDir } from './browser.mjs';

const programPath = () => {
  const path = required('VELTRIX_PROGRAM');
  if (!existsSync(path)) {
    throw new Error(`no program at ${path}: build it first (cmake --workflow --preset test), ` +
                    'or configure the web preset with -DVELTRIX_PROGRAM=<path to Veltrix>');
  }
  return path;
};

// Runs the program in a fresh directory that holds `files` (name to
// content), and gives its exit status, what it printed and the files of
// the directory afterwards.
export function runProgram(args, files) {
  const dir = scratchDir();
  for (const [name, content] of Object.entries(files)) writeFileSync(join(dir, name), content);
  const run = spawnSync(programPath(), args, { cwd: dir, encoding: 'latin1' });
  if (run.error) throw run.error;
  const read = (name) => readFileSync(join(dir, name));
  return { status: run.status, output: run.stdout, read, dir };
}

export const LETTER = 'Dear Margit,\n\nthe parcel of seeds came on Tuesday. Write soon!\n\nYours, Anneli\n';
export const MARKER_LINE = '-=Quorvanel ][=-\r\n';
export const CAUTION = 'CAUTION: End-of-file mark NOT found.';

// What the program writes for a text it unscrambled: every line break as CR LF.
export const withCrLf = (bytes) => Buffer.from(Buffer.from(bytes).toString('latin1').replace(/\n/g, '\r\n'), 'latin1');

export const utf8 = (text) => Buffer.from(text, 'utf8');

// The characters Windows-1252 puts at 0x80-0x9F where they are not the
// byte's own number; 0x81, 0x8D, 0x8F, 0x90 and 0x9D it leaves unassigned.
const WINDOWS_1252_HIGH = {
  0x20ac: 0x80, 0x201a: 0x82, 0x0192: 0x83, 0x201e: 0x84, 0x2026: 0x85, 0x2020: 0x86, 0x2021: 0x87, 0x02c6: 0x88,
  0x2030: 0x89, 0x0160: 0x8a, 0x2039: 0x8b, 0x0152: 0x8c, 0x017d: 0x8e, 0x2018: 0x91, 0x2019: 0x92, 0x201c: 0x93,
  0x201d: 0x94, 0x2022: 0x95, 0x2013: 0x96, 0x2014: 0x97, 0x02dc: 0x98, 0x2122: 0x99, 0x0161: 0x9a, 0x203a: 0x9b,
  0x0153: 0x9c, 0x017e: 0x9e, 0x0178: 0x9f,
};
const ASSIGNED_HIGH = new Set(Object.values(WINDOWS_1252_HIGH));

// The bytes a text of Windows-1252 characters stands for, one a character:
// U+0000-U+00FF each the byte of its number (but for the 27 bytes that
// stand for other characters), and those 27. Throws on any other.
export function windows1252Bytes(text) {
  return Buffer.from([...text].map((c) => {
    const code = c.codePointAt(0);
    if (code in WINDOWS_1252_HIGH) return WINDOWS_1252_HIGH[code];
    if (code > 0xff || ASSIGNED_HIGH.has(code)) {
      throw new Error(`U+${code.toString(16).padStart(4, '0')} is no Windows-1252 character`);
    }
    return code;
  }));
}

// The vectors: `key: value` header lines, a blank line, then the scrambled
// file's bytes; the plain text beside it under ".plain".
export function readVectors() {
  const dir = required('VELTRIX_VECTORS');
  return readdirSync(dir).filter((name) => name.endsWith('.vec')).sort().map((file) => {
    const bytes = readFileSync(join(dir, file));
    const end = bytes.indexOf('\n\n');
    const header = Object.fromEntries(bytes.subarray(0, end).toString('latin1').split('\n').map((line) => {
      const colon = line.indexOf(': ');
      return [line.slice(0, colon), line.slice(colon + 2)];
    }));
    const name = file.slice(0, -'.vec'.length);
    return {
      name,
      header,
      digits: header.digits.split(' ').map(Number),
      scrambled: bytes.subarray(end + 2),
      plain: readFileSync(join(dir, `${name}.plain`)),
    };
  });
}

// Lines of words from a small table, the same for the same seed; with
// tabs, the path characters and punctuation the coding escapes.
export function madeUpLetter(seed, lines) {
  const words = ['Dear', 'friend,', 'the', 'parcel', 'came', 'today.', 'C:\\TEMP\\A.TXT', 'a/b', '100%!',
                 '~home', 'tab\there', 'ok?', '"quoted"', 'seeds;', 'rota', '7:30', 'pm', 'Yours,'];
  let state = seed >>> 0;
  const next = () => {
    state = (Math.imul(state, 1103515245) + 12345) >>> 0;
    return state >>> 16;
  };
  let text = '';
  for (let line = 0; line < lines; ++line) {
    const count = 3 + (next() % 9);
    const picked = [];
    for (let w = 0; w < count; ++w) picked.push(words[next() % words.length]);
    text += picked.join(' ') + '\n';
  }
  return text;
}

// Written to a file of its own, for the file button.
export function fileWith(name, content) {
  const path = join(scratchDir(), name);
  writeFileSync(path, content);
  return path;
}
