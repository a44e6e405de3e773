// Every tab of the settings page in the light and the dark scheme, for a look by eye
// (artifacts/settings-<tab>-<scheme>.png).
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { describe, test } from 'node:test';

import { answer, artifacts, emit } from './support.mjs';
import {
  AVAILABLE,
  DICTIONARY,
  SETTINGS,
  entries,
  idle,
  ok,
  openSettings,
  scripted,
  untilCalled,
  untilText,
  closeEachTest,
} from './settings-fixture.mjs';

const FULL_DICTIONARY = { ...DICTIONARY, entries: entries(50), maxEntries: 50 };

const TABS = [
  { tab: 'home', ready: ['#stat-streak', '3'] },
  { tab: 'dictionary', ready: ['#dictionary-count', '3 of 50'] },
  { tab: 'history', ready: ['#history-list .item:nth-child(3) .time', null] },
  { tab: 'updates', ready: ['#update-title', 'Orvane 0.2.0 is available'] },
  { tab: 'general', ready: ['#shortcut-label', 'Right Ctrl'] },
  { tab: 'account', ready: ['#usage-text', null] },
];

describe('settings page screenshots', () => {
  let settings;
  closeEachTest();

  test('every tab in both schemes', async () => {
    settings = await openSettings({
      get_update_status: ok(AVAILABLE),
      check_for_update: ok(AVAILABLE),
      get_settings: ok({
        shortcut: 'ControlRight',
        languages: ['en', 'de'],
        microphone: 'USB Headset',
        saveHistoryLocally: true,
        restoreClipboard: true,
        launchAtLogin: false,
        minHoldMs: 300,
        apiBaseUrl: 'https://orvane.example',
      }),
    });
    const { page } = settings;
    await untilCalled(page, 'list_microphones');
    for (const { tab, ready } of TABS) {
      await page.click(`.tab[data-tab="${tab}"]`);
      const [selector, text] = ready;
      if (text === null) await page.locator(selector).waitFor();
      else await untilText(page, selector, text);
      for (const scheme of ['light', 'dark']) {
        await page.emulateMedia({ colorScheme: scheme });
        await page.screenshot({ path: join(artifacts, `settings-${tab}-${scheme}.png`) });
      }
      await page.emulateMedia({ colorScheme: 'light' });
    }

    // A shortcut capture under way.
    await page.click('.tab[data-tab="general"]');
    await page.click('#shortcut-change');
    await untilText(page, '#shortcut-label', 'Press keys\u2026');
    await page.keyboard.down('ControlLeft');
    await page.keyboard.down('KeyJ');
    await page.screenshot({ path: join(artifacts, 'settings-general-capture-light.png') });
    await page.keyboard.press('Escape');
    await page.keyboard.up('KeyJ');
    await page.keyboard.up('ControlLeft');
    await untilText(page, '#shortcut-change', 'Change');

    // The chart's tooltip.
    await page.click('.tab[data-tab="home"]');
    await untilText(page, '#stat-streak', '3');
    await page.hover('#daily-chart .column:nth-child(9)');
    await page.locator('#chart-tooltip').waitFor();
    await page.screenshot({ path: join(artifacts, 'settings-home-tooltip-light.png') });
    await page.emulateMedia({ colorScheme: 'dark' });
    await page.screenshot({ path: join(artifacts, 'settings-home-tooltip-dark.png') });
  });

  test('signed out, with nothing dictated yet, and a full dictionary', async () => {
    settings = await openSettings({
      get_account: ok(null),
      get_settings: ok({ ...SETTINGS, saveHistoryLocally: false }),
      get_stats: ok({ totalWords: 0, totalAudioSeconds: 0.0, totalDictations: 0, days: [] }),
      list_history: ok([]),
      get_update_status: ok(null),
      check_for_update: { error: 'network error: could not resolve host' },
    });
    const { page } = settings;
    await idle(page);
    const shots = [
      ['home', '#home-history-off'],
      ['dictionary', '#dictionary-signed-out'],
      ['account', '#sign-in'],
      ['updates', '#update-error'],
    ];
    for (const [tab, ready] of shots) {
      await page.click(`.tab[data-tab="${tab}"]`);
      await page.locator(ready).waitFor();
      if (tab === 'account') await page.click('.advanced summary');
      await idle(page);
      for (const scheme of ['light', 'dark']) {
        await page.emulateMedia({ colorScheme: scheme });
        await page.screenshot({
          path: join(artifacts, `settings-${tab}-signed-out-${scheme}.png`),
        });
      }
      await page.emulateMedia({ colorScheme: 'light' });
    }

    await answer(scripted({ get_dictionary: ok(FULL_DICTIONARY) }));
    await emit('settings', 'account://changed');
    await page.click('.tab[data-tab="dictionary"]');
    await untilText(page, '#dictionary-count', '50 of 50');
    await page.screenshot({ path: join(artifacts, 'settings-dictionary-full-light.png') });
    await page.click('#dictionary-list .item:nth-child(2) button.secondary:not(.danger)');
    await page.screenshot({ path: join(artifacts, 'settings-dictionary-editing-light.png') });
  });
});
