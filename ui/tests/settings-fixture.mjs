// The settings page under test: scripted answers of a signed-in user with some history, a fixed
// clock and time zone, the page's own record of the calls it made, and commands that a test can
// hold back to see what the page does while they run.
import assert from 'node:assert/strict';
import { afterEach } from 'node:test';

import { answer, openPage } from './support.mjs';

export const DAY_MS = 86_400_000;
// 00:30 on 16 July 2025 in Berlin (UTC+2), still 15 July in UTC: the page's "today" must be the
// local date.
export const NOW = Date.UTC(2025, 6, 15, 22, 30);
export const OFFSET = 120;
export const TODAY = Math.floor((NOW + OFFSET * 60_000) / DAY_MS);

const WAIT_MS = 5000;

export const SETTINGS = {
  shortcut: 'ControlRight',
  languages: [],
  microphone: null,
  saveHistoryLocally: true,
  restoreClipboard: true,
  launchAtLogin: false,
  minHoldMs: 300,
  apiBaseUrl: 'https://orvane.example',
};

export const ACCOUNT = {
  id: 7,
  name: 'Ada Lovelace',
  email: 'ada@example.org',
  historySyncEnabled: false,
  usage: {
    plan: 'pro',
    secondsUsed: 1830.0,
    secondsAllowed: 3600,
    resetsAt: '2025-08-01T00:00:00Z',
  },
  transcription: {
    provider: 'mistral',
    providerName: 'Mistral',
    model: 'voxtral-mini',
    ownKey: false,
  },
};

export const entries = (count, from = 1) =>
  Array.from({ length: count }, (_, i) => ({
    id: from + i,
    term: `Term ${from + i}`,
    replacements: i % 2 ? [] : [`term ${from + i}`, `turm ${from + i}`],
  }));

export const DICTIONARY = {
  entries: [
    { id: 1, term: 'Orvane', replacements: ['or vane', 'orvain'] },
    { id: 2, term: 'CBOM', replacements: ['SBOM', 'sea bomb'] },
    { id: 3, term: 'Kubernetes', replacements: [] },
  ],
  maxEntries: 50,
  maxReplacements: 10,
  contextBias: true,
};

export const STATS = {
  totalWords: 5400,
  totalAudioSeconds: 2700.0,
  totalDictations: 87,
  days: [
    { day: TODAY - 20, words: 300, audioSeconds: 140.0, dictations: 4 },
    { day: TODAY - 12, words: 80, audioSeconds: 45.0, dictations: 2 },
    { day: TODAY - 6, words: 420, audioSeconds: 210.0, dictations: 5 },
    { day: TODAY - 5, words: 900, audioSeconds: 455.0, dictations: 9 },
    { day: TODAY - 2, words: 40, audioSeconds: 10.0, dictations: 1 },
    { day: TODAY - 1, words: 640, audioSeconds: 300.0, dictations: 6 },
    { day: TODAY, words: 1500, audioSeconds: 600.0, dictations: 12 },
  ],
};

export const HISTORY = [
  {
    id: 31,
    text: 'Send the quarterly figures to Maria before the review on Thursday.',
    language: 'en',
    audioSeconds: 4.2,
    createdAt: NOW - 20 * 60_000,
  },
  {
    id: 30,
    text: 'Reminder: the build server moves to the new rack on Monday,\nso nightly jobs pause for an hour.',
    language: 'en',
    audioSeconds: 6.8,
    createdAt: NOW - 3 * 3_600_000,
  },
  {
    id: 29,
    text: 'Thanks for the notes, I will fold them into the draft.',
    language: 'en',
    audioSeconds: 3.1,
    createdAt: NOW - 27 * 3_600_000,
  },
];

export const UP_TO_DATE = {
  currentVersion: '0.1.1',
  latestVersion: '0.1.1',
  updateAvailable: false,
  notes: null,
  downloadUrl: null,
  pageUrl: 'https://orvane.example/download',
  canInstall: false,
};

export const AVAILABLE = {
  currentVersion: '0.1.1',
  latestVersion: '0.2.0',
  updateAvailable: true,
  notes: 'Faster start-up.\nThe pill follows the mouse to the right monitor.',
  downloadUrl: 'https://orvane.example/orvane-0.2.0.exe',
  pageUrl: 'https://orvane.example/releases/0.2.0',
  canInstall: true,
};

export const ok = (value) => ({ ok: value });

