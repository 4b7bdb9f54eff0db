// Drives the page in headless Chromium as a person would: clicks, typing,
// pasting, opening and dropping files, saving. It talks the DevTools
// protocol over a pipe (the browser reads commands on its descriptor 3 and
// writes answers and events on 4, each message JSON ended by a NUL), so it
// needs nothing but Node and the browser.
//
// Every page fails its test on any request but the page itself, on any
// uncaught exception or error logged, and on any content-policy violation.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before } from 'node:test';
import { pathToFileURL } from 'node:url';

const TIMEOUT_MS = 20000;

// What the tests are given by CTest.
export const config = {
  page: required('VELTRIX_PAGE'),
  chromium: process.env.VELTRIX_CHROMIUM || 'chromium',
};

export function required(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: run the browser tests through ctest (the web preset)`);
  return value;
}

const scratchDirs = [];
process.on('exit', () => {
  for (const dir of scratchDirs) rmSync(dir, { recursive: true, force: true });
});

// A fresh directory, removed when the test ends.
export function scratchDir() {
  const dir = mkdtempSync(join(tmpdir(), 'veltrix-web-'));
  scratchDirs.push(dir);
  return dir;
}

// The script that runs before the page's own: it lets a test queue the
// numbers that crypto.getRandomValues gives next, and counts its calls.
const PAGE_HOOKS = `(() => {
  const draw = crypto.getRandomValues.bind(crypto);
  const queued = [];
  const calls = { count: 0 };
  Object.defineProperty(window, '__randomQueue', { value: queued });
  Object.defineProperty(window, '__randomCalls', { value: calls });
  crypto.getRandomValues = (array) => {
    calls.count += 1;
    if (queued.length === 0) return draw(array);
    for (let i = 0; i < array.length; ++i) array[i] = queued.shift();
    return array;
  };
})();
// And it lets a test make the library's allocations fail, as they do when
// the browser gives the page no more memory.
(() => {
  const failing = { on: false };
  Object.defineProperty(window, '__failAllocations', { value: failing });
  let make;
  Object.defineProperty(window, 'createVeltrixLibrary', {
    configurable: true,
    set(value) { make = value; },
    get() {
      return (...args) => Promise.resolve(make(...args)).then((lib) => {
        const malloc = lib._malloc;
        lib._malloc = (size) => (failing.on ? 0 : malloc(size));
        return lib;
      });
    },
  });
})();
// And it keeps what the page hands the browser to save: the Blob behind
// each object URL, and for each click on a link with a download name that
// name and Blob. Unless real downloads are on, the click stops there: the
// browser starts only some ten downloads in quick succession from one page
// and silently drops the next, so the tests read the bytes from here.
(() => {
  const blobs = new Map();
  const saves = [];
  const downloading = { on: false };
  Object.defineProperty(window, '__saves', { value: saves });
  Object.defineProperty(window, '__realDownloads', { value: downloading });
  const makeURL = URL.createObjectURL;
  URL.createObjectURL = (object) => {
    const url = makeURL(object);
    blobs.set(url, object);
    return url;
  };
  window.addEventListener('click', (event) => {
    const link = event.target instanceof Element && event.target.closest('a[download]');
    if (!link) return;
    saves.push({ name: link.download, blob: blobs.get(link.href) });
    if (!downloading.on) event.preventDefault();
  }, true);
})();`;

export async function waitUntil(what, check, timeoutMs = TIMEOUT_MS) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

// A browser as on a computer with a mouse, or (`mouse` false) as headless
// Chromium is of itself: with no pointer at all.
export async function launchBrowser({ mouse = true } = {}) {
  const profile = scratchDir();
  const args = [
    '--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--disable-default-apps', '--disable-extensions',
    '--mute-audio', `--user-data-dir=${profile}`, '--remote-debugging-pipe', '--window-size=1000,1200',
  ];
  if (mouse) {
    args.push('--blink-settings=primaryPointerType=4,availablePointerTypes=4,primaryHoverType=2,availableHoverTypes=2');
  }
  // Chromium's sandbox refuses to start as root.
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const child = spawn(config.chromium, [...args, 'about:blank'], { stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'] });
  const log = [];
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (chunk) => log.push(chunk));
  const exited = new Promise((resolve) => child.on('exit', resolve));

  let nextId = 1;
  const pending = new Map();
  const listeners = new Set();
  let buffered = '';
  // Decoded as a stream, so a character split between two reads stays whole.
  child.stdio[4].setEncoding('utf8');
  child.stdio[4].on('data', (chunk) => {
    buffered += chunk;
    for (let end; (end = buffered.indexOf('\0')) !== -1;) {
      const reply = JSON.parse(buffered.slice(0, end));
      buffered = buffered.slice(end + 1);
      if (reply.id && pending.has(reply.id)) {
        const { resolve, reject, method } = pending.get(reply.id);
        pending.delete(reply.id);
        if (reply.error) reject(new Error(`${method}: ${reply.error.message}`));
        else resolve(reply.result);
      } else if (reply.method) {
        for (const listener of listeners) listener(reply);
      }
    }
  });
  child.on('exit', () => {
    for (const { reject, method } of pending.values()) reject(new Error(`${method}: the browser ended\n${log.join('')}`));
    pending.clear();
  });

  // One DevTools command, to the browser or (with a session) to a page.
  function send(method, params = {}, sessionId = undefined) {
    const id = nextId++;
    const message = { id, method, params };
    if (sessionId) message.sessionId = sessionId;
    return new Promise((resolve, reject) => {
      pending.set(id, { resolve, reject, method });
      child.stdio[3].write(JSON.stringify(message) + '\0');
    });
  }
  const listen = (listener) => {
    listeners.add(listener);
    return () => listeners.delete(listener);
  };

  const downloads = scratchDir();
  await send('Browser.setDownloadBehavior', { behavior: 'allowAndName', downloadPath: downloads, eventsEnabled: true });
  await send('Browser.grantPermissions', { permissions: ['clipboardReadWrite', 'clipboardSanitizedWrite'] });

  return {
    send,
    listen,
    downloads,
    async open(url = pathToFileURL(config.page).href) {
      return openPage(this, url);
    },
    // A fresh page for `body`, checked afterwards like every page.
    async withPage(body) {
      const page = await this.open();
      let passed = false;
      try {
        await body(page);
        passed = true;
      } finally {
        await page.close({ check: passed });
      }
    },
    async close() {
      try {
        await send('Browser.close');
      } catch {
        // it may end before it answers
      }
      let timer;
      await Promise.race([exited, new Promise((resolve) => { timer = setTimeout(resolve, 5000); })]);
      clearTimeout(timer);
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
    },
  };
}

// One browser for the tests of a file, started before the first and ended
// after the last; each test gets a fresh page of it.
export function pagesOfOneBrowser() {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });
  return (body) => browser.withPage(body);
}

async function openPage(browser, url) {
  const { targetId } = await browser.send('Target.createTarget', { url: 'about:blank' });
  const { sessionId } = await browser.send('Target.attachToTarget', { targetId, flatten: true });
  const send = (method, params = {}) => browser.send(method, params, sessionId);

  // Everything the page asked for, and everything that went wrong in it.
  const requests = [];
  const problems = [];
  // Those waiting for a problem to be reported: what they wait for, and
  // how to wake them.
  const problemWaiters = new Set();
  const report = (problem) => {
    problems.push(problem);
    for (const waiter of problemWaiters) if (waiter.matches(problem)) waiter.wake();
  };
  const stopListening = browser.listen((event) => {
    if (event.sessionId !== sessionId) return;
    const { method, params } = event;
    if (method === 'Network.requestWillBeSent') {
      if (params.request.url !== url) requests.push(params.request.url);
    } else if (method === 'Network.webSocketCreated') {
      requests.push(params.url);
    } else if (method === 'Fetch.requestPaused') {
      if (params.request.url === url) {
        send('Fetch.continueRequest', { requestId: params.requestId });
      } else {
        requests.push(params.request.url);
        send('Fetch.failRequest', { requestId: params.requestId, errorReason: 'BlockedByClient' });
      }
    } else if (method === 'Runtime.exceptionThrown') {
      report(`exception: ${params.exceptionDetails.exception?.description ?? params.exceptionDetails.text}`);
    } else if (method === 'Runtime.consoleAPICalled' && (params.type === 'error' || params.type === 'warning')) {
      report(`console ${params.type}: ${params.args.map((a) => a.value ?? a.description).join(' ')}`);
    } else if (method === 'Log.entryAdded' && (params.entry.level === 'error' || params.entry.source === 'security')) {
      report(`log: ${params.entry.text}`);
    }
  });

  await send('Network.enable');
  await send('Fetch.enable', { patterns: [{ urlPattern: '*' }] });
  await send('Runtime.enable');
  await send('Log.enable');
  await send('Page.enable');
  await send('Page.addScriptToEvaluateOnNewDocument', { source: PAGE_HOOKS });
  // The downloads of this page, by their id.
  const downloads = new Map();
  const stopDownloads = browser.listen(({ method, params, sessionId: from }) => {
    if (from) return;
    if (method === 'Browser.downloadWillBegin') downloads.set(params.guid, { name: params.suggestedFilename });
    if (method === 'Browser.downloadProgress' && downloads.has(params.guid)) downloads.get(params.guid).state = params.state;
  });

  const loaded = new Promise((resolve) => {
    const stop = browser.listen((event) => {
      if (event.sessionId === sessionId && event.method === 'Page.loadEventFired') {
        stop();
        resolve();
      }
    });
  });
  await send('Page.navigate', { url });
  await loaded;

  async function evaluate(expression) {
    const { result, exceptionDetails } = await send('Runtime.evaluate', {
      expression, awaitPromise: true, returnByValue: true, userGesture: true,
    });
    if (exceptionDetails) throw new Error(`${expression}: ${exceptionDetails.exception?.description ?? exceptionDetails.text}`);
    return result.value;
  }

  const element = (id) => `document.getElementById(${JSON.stringify(id)})`;
  // The screen the page is shown on, as the window is until a test
  // emulates another.
  let metrics = { width: 1000, height: 1200, deviceScaleFactor: 1, mobile: false };
  let touching = false;

  // The centre of a control a person can use: on the screen, enabled.
  async function centreOf(id) {
    const where = await evaluate(`(() => {
      const el = ${element(id)};
      if (!el) return 'missing';
      if (el.disabled) return 'disabled';
      el.scrollIntoView({ block: 'center' });
      const box = el.getBoundingClientRect();
      if (box.width === 0 || box.height === 0) return 'hidden';
      const x = box.left + box.width / 2, y = box.top + box.height / 2;
      const hit = document.elementFromPoint(x, y);
      if (hit !== el && !el.contains(hit)) return 'covered';
      return { x, y };
    })()`);
    if (typeof where === 'string') throw new Error(`#${id} cannot be used: ${where}`);
    return where;
  }

  // Does `action` and waits for the page to say something new in its
  // status line (it does when a file has been read).
  async function afterStatusChange(what, action) {
    const changed = evaluate(`new Promise((resolve) => new MutationObserver((changes, observer) => {
      observer.disconnect();
      resolve(true);
    }).observe(${element('status')}, { childList: true, characterData: true, subtree: true }))`);
    await action();
    let timer;
    const timeout = new Promise((resolve, reject) => {
      timer = setTimeout(() => reject(new Error(`timed out waiting for ${what}`)), TIMEOUT_MS);
    });
    await Promise.race([changed, timeout]).finally(() => clearTimeout(timer));
  }

  async function key(keyName, { code = keyName, keyCode = 0, text, modifiers = 0, commands } = {}) {
    const common = { key: keyName, code, windowsVirtualKeyCode: keyCode, modifiers };
    await send('Input.dispatchKeyEvent', { type: text ? 'keyDown' : 'rawKeyDown', text, commands, ...common });
    await send('Input.dispatchKeyEvent', { type: 'keyUp', ...common });
  }

  // The name and bytes of the page's save number `index`, its Blob read
  // back in the page and carried over as base64.
  async function savedFile(index) {
    const { name, base64 } = await evaluate(`(async () => {
      const { name, blob } = window.__saves[${index}];
      if (!(blob instanceof Blob)) return { name, base64: null };
      const bytes = new Uint8Array(await blob.arrayBuffer());
      let binary = '';
      for (let at = 0; at < bytes.length; at += 0x8000) {
        binary += String.fromCharCode(...bytes.subarray(at, at + 0x8000));
      }
      return { name, base64: btoa(binary) };
    })()`);
    if (base64 === null) throw new Error(`the page saved ${name} from no Blob it made`);
    return { name, bytes: Buffer.from(base64, 'base64') };
  }

  const page = {
    url,
    send,
    evaluate,
    requests,
    problems,

    // Resolves once a problem that `matches` has been reported, by then or
    // later, as the browser's events arrive in their own time.
    problemReported(what, matches) {
      if (problems.some(matches)) return Promise.resolve();
      let waiter;
      let timer;
      return new Promise((resolve, reject) => {
        waiter = { matches, wake: resolve };
        problemWaiters.add(waiter);
        timer = setTimeout(() => reject(new Error(`timed out waiting for ${what}: ${problems.join('\n')}`)), TIMEOUT_MS);
      }).finally(() => {
        clearTimeout(timer);
        problemWaiters.delete(waiter);
      });
    },

    async ready() {
      try {
        await waitUntil('the library to start', () => evaluate(`!${element('scramble')}.disabled`));
      } catch (failure) {
        throw new Error(`${failure.message}: ${await page.read('status')}\n${problems.join('\n')}`);
      }
    },

    async click(id) {
      const { x, y } = await centreOf(id);
      await send('Input.dispatchMouseEvent', { type: 'mouseMoved', x, y });
      await send('Input.dispatchMouseEvent', { type: 'mousePressed', x, y, button: 'left', clickCount: 1 });
      await send('Input.dispatchMouseEvent', { type: 'mouseReleased', x, y, button: 'left', clickCount: 1 });
    },

    // Clicks into a field and empties it, as select-all and delete would.
    async clear(id) {
      await page.click(id);
      await key('a', { code: 'KeyA', keyCode: 65, modifiers: 2, commands: ['selectAll'] });
      await key('Delete', { keyCode: 46 });
    },

    // Key by key, as typed.
    async type(id, characters) {
      await page.clear(id);
      for (const c of characters) await key(c, { text: c });
    },

    // All at once, through the clipboard, as pasted.
    async paste(id, text) {
      await evaluate(`navigator.clipboard.writeText(${JSON.stringify(text)})`);
      await page.clear(id);
      await key('v', { code: 'KeyV', keyCode: 86, modifiers: 2, commands: ['paste'] });
    },

    key,

    // A field's value, or the text of any other element, as the document
    // holds it (the result box draws only what is in view).
    async read(id) {
      return evaluate(`(() => { const el = ${element(id)}; return 'value' in el ? el.value : el.textContent; })()`);
    },

    async focused() {
      return evaluate('document.activeElement && document.activeElement.id');
    },

    async visible(id) {
      return evaluate(`(() => {
        const el = ${element(id)};
        const box = el.getBoundingClientRect();
        return box.width > 0 && box.height > 0 && getComputedStyle(el).visibility === 'visible';
      })()`);
    },

    // The program's message as shown beneath the plain words, with the
    // kind of both ('refusal', 'caution' or '' when none is shown).
    async message() {
      return evaluate(`(() => {
        const el = ${element('message')};
        const shown = getComputedStyle(el).display !== 'none';
        return { text: shown ? ${element('message-program')}.innerText.trim() : '', kind: shown ? el.className : '' };
      })()`);
    },

    // The plain words the page shows first, above the program's message.
    async words() {
      return evaluate(`(() => {
        const el = ${element('message')};
        return getComputedStyle(el).display === 'none' ? '' : ${element('message-words')}.innerText.trim();
      })()`);
    },

    // The browser as a phone or a computer, light or dark: `width` in CSS
    // pixels, `touch` for a finger in place of a mouse.
    async emulate({ width = 1000, height = 1200, dark = false, touch = false } = {}) {
      metrics = { width, height, deviceScaleFactor: 1, mobile: width < 600 };
      await send('Emulation.setDeviceMetricsOverride', metrics);
      await send('Emulation.setEmulatedMedia', { features: [{ name: 'prefers-color-scheme', value: dark ? 'dark' : 'light' }] });
      // Touch once turned off leaves the page with no pointer at all (as
      // headless Chromium is of itself), not the mouse it was started with:
      // so it is turned off only where it was on.
      if (touch || touching) await send('Emulation.setTouchEmulationEnabled', { enabled: touch, maxTouchPoints: touch ? 5 : 1 });
      touching = touch;
    },

    // Types the password, clicks "scramble" or "unscramble" and reads what
    // the page shows: the result and the program's message.
    async run(button, password) {
      await page.type('password', password);
      await page.click(button);
      return { result: await page.read('result'), message: await page.message() };
    },

    async disabled(id) {
      return evaluate(`${element(id)}.disabled`);
    },

    // The accessible name a screen reader gives the control.
    async accessibleName(id) {
      const { root } = await send('DOM.getDocument', { depth: 0 });
      const { nodeId } = await send('DOM.querySelector', { nodeId: root.nodeId, selector: `#${id}` });
      const { nodes } = await send('Accessibility.getPartialAXTree', { nodeId, fetchRelatives: false });
      return nodes[0]?.name?.value ?? '';
    },

    // Opens a file from disk through the file button.
    async openFile(path) {
      const { root } = await send('DOM.getDocument', { depth: 0 });
      const { nodeId } = await send('DOM.querySelector', { nodeId: root.nodeId, selector: '#open' });
      await afterStatusChange(`${path} to open`, () => send('DOM.setFileInputFiles', { nodeId, files: [path] }));
    },

    // Drags a file from disk onto the text box and drops it there.
    async dropFile(path) {
      const { x, y } = await centreOf('text');
      const data = { items: [], files: [path], dragOperationsMask: 1 };
      await afterStatusChange(`${path} to open`, async () => {
        for (const type of ['dragEnter', 'dragOver', 'drop']) await send('Input.dispatchDragEvent', { type, x, y, data });
      });
    },

    // Clicks Save and gives what the page handed the browser to write: the
    // file's name and bytes.
    async save() {
      const before = await evaluate('window.__saves.length');
      await page.click('save');
      await waitUntil('the page to save', () => evaluate(`window.__saves.length > ${before}`));
      return savedFile(before);
    },

    // Clicks Save, lets the browser really download, and gives the file it
    // wrote: its name and bytes, with what the page handed it beside them.
    async download() {
      const before = new Set(downloads.keys());
      const saves = await evaluate('window.__realDownloads.on = true, window.__saves.length');
      try {
        await page.click('save');
        const guid = await waitUntil('the download', () =>
          [...downloads.keys()].find((id) => !before.has(id) && downloads.get(id).state === 'completed'));
        const written = { name: downloads.get(guid).name, bytes: readFileSync(join(browser.downloads, guid)) };
        return { ...written, handed: await savedFile(saves) };
      } finally {
        await evaluate('window.__realDownloads.on = false');
      }
    },

    // The numbers crypto.getRandomValues gives next, in order.
    async queueRandom(numbers) {
      await evaluate(`window.__randomQueue.push(...${JSON.stringify(numbers)})`);
    },

    async randomLeft() {
      return evaluate('window.__randomQueue.length');
    },

    async randomCalls() {
      return evaluate('window.__randomCalls.count');
    },

    // The whole page, through a viewport made as tall as the page for the
    // moment: a capture beyond the viewport would draw it under other
    // settings (no touch, say) and leave out what the browser draws only
    // in view. Taken two frames on, when the taller viewport is drawn.
    async screenshot(path) {
      const height = await evaluate('document.documentElement.scrollHeight');
      await send('Emulation.setDeviceMetricsOverride', { ...metrics, height: Math.max(metrics.height, height) });
      try {
        await evaluate('new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)))');
        const { data } = await send('Page.captureScreenshot', { format: 'png' });
        writeFileSync(path, Buffer.from(data, 'base64'));
      } finally {
        await send('Emulation.setDeviceMetricsOverride', metrics);
      }
    },

    // Fails when the page asked for anything but itself or had a problem.
    async close({ check = true } = {}) {
      stopListening();
      stopDownloads();
      await browser.send('Target.closeTarget', { targetId });
      if (!check) return;
      if (requests.length) throw new Error(`the page made requests: ${requests.join(', ')}`);
      if (problems.length) throw new Error(`the page had problems:\n${problems.join('\n')}`);
    },
  };
  await page.ready();
  return page;
}
