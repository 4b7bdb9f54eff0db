// The page around the library: it takes the bytes to work on from the text
// box or from an opened file, hands them with the password to the library,
// and shows what comes back. Every check, message and byte of the format is
// the library's; this script only moves bytes and words.
'use strict';

(() => {
  const control = (id) => document.getElementById(id);
  const text = control('text');
  const open = control('open');
  const password = control('password');
  const showPassword = control('show-password');
  const scrambleButton = control('scramble');
  const unscrambleButton = control('unscramble');
  const status = control('status');
  const message = control('message');
  const result = control('result');
  const copyButton = control('copy');
  const saveButton = control('save');

  const encoder = new TextEncoder();
  // A byte order mark stays a part of the text it starts.
  const decoder = new TextDecoder('utf-8', { ignoreBOM: true });
  const strictDecoder = new TextDecoder('utf-8', { ignoreBOM: true, fatal: true });

  // The library's two calls over byte arrays. Each gives the text, the
  // program's refusal (empty unless refused) and its caution (empty unless
  // the closing marker line was missing).
  function bindLibrary(lib) {
    const copyIn = (bytes) => {
      const at = lib._malloc(Math.max(bytes.length, 1));
      lib.HEAPU8.set(bytes, at);
      return at;
    };
    const call = (entry, input, secret) => {
      const secretBytes = encoder.encode(secret);
      const inputAt = copyIn(input);
      const secretAt = copyIn(secretBytes);
      let outcome;
      try {
        outcome = entry(inputAt, input.length, secretAt, secretBytes.length);
      } finally {
        lib.HEAPU8.fill(0, secretAt, secretAt + secretBytes.length);
        secretBytes.fill(0);
        lib._free(secretAt);
        lib._free(inputAt);
      }
      try {
        const at = lib._veltrix_outcome_text(outcome);
        const size = lib._veltrix_outcome_text_size(outcome) >>> 0;
        return {
          bytes: lib.HEAPU8.slice(at, at + size),
          refusal: lib.UTF8ToString(lib._veltrix_outcome_refusal(outcome)).trim(),
          caution: lib.UTF8ToString(lib._veltrix_outcome_caution(outcome)).trim(),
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
  // What Save writes: { bytes, extension }.
  let current = null;

  function say(words) {
    status.textContent = words;
  }

  function showMessage(words, kind) {
    message.textContent = words;
    message.className = words ? kind : '';
  }

  function showResult(bytes, extension) {
    current = bytes ? { bytes, extension } : null;
    result.value = bytes ? decoder.decode(bytes) : '';
    saveButton.disabled = !bytes;
    copyButton.disabled = !bytes || exactText(bytes) === null;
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

  function run(scrambling) {
    const input = opened ? opened.bytes : encoder.encode(text.value);
    let outcome;
    try {
      outcome = scrambling ? library.scramble(input, password.value) : library.unscramble(input, password.value);
    } catch (failure) {
      showResult(null);
      showMessage(`The page could not finish (${failure}). Reload it to go on.`, 'refusal');
      return;
    }
    if (outcome.refusal) {
      // A refusal stands in place of a result; the input stays as it was.
      showResult(null);
      showMessage(outcome.refusal, 'refusal');
      say('');
      return;
    }
    showResult(outcome.bytes, scrambling ? '.SCR' : '.TXT');
    showMessage(outcome.caution, 'caution');
    if (!copyButton.disabled) {
      say(scrambling ? 'Scrambled.' : 'Unscrambled.');
    } else {
      say('The result holds bytes beyond plain text, which copying would change: ' +
          (scrambling ? 'Save it and send the file.' : 'Save it to keep them.'));
    }
  }

  async function copyResult() {
    const words = exactText(current.bytes);
    try {
      await navigator.clipboard.writeText(words);
    } catch {
      // Without the clipboard interface, the browser copies the selection.
      result.select();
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
    text.value = decoder.decode(bytes);
    showResult(null);
    showMessage('', '');
    say(`Opened ${file.name} (${bytes.length} bytes). Scramble and Unscramble take its bytes as they are; ` +
        'an edit of the text takes the text instead.');
  }

  text.addEventListener('input', () => {
    if (opened) say('');
    opened = null;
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
