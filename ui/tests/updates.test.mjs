// The Updates tab, and what the service sends shown as text only.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { answer, emit } from './support.mjs';
import {
  ACCOUNT,
  AVAILABLE,
  DICTIONARY,
  HISTORY,
  UP_TO_DATE,
  idle,
  ok,
  openStarted,
  pageCalls,
  scripted,
  untilText,
  closeEachTest,
} from './settings-fixture.mjs';

// The tab as it reads, hidden parts as null.
const view = (page) =>
  page.evaluate(() => {
    const text = (id) => {
      const node = document.getElementById(id);
      return node.hidden ? null : node.textContent;
    };
    const button = (id) => {
      const node = document.getElementById(id);
      return node.hidden ? null : `${node.textContent}${node.disabled ? ' (disabled)' : ''}`;
    };
    return {
      title: text('update-title'),
      versions: text('update-versions'),
      check: button('update-check'),
      install: button('update-install'),
      hint: text('update-install-hint'),
      notes: document.getElementById('update-notes-field').hidden ? null : text('update-notes'),
      error: text('update-error'),
      badge: !document.getElementById('update-badge').hidden,
    };
  });

const checks = async (page) =>
  (await pageCalls(page)).filter((c) => c.cmd === 'check_for_update').length;

describe('Updates tab', () => {
  let settings;
  closeEachTest();

  const base = {
    error: null,
    check: 'Check now',
    install: null,
    hint: null,
    notes: null,
    badge: false,
  };
  const states = [
    {
      name: 'an update with an installer',
      status: AVAILABLE,
      shows: {
        ...base,
        title: 'Orvane 0.2.0 is available',
        versions: 'You have version 0.1.1.',
        install: 'Update now',
        hint: 'The update is downloaded and installed, then Orvane restarts.',
        notes: AVAILABLE.notes,
        badge: true,
      },
    },
    {
      name: 'an update without an installer or notes',
      status: { ...AVAILABLE, canInstall: false, downloadUrl: null, notes: null },
      shows: {
        ...base,
        title: 'Orvane 0.2.0 is available',
        versions: 'You have version 0.1.1.',
        install: 'Download',
        hint: 'Opens the download page in your browser.',
        badge: true,
      },
    },
    {
      name: 'up to date',
      status: UP_TO_DATE,
      shows: { ...base, title: 'Orvane is up to date', versions: 'Version 0.1.1' },
    },
    {
      name: 'no check yet',
      status: null,
      shows: { ...base, title: 'Updates', versions: 'Version 0.1.1' },
    },
  ];
  for (const { name, status, shows } of states) {
    test(`the stored status: ${name}`, async () => {
      settings = await openStarted({ get_update_status: ok(status) });
      assert.deepEqual(await view(settings.page), shows);
    });
  }

  test('opening the tab checks; the check shows while it runs; a double click sends one more', async () => {
    settings = await openStarted({ get_update_status: ok(null), check_for_update: ok(AVAILABLE) });
    const { page } = settings;
    const check = await settings.hold('check_for_update');
    await page.click('.tab[data-tab="updates"]');
    await check.arrived(1);
    assert.deepEqual(await view(page), {
      ...base,
      title: 'Checking for updates\u2026',
      versions: 'Version 0.1.1',
      check: 'Checking\u2026 (disabled)',
    });
    await check.release();
    await untilText(page, '#update-title', 'Orvane 0.2.0 is available');
    assert.equal((await view(page)).badge, true);

    await page.dblclick('#update-check');
    await check.arrived(2);
    await page.evaluate(() => document.getElementById('update-check').click());
    await check.open();
    await idle(page);
    assert.equal(await checks(page), 2);
  });

  test('a failed check says why and keeps the status', async () => {
    settings = await openStarted({ check_for_update: { error: 'network error: dns failure' } });
    const { page } = settings;
    await page.click('.tab[data-tab="updates"]');
    await untilText(
      page,
      '#update-error',
      'Could not check for updates: network error: dns failure',
    );
    assert.equal((await view(page)).title, 'Orvane is up to date');

    await answer(scripted());
    await page.click('#update-check');
    await idle(page);
    assert.equal((await view(page)).error, null);
  });

  test('an install runs alone and says why it failed', async () => {
    settings = await openStarted({
      get_update_status: ok(AVAILABLE),
      check_for_update: ok(AVAILABLE),
      install_update: { error: 'Orvane is already up to date.' },
    });
    const { page } = settings;
    await page.click('.tab[data-tab="updates"]');
    await idle(page);
    const install = await settings.hold('install_update');
    await page.click('#update-install');
    await install.arrived();
    const during = await view(page);
    assert.equal(during.install, 'Downloading\u2026 (disabled)');
    assert.equal(during.check, 'Check now (disabled)');
    // Neither button starts anything while the install runs.
    await page.evaluate(() => {
      document.getElementById('update-check').click();
      document.getElementById('update-install').click();
    });
    await emit('settings', 'update://show');
    await install.open();
    await untilText(
      page,
      '#update-error',
      'Could not install the update: Orvane is already up to date.',
    );
    await idle(page);
    const after = await view(page);
    assert.equal(after.install, 'Update now');
    assert.equal(after.check, 'Check now');
    const calls = (await pageCalls(page)).map((c) => c.cmd);
    assert.equal(calls.filter((c) => c === 'install_update').length, 1);
    assert.equal(await checks(page), 1);
  });

  test('an install is not started beside a running check', async () => {
    settings = await openStarted({
      get_update_status: ok(AVAILABLE),
      check_for_update: ok(AVAILABLE),
    });
    const { page } = settings;
    const check = await settings.hold('check_for_update');
    await page.click('.tab[data-tab="updates"]');
    await check.arrived();
    await page.click('#update-install');
    await check.open();
    await idle(page);
    assert.ok(!(await pageCalls(page)).some((c) => c.cmd === 'install_update'));
  });
});