// Every command the page sends answered; a test replaces the answers it is about.
export function scripted(overrides = {}) {
  return {
    get_settings: ok(SETTINGS),
    save_settings: ok(SETTINGS),
    list_microphones: ok(['Built-in Microphone', 'USB Headset']),
    set_hotkey_paused: ok(null),
    get_account: ok(ACCOUNT),
    sign_in: ok(null),
    sign_out: ok(null),
    set_history_sync: ok({ ...ACCOUNT, historySyncEnabled: true }),
    open_billing: ok(null),
    open_transcription_settings: ok(null),
    get_dictionary: ok(DICTIONARY),
    add_dictionary_entry: ok({ id: 99, term: 'new', replacements: [] }),
    update_dictionary_entry: ok({ id: 1, term: 'edited', replacements: [] }),
    delete_dictionary_entry: ok(null),
    list_history: ok(HISTORY),
    delete_history_entry: ok(true),
    clear_history: ok(null),
    get_stats: ok(STATS),
    app_version: ok('0.1.1'),
    get_update_status: ok(UP_TO_DATE),
    check_for_update: ok(UP_TO_DATE),
    install_update: ok(null),
    ...overrides,
  };
}

// Keeps, in the page, every command call in the order the page made it, and counts the calls
// whose answer the page has not yet taken in. A count is dropped a task after the answer's text
// was read, when the page has acted on it (and counted the calls that it made in turn).
const RECORD_CALLS = () => {
  window.__calls = [];
  window.__pending = 0;
  const original = window.fetch;
  window.fetch = function (url, init) {
    if (!String(url).endsWith('/_host/invoke')) return original.apply(this, arguments);
    const { cmd, args } = JSON.parse(init.body);
    window.__calls.push({ cmd, args });
    window.__pending++;
    const done = () => setTimeout(() => window.__pending--, 0);
    return original.apply(this, arguments).then(
      (response) => {
        const text = response.text.bind(response);
        response.text = () => text().finally(done);
        return response;
      },
      (error) => {
        done();
        throw error;
      },
    );
  };
};

export const PAGE_OPTIONS = {
  viewport: { width: 1100, height: 740 },
  locale: 'en-US',
  timezoneId: 'Europe/Berlin',
  clock: NOW,
  permissions: ['clipboard-read', 'clipboard-write'],
  initScript: RECORD_CALLS,
};

