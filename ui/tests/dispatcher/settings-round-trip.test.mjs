// The settings page against the program's own command dispatcher (on the platform's test
// doubles): a change on the page travels through save_settings into settings.json on disk.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { after, before, test } from 'node:test';
import { chromium } from 'playwright-core';

import { CHROMIUM_FLAGS, TOKEN_HEADER, startHost } from '../support.mjs';

const WAIT_MS = 10_000;
let host;
let browser;

before(async () => {
  const executable = process.env.ORVANE_DISPATCHER_HOST;
  assert.ok(executable, 'ORVANE_DISPATCHER_HOST names the dispatcher host program');
  host = await startHost(executable);
  browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: CHROMIUM_FLAGS });
});

after(async () => {
  await browser?.close();
  if (!host) return;
  host.child.stdin.end();
  const code = await host.exited;
  // A sanitizer's finding in the host shows as its exit status.
  assert.equal(code, 0, `the dispatcher host exited with ${code}`);
});

async function openSettings() {
  const context = await browser.newContext({
    viewport: { width: 1100, height: 740 },
    extraHTTPHeaders: { [TOKEN_HEADER]: host.token },
  });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error));
  page.on('dialog', (dialog) => {
    errors.push(new Error(`dialog: ${dialog.message()}`));
    dialog.dismiss();
  });
  await page.goto(`${host.origin}/settings.html`);
  await page.waitForFunction(
    () => document.getElementById('shortcut-label').textContent === 'Right Ctrl',
    null,
    { timeout: WAIT_MS },
  );
  return { page, errors, close: () => context.close() };
}

function savedSettings() {
  if (!existsSync(host.settingsFile)) return null;
  return JSON.parse(readFileSync(host.settingsFile, 'utf8'));
}

async function until(condition, what) {
  const deadline = Date.now() + WAIT_MS;
  while (Date.now() < deadline) {
    const value = condition();
    if (value) return value;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  assert.fail(`timed out waiting for ${what}`);
}

test('a change on the page is written to settings.json and read back by the next page', async () => {
  assert.equal(savedSettings(), null, 'a fresh start has no settings file');
  const first = await openSettings();
  await first.page.click('.tab[data-tab="general"]');
  assert.equal(await first.page.isChecked('#restore-clipboard'), true);
  await first.page.click('#restore-clipboard');
  await until(() => savedSettings()?.restoreClipboard === false, 'the saved restoreClipboard');
  await first.page.click('input[type="checkbox"][value="de"]');
  const saved = await until(
    () => (savedSettings()?.languages?.length === 1 ? savedSettings() : null),
    'the saved language',
  );
  assert.deepEqual(saved, {
    shortcut: 'ControlRight',
    languages: ['de'],
    microphone: null,
    saveHistoryLocally: false,
    restoreClipboard: false,
    launchAtLogin: false,
    minHoldMs: 300,
    apiBaseUrl: 'https://orvane.io',
  });
  // The file's own pretty form, not the page's compact one.
  assert.match(readFileSync(host.settingsFile, 'utf8'), /^\{\n {2}"shortcut": "ControlRight",\n/);
  assert.deepEqual(first.errors, []);
  await first.close();

  const second = await openSettings();
  await second.page.click('.tab[data-tab="general"]');
  assert.equal(await second.page.isChecked('#restore-clipboard'), false);
  assert.equal(await second.page.isChecked('input[type="checkbox"][value="de"]'), true);
  assert.deepEqual(second.errors, []);
  await second.close();
});

test('an address the program refuses is not saved, and the page says why', async () => {
  const before = savedSettings();
  const { page, errors, close } = await openSettings();
  await page.click('.tab[data-tab="account"]');
  await page.click('#tab-account .advanced summary');
  // The requests and the token would go to "good"; this browser opens the pages at "evil".
  assert.equal(await page.evaluate(() => new URL('https://evil\\@good/billing').host), 'evil');
  const refused = [
    [
      'https://evil\\@good',
      'the server URL must be a plain http:// or https:// address: a host name or IP address, an ' +
        'optional port and a path, without spaces, backslashes, a user name or escapes',
    ],
    [`https://orvane.io/${'a'.repeat(3000)}`, 'the server URL is longer than 2048 characters'],
  ];
  for (const [index, [address, reason]] of refused.entries()) {
    await page.fill('#api-base-url', address);
    await page.click('#api-base-url-save');
    await until(() => errors.length > index, 'the alert');
    assert.equal(errors[index].message, `dialog: Could not save settings: ${reason}`);
    // The field shows the stored address again.
    await page.waitForFunction(
      () => document.getElementById('api-base-url').value === 'https://orvane.io',
      null,
      { timeout: WAIT_MS },
    );
  }
  assert.equal(errors.length, refused.length);
  assert.deepEqual(savedSettings(), before);
  await close();
});
