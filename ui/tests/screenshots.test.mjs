// Every tab of the settings page in the light and the dark scheme, for a look by eye
// (artifacts/settings-<tab>-<scheme>.png).
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { afterEach, describe, test } from 'node:test';

import { artifacts } from './support.mjs';
import { AVAILABLE, ok, openSettings, untilCalled, untilText } from './settings-fixture.mjs';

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
  afterEach(async () => {
    assert.deepEqual(settings.errors, [], 'the page threw');
    await settings.close();
  });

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

    // The chart's tooltip.
    await page.click('.tab[data-tab="home"]');
    await untilText(page, '#stat-streak', '3');
    await page.hover('#daily-chart .column:nth-child(9)');
    await page.locator('#chart-tooltip').waitFor();
    await page.screenshot({ path: join(artifacts, 'settings-home-tooltip-light.png') });
    await page.emulateMedia({ colorScheme: 'dark' });
    await page.screenshot({ path: join(artifacts, 'settings-home-tooltip-dark.png') });
  });
});