function withTimeout(promise, what) {
  let timer;
  const lapse = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what} within ${WAIT_MS} ms`)), WAIT_MS);
  });
  return Promise.race([promise, lapse]).finally(() => clearTimeout(timer));
}

// Commands held back on their way to the host, so a test sees the page while they run. The
// interception is set up at the first hold only: it slows every call down.
function holder(page) {
  const gates = new Map();
  let routed = false;
  const handler = async (route) => {
    const gate = gates.get(route.request().postDataJSON().cmd);
    if (!gate) return route.continue();
    gate.routes.push(route);
    gate.check();
  };
  const hold = async (cmd) => {
    if (!routed) {
      routed = true;
      await page.route('**/_host/invoke', handler);
    }
    const waiters = [];
    let released = 0;
    const gate = {
      routes: [],
      arrived: 0,
      check() {
        this.arrived = this.routes.length + released;
        for (const waiter of [...waiters]) {
          if (this.arrived >= waiter.n) {
            waiters.splice(waiters.indexOf(waiter), 1);
            waiter.resolve();
          }
        }
      },
    };
    gates.set(cmd, gate);
    return {
      // Resolves once the n-th call of the command has reached the gate.
      arrived: (n = 1) =>
        withTimeout(
          new Promise((resolve) => {
            waiters.push({ n, resolve });
            gate.check();
          }),
          `${cmd} call ${n} did not arrive`,
        ),
      count: () => gate.routes.length + released,
      // Lets the oldest held call go on to the host.
      release: async () => {
        const route = gate.routes.shift();
        assert.ok(route, `no ${cmd} call is held`);
        released++;
        await route.continue();
      },
      // Lets every held call and all later ones through.
      open: async () => {
        gates.delete(cmd);
        for (const route of gate.routes.splice(0)) await route.continue();
      },
    };
  };
  return hold;
}

// The page the running test opened last.
let current = null;

// For a suite: after each test, the page it opened last must not have thrown, and is closed.
export function closeEachTest() {
  afterEach(async () => {
    const settings = current;
    current = null;
    if (!settings) return;
    assert.deepEqual(settings.errors, [], 'the page threw');
    await settings.close();
  });
}

// Opens the settings page with `overrides` over the scripted answers. `dialogs` collects the
// alert and confirmation texts; `confirmWith` is what a confirmation box answers.
export async function openSettings(overrides = {}) {
  await answer(scripted(overrides));
  const opened = await openPage('/settings.html', PAGE_OPTIONS);
  const { page } = opened;
  const dialogs = [];
  const dialogWaiters = [];
  const settings = {
    page,
    errors: opened.errors,
    dialogs,
    confirmWith: true,
    // Resolves with the texts once n boxes have shown.
    untilDialogs: (n) =>
      withTimeout(
        new Promise((resolve) => {
          dialogWaiters.push({ n, resolve });
          onDialogCount();
        }),
        `${n} dialog box(es) did not show`,
      ),
    hold: holder(page),
    close: async () => {
      page.off('dialog', onDialog);
      await page.unrouteAll({ behavior: 'ignoreErrors' });
      await page.emulateMedia({ colorScheme: 'light' });
      await opened.close();
    },
  };
  function onDialogCount() {
    for (const waiter of [...dialogWaiters]) {
      if (dialogs.length < waiter.n) continue;
      dialogWaiters.splice(dialogWaiters.indexOf(waiter), 1);
      waiter.resolve([...dialogs]);
    }
  }
  function onDialog(dialog) {
    dialogs.push(dialog.message());
    if (dialog.type() === 'confirm' && !settings.confirmWith) dialog.dismiss();
    else dialog.accept();
    onDialogCount();
  }
  page.on('dialog', onDialog);
  current = settings;
  return settings;
}

// Opens the settings page with `cmd` held back from its start-up on: gives back the page and
// the command's gate.
export async function openHolding(cmd, overrides = {}) {
  const settings = await openSettings(overrides);
  await idle(settings.page);
  const gate = await settings.hold(cmd);
  await settings.page.reload();
  await gate.arrived();
  return { settings, gate };
}

// Waits until the page has taken in every answer (held calls never are).
export async function idle(page) {
  try {
    await page.waitForFunction(() => window.__pending === 0, null, { timeout: WAIT_MS });
  } catch {
    assert.fail(`the page kept waiting for answers: ${JSON.stringify(await pageCalls(page))}`);
  }
}

// Opens the settings page and waits until its start-up has finished; with `tab`, then shows
// that tab and waits for its load.
export async function openStarted(overrides = {}, tab = null) {
  const settings = await openSettings(overrides);
  await idle(settings.page);
  if (tab) {
    await settings.page.click(`.tab[data-tab="${tab}"]`);
    await idle(settings.page);
  }
  return settings;
}

// The calls the page has made so far, oldest first.
export function pageCalls(page) {
  return page.evaluate(() => window.__calls);
}

// Waits until the page has made a call of `cmd` (the n-th one) and gives back all its calls.
export async function untilCalled(page, cmd, n = 1) {
  try {
    await page.waitForFunction(
      ([cmd, n]) => window.__calls.filter((c) => c.cmd === cmd).length >= n,
      [cmd, n],
      { timeout: WAIT_MS },
    );
  } catch {
    assert.fail(
      `the page did not call ${cmd} ${n} time(s): ${JSON.stringify(await pageCalls(page))}`,
    );
  }
  return pageCalls(page);
}

// Waits until the page has made `n` calls in all.
export async function untilCallCount(page, n) {
  try {
    await page.waitForFunction((n) => window.__calls.length >= n, n, { timeout: WAIT_MS });
  } catch {
    assert.fail(`the page made fewer than ${n} calls: ${JSON.stringify(await pageCalls(page))}`);
  }
}

export const argsOf = (calls, cmd) => calls.filter((c) => c.cmd === cmd).map((c) => c.args);

// The text of an element, or null while it is hidden.
export function shownText(page, selector) {
  return page.evaluate((selector) => {
    const node = document.querySelector(selector);
    return node && node.checkVisibility() ? node.textContent : null;
  }, selector);
}

export async function untilText(page, selector, text) {
  try {
    await page.waitForFunction(
      ([selector, text]) => {
        const node = document.querySelector(selector);
        return node && node.checkVisibility() && node.textContent === text;
      },
      [selector, text],
      { timeout: WAIT_MS },
    );
  } catch {
    assert.fail(
      `${selector} did not show ${JSON.stringify(text)}: it shows ${JSON.stringify(await shownText(page, selector))}`,
    );
  }
}
