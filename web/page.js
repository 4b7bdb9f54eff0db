// The page around the library: it takes the bytes to work on from the text
// box or from an opened file, hands them with the password to the library,
// and shows what comes back. Every check, message and byte of the format is
// the library's; this script only moves bytes and words.
'use strict';

(() => {
  const control = (id) => document.getElementById(id);
  const text = control('text');
  const open = control('open');
  const openedName = control('opened-name');
  const password = control('password');
  const showPassword = control('show-password');
  const scrambleButton = control('scramble');
  const unscrambleButton = control('unscramble');
  const status = control('status');
  const message = control('message');
  const messageWords = control('message-words');
  const messageProgram = control('message-program');
  const result = control('result');
  const copyButton = control('copy');
  const saveButton = control('save');

  const encoder = new TextEncoder();
  // A byte order mark stays a part of the text it starts.
  const decoder = new TextDecoder('utf-8', { ignoreBOM: true });
  const strictDecoder = new TextDecoder('utf-8', { ignoreBOM: true, fatal: true });
  // A scrambled text's bytes from 0x80 up are shown, copied and pasted as
  // the Windows-1252 characters they are (0x81, 0x8D, 0x8F, 0x90 and 0x9D,
  // which it leaves unassigned, as U+0081 and so on): a mail body carries
  // those characters, and the unscrambler reads them back as the bytes.
  const windows1252 = new TextDecoder('windows-1252');

  // What the library cannot get memory for: the page says so in words.
  class OutOfMemory extends Error {}

  // The library's two calls over byte arrays. Each gives the text, the
  // program's refusal (empty unless refused), its caution (empty unless the
  // closing marker line was missing) and the plain words that explain
  // either (empty when there are none, and where the library has none).
  function bindLibrary(lib) {
    // With memory growth on, an allocation that fails gives 0.
    const allocate = (size) => {
      const at = lib._malloc(Math.max(size, 1));
      if (!at) throw new OutOfMemory(`no memory for ${size} bytes`);
      return at;
    };
    const hintOf = lib._veltrix_outcome_hint
      ? (outcome) => lib.UTF8ToString(lib._veltrix_outcome_hint(outcome)).trim()
      : () => '';
    const kindOf = lib._veltrix_outcome_refusal_kind
      ? (outcome) => lib.UTF8ToString(lib._veltrix_outcome_refusal_kind(outcome))
      : () => '';
    const call = (entry, input, secret) => {
      const secretBytes = encoder.encode(secret);
      let inputAt = 0;
      let secretAt = 0;
      let outcome;
      try {
        inputAt = allocate(input.length);
        lib.HEAPU8.set(input, inputAt);
        secretAt = allocate(secretBytes.length);
        lib.HEAPU8.set(secretBytes, secretAt);
        outcome = entry(inputAt, input.length, secretAt, secretBytes.length);
      } finally {
        if (secretAt) lib.HEAPU8.fill(0, secretAt, secretAt + secretBytes.length);
        secretBytes.fill(0);
        if (secretAt) lib._free(secretAt);
        if (inputAt) lib._free(inputAt);
      }
      if (!outcome) throw new OutOfMemory('no memory for the result');
      try {
        const at = lib._veltrix_outcome_text(outcome);
        const size = lib._veltrix_outcome_text_size(outcome) >>> 0;
        return {
          bytes: lib.HEAPU8.slice(at, at + size),
          refusal: lib.UTF8ToString(lib._veltrix_outcome_refusal(outcome)).trim(),
          caution: lib.UTF8ToString(lib._veltrix_outcome_caution(outcome)).trim(),
          hint: hintOf(outcome),
          kind: kindOf(outcome),
        };
      } finally {
        lib._veltrix_outcome_free(outcome);
      }
    };
    return {
      scramble: (plain, secret) => call(lib._veltrix_scramble_bytes, plain, secret),
      unscramble: (scrambled, secret) => call(lib._veltrix_unscramble_bytes, scrambled, secret),
    };
  }

  let library = null;
  // A file opened from disk: its bytes are the input, as they are, until
  // the text box is edited.
  let opened = null;
  // The name that Save gives, less its extension.
  let baseName = 'LETTER';
  // The result: what Save writes ({ bytes, extension }) and what Copy
  // carries (text, null where no text is these bytes).
  let current = null;

  // A result box holding many megabytes makes the tab slow to scroll and
  // type in: beyond this many bytes it shows the first part only.
  const SHOWN_BYTES = 1000000;
  // The result box holds its text in pieces of this many lines, which the
  // browser draws only while they are in view (the style's estimate of a
  // piece's height counts on it).
  const LINES_PER_PIECE = 100;

  function say(words) {
    status.textContent = words;
  }

  const megabytes = (size) => `${(size / 1000000).toFixed(1)} MB`;
  const sizeInWords = (size) => {
    if (size < 10000) return `${size} bytes`;
    return size < 1000000 ? `${Math.round(size / 1000)} KB` : megabytes(size);
  };

  // Puts `words` into `element`, a short quoted part ('...', the marker
  // line say) kept on one line; a long one may break like any words.
  function fill(element, words) {
    words.split(/('[^'\n]{1,22}')/).forEach((part, i) => {
      if (i % 2 === 0) {
        if (part) element.append(part);
        return;
      }
      const whole = document.createElement('span');
      whole.className = 'whole';
      whole.textContent = part;
      element.append(whole);
    });
  }

  // `kind` is 'refusal' or 'caution': plain words first, what happened in
  // bold and `more` on why, and beneath them the program's own message,
  // when there is one.
  function showMessage(kind = '', words = '', programWords = '', more = '') {
    const happened = document.createElement('strong');
    fill(happened, words);
    messageWords.replaceChildren(happened);
    if (more) fill(messageWords, ` ${more}`);
    messageProgram.replaceChildren();
    fill(messageProgram, programWords);
    message.className = words || programWords ? kind : '';
  }

  // A refusal is about the input and password it was given: when either
  // changes it no longer holds.
  function dropRefusal() {
    if (message.className === 'refusal') showMessage();
  }

  // The first `SHOWN_BYTES` of `bytes` at most, cut after a line break
  // where there is one, so no character is cut in two.
  function shownPart(bytes) {
    if (bytes.length <= SHOWN_BYTES) return bytes;
    const lineEnd = bytes.lastIndexOf(0x0a, SHOWN_BYTES - 1);
    return bytes.subarray(0, lineEnd > 0 ? lineEnd + 1 : SHOWN_BYTES);
  }

  // Puts `words` into the result box, a line break for each CR LF as in
  // any text box, in pieces of LINES_PER_PIECE lines.
  function fillResult(words) {
    const lines = words.replace(/\r\n/g, '\n').split(/(?<=\n)/);
    const pieces = [];
    for (let first = 0; first < lines.length; first += LINES_PER_PIECE) {
      const piece = document.createElement('div');
      piece.textContent = lines.slice(first, first + LINES_PER_PIECE).join('');
      pieces.push(piece);
    }
    result.replaceChildren(...pieces);
    result.scrollTop = 0;
  }

  // A scrambled result shows as Windows-1252 characters, one for each byte;
  // an unscrambled one as the UTF-8 text it most likely is.
  function showResult(bytes, extension, scrambled = false) {
    const shown = bytes ? shownPart(bytes) : null;
    current = bytes ? { bytes, extension, text: scrambled ? windows1252.decode(bytes) : exactText(bytes) } : null;
    fillResult(!bytes ? '' : scrambled ? windows1252.decode(shown) : decoder.decode(shown));
    saveButton.disabled = !bytes;
    copyButton.disabled = !bytes || current.text === null;
  }

  // The result belongs to the password it was made with.
  function dropResult() {
    if (!current) return;
    showResult(null);
    if (message.className === 'caution') showMessage();
    say('');
  }

  // The text that is these very bytes, or null when they are no UTF-8 text
  // and copying them as text would change them.
  function exactText(bytes) {
    try {
      return strictDecoder.decode(bytes);
    } catch {
      return null;
    }
  }

  // What the page says happened, before the library's words on why.
  function happened(scrambling, outcome) {
    if (outcome.refusal) return scrambling ? 'The letter was not scrambled.' : 'Nothing was unscrambled.';
    return outcome.caution ? 'Unscrambled, with a caution.' : 'Unscrambled.';
  }

  // What the status line says after a result: what happened, unless the
  // message above the result says it already, and what to do with it.
  function statusAfter(scrambling, bytes, happenedShown) {
    const said = [];
    if (bytes.length > SHOWN_BYTES) {
      said.push(`The result is ${megabytes(bytes.length)}: the box shows the first part, and Save writes all of it.`);
    } else if (!happenedShown) {
      said.push(scrambling ? 'Scrambled.' : 'Unscrambled.');
    }
    if (scrambling) {
      said.push(bytes.length > SHOWN_BYTES ? 'Copy takes all of it: paste it into the body of your mail.'
                                           : 'Copy it and paste it into the body of your mail.');
    } else if (copyButton.disabled) {
      said.push('The result holds bytes beyond plain text, which copying would change: Save it to keep them.');
    }
    return said.join(' ');
  }

  // The page's own words on a password the library refused, where it has
  // none: what a password is, and what is wrong with this one.
  function passwordWords(kind, secret) {
    const characters = [...secret];
    if (kind === 'password length') {
      if (characters.length === 0) return 'Type the password first: eight digits.';
      return `A password is eight digits long; this one is ${characters.length}.`;
    }
    if (kind === 'password not numeric') {
      const other = characters.find((c) => c < '0' || c > '9');
      const what = /\p{L}/u.test(other) ? 'a letter' : /\s/.test(other) ? 'a blank' : `'${other}'`;
      return `A password is eight digits, 0 to 9, and nothing else; this one has ${what} in it.`;
    }
    return '';
  }

  function run(scrambling) {
    let outcome;
    try {
      const input = opened ? opened.bytes : encoder.encode(text.value);
      outcome = scrambling ? library.scramble(input, password.value) : library.unscramble(input, password.value);
    } catch (failure) {
      showResult(null);
      say('');
      if (failure instanceof OutOfMemory) {
        showMessage('refusal', 'The page has not got the memory for a text this big. Try a smaller one, ' +
                    'or the program Veltrix, which handles any size.');
      } else {
        showMessage('refusal', `The page could not finish (${failure}). Reload it to go on.`);
      }
      return;
    }
    if (outcome.refusal) {
      // A refusal stands in place of a result; the input stays as it was.
      showResult(null);
      const why = outcome.hint || passwordWords(outcome.kind, password.value);
      showMessage('refusal', happened(scrambling, outcome), outcome.refusal, why);
      say('');
      return;
    }
    showResult(outcome.bytes, scrambling ? '.SCR' : '.TXT', scrambling);
    const cautioned = Boolean(outcome.caution || outcome.hint);
    if (cautioned) {
      showMessage('caution', happened(scrambling, outcome), outcome.caution, outcome.hint);
    } else {
      showMessage();
    }
    say(statusAfter(scrambling, outcome.bytes, cautioned));
  }

  async function copyResult() {
    const words = current.text;
    try {
      await navigator.clipboard.writeText(words);
    } catch {
      // Without the clipboard interface, the browser copies the selection.
      getSelection().selectAllChildren(result);
      if (!document.execCommand('copy')) {
        say('The browser did not let the page copy: select the result and copy it yourself.');
        return;
      }
    }
    say('Copied the result.');
  }

  function saveResult() {
    const link = document.createElement('a');
    link.href = URL.createObjectURL(new Blob([current.bytes], { type: 'application/octet-stream' }));
    link.download = baseName + current.extension;
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 60000);
    say(`Saved as ${link.download}.`);
  }

  async function openFile(file) {
    let bytes;
    try {
      bytes = new Uint8Array(await file.arrayBuffer());
    } catch (failure) {
      say(`Could not read ${file.name} (${failure.message}).`);
      return;
    }
    opened = { bytes };
    baseName = file.name.replace(/\.[^.]*$/, '') || file.name;
    openedName.textContent = `File: ${file.name}`;
    // A big file shows its first part, which is no text to edit: an edit
    // would take the part for the whole.
    const whole = bytes.length <= SHOWN_BYTES;
    text.value = decoder.decode(shownPart(bytes));
    text.readOnly = !whole;
    showResult(null);
    showMessage();
    say(`Opened ${file.name} (${sizeInWords(bytes.length)}). ` + (whole
      ? 'The buttons use the file just as it is; once you change the text, they use your text.'
      : 'The box shows its first part, and the buttons use the whole file. Open a smaller one to edit it.'));
  }

  text.addEventListener('input', () => {
    if (opened) say('');
    opened = null;
    openedName.textContent = '';
    dropRefusal();
  });
  password.addEventListener('input', () => {
    dropRefusal();
    dropResult();
  });
  open.addEventListener('change', () => {
    if (!open.files.length) return;
    openFile(open.files[0]);
    // So that choosing the same file again opens it again.
    open.value = '';
  });
  showPassword.addEventListener('change', () => {
    password.type = showPassword.checked ? 'text' : 'password';
  });
  scrambleButton.addEventListener('click', () => run(true));
  unscrambleButton.addEventListener('click', () => run(false));
  copyButton.addEventListener('click', copyResult);
  // Select-all in the result box selects the result, as in a text box.
  result.addEventListener('keydown', (event) => {
    if ((event.ctrlKey || event.metaKey) && !event.altKey && event.key.toLowerCase() === 'a') {
      event.preventDefault();
      getSelection().selectAllChildren(result);
    }
  });
  saveButton.addEventListener('click', saveResult);

  // A file dropped anywhere on the page is opened; dropped text goes into
  // the text box as usual.
  const carriesFiles = (event) => event.dataTransfer && event.dataTransfer.types.includes('Files');
  document.addEventListener('dragover', (event) => {
    if (!carriesFiles(event)) return;
    event.preventDefault();
    event.dataTransfer.dropEffect = 'copy';
    document.body.classList.add('dropping');
  });
  document.addEventListener('dragleave', (event) => {
    if (!event.relatedTarget) document.body.classList.remove('dropping');
  });
  document.addEventListener('drop', (event) => {
    if (!carriesFiles(event)) return;
    event.preventDefault();
    document.body.classList.remove('dropping');
    if (event.dataTransfer.files.length) openFile(event.dataTransfer.files[0]);
  });

  // The library compiles as the page loads (fetching nothing, not even its
  // inlined WebAssembly) and comes back ready; a failure is shown.
  new Promise((resolve) => resolve(createVeltrixLibrary())).then((lib) => {
    library = bindLibrary(lib);
    scrambleButton.disabled = false;
    unscrambleButton.disabled = false;
    say('');
  }, (failure) => {
    say(`The page could not start its library (${failure}).`);
  });
})();