describe('text from the service and the history', () => {
  let settings;
  closeEachTest();

  test('markup in any of it is shown as text', async () => {
    const hostile = '<img src=x onerror="window.__ran=1"><b>bold</b>';
    settings = await openStarted({
      list_history: ok([{ ...HISTORY[0], text: hostile }]),
      get_account: ok({
        ...ACCOUNT,
        name: hostile,
        email: `${hostile}@example.org`,
        usage: { ...ACCOUNT.usage, plan: hostile },
      }),
      get_dictionary: ok({
        ...DICTIONARY,
        entries: [{ id: 5, term: hostile, replacements: [hostile] }],
      }),
      get_update_status: ok({ ...AVAILABLE, latestVersion: hostile, notes: hostile }),
      check_for_update: { error: hostile },
      delete_dictionary_entry: { error: hostile },
      list_microphones: ok([hostile]),
    });
    const { page } = settings;
    for (const tab of ['history', 'dictionary', 'account', 'updates']) {
      await page.click(`.tab[data-tab="${tab}"]`);
      await idle(page);
    }
    await page.click('.tab[data-tab="dictionary"]');
    await idle(page);
    await page.click('#dictionary-list .item button.danger');
    await untilText(page, '#dictionary-error', `Could not remove "${hostile}": ${hostile}`);
    await emit('settings', 'account://error', hostile);
    await untilText(page, '#account-error', hostile);
    await idle(page);

    const found = await page.evaluate((hostile) => {
      const shows = (selector, text) => document.querySelector(selector).textContent === text;
      return {
        elements: document.querySelectorAll('main img, main b, nav img').length,
        ran: window.__ran === 1,
        transcript: shows('#history-list .transcript', hostile),
        recent: shows('#home-history .transcript', hostile),
        greeting: shows('#profile-greeting', `Welcome back, ${hostile.split(' ')[0]}`),
        term: shows('#dictionary-list .term', hostile),
        notes: shows('#update-notes', hostile),
        title: shows('#update-title', `Orvane ${hostile} is available`),
        error: shows('#account-error', hostile),
        microphone: [...document.querySelectorAll('#microphone option')].some(
          (o) => o.textContent === hostile,
        ),
      };
    }, hostile);
    assert.deepEqual(found, {
      elements: 0,
      ran: false,
      transcript: true,
      recent: true,
      greeting: true,
      term: true,
      notes: true,
      title: true,
      error: true,
      microphone: true,
    });
    await page.click('.tab[data-tab="updates"]');
    await untilText(page, '#update-error', `Could not check for updates: ${hostile}`);
    assert.equal(await page.$$eval('main img', (images) => images.length), 0);
  });
});
