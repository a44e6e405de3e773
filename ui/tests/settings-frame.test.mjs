// The settings page's frame: start-up, the save queue and the events it listens to.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { answer, emit } from './support.mjs';
import {
  ACCOUNT,
  AVAILABLE,
  DAY_MS,
  OFFSET,
  SETTINGS,
  TODAY,
  argsOf,
  idle,
  ok,
  openSettings,
  openStarted,
  pageCalls,
  scripted,
  shownText,
  untilCallCount,
  untilCalled,
  untilText,
  closeEachTest,
} from './settings-fixture.mjs';

const names = (calls) => calls.map((c) => c.cmd);

describe('settings page start-up', () => {
  let settings;
  closeEachTest();

  test('reads the settings first, then loads the tabs, the version and the update status', async () => {
    settings = await openStarted();
    const calls = await pageCalls(settings.page);
    // The tabs load without waiting for each other, so only what the start-up chains has an
    // order: the Home tab's recent list comes after its statistics, the update status after the
    // version, and all of it after the settings.
    const order = names(calls);
    assert.deepEqual([...order].sort(), [
      'app_version',
      'get_account',
      'get_settings',
      'get_stats',
      'get_update_status',
      'list_history',
      'list_microphones',
    ]);
    const before = (a, b) =>
      assert.ok(order.indexOf(a) < order.indexOf(b), `${a} before ${b}: ${order}`);
    assert.equal(order[0], 'get_settings');
    assert.deepEqual(order.slice(1, 4), ['get_stats', 'list_microphones', 'get_account']);
    before('get_stats', 'list_history');
    before('get_account', 'app_version');
    before('app_version', 'get_update_status');
    assert.deepEqual(argsOf(calls, 'get_stats'), [
      { since: (TODAY - 364) * DAY_MS - OFFSET * 60_000, utcOffsetMinutes: OFFSET },
    ]);
    assert.deepEqual(argsOf(calls, 'list_history'), [{ limit: 5, offset: 0 }]);
    for (const cmd of [
      'get_settings',
      'list_microphones',
      'get_account',
      'app_version',
      'get_update_status',
    ]) {
      assert.deepEqual(argsOf(calls, cmd), [{}], cmd);
    }
    const { page } = settings;
    assert.equal(await page.title(), 'Orvane');
    assert.equal(await page.getAttribute('html', 'lang'), 'en');
    assert.deepEqual(
      await page.$$eval('.tab.active, .panel.active', (nodes) =>
        nodes.map((n) => n.dataset.tab ?? n.id),
      ),
      ['home', 'tab-home'],
    );
    assert.equal(await shownText(page, '#shortcut-label'), null, 'the Settings tab is not showing');
    assert.equal(await page.textContent('#home-shortcut'), 'Right Ctrl');
  });

  test('a failing get_settings stops the rest and leaves the initial texts', async () => {
    settings = await openSettings({ get_settings: { error: 'settings file is not valid: oops' } });
    const { page } = settings;
    await idle(page);
    // Whatever start-up would have sent comes before the call this event makes.
    await emit('settings', 'update://show');
    const calls = await untilCalled(page, 'check_for_update');
    assert.deepEqual(names(calls), ['get_settings', 'check_for_update']);
    assert.equal(await page.textContent('#home-shortcut'), '');
    assert.equal(await page.textContent('#profile-greeting'), 'Welcome to Orvane');
    assert.equal(await page.textContent('#stat-words'), '0');
    assert.equal(await page.textContent('#stat-wpm'), '\u2013');

    // A change then sends no partial record that would reset every other setting.
    await page.click('.tab[data-tab="general"]');
    await page.click('#launch-at-login');
    assert.deepEqual(await settings.untilDialogs(1), [
      'Could not save settings: the settings have not been loaded',
    ]);
    assert.ok(!names(await pageCalls(page)).includes('save_settings'));
  });
});

describe('settings save queue', () => {
  let settings;
  closeEachTest();

  test('two quick changes are saved one after the other, the second on the first answer', async () => {
    settings = await openStarted();
    const { page } = settings;
    await page.click('.tab[data-tab="general"]');
    const saves = await settings.hold('save_settings');
    // The program answers with its own order of the shortcut and a hold it keeps.
    const first = {
      ...SETTINGS,
      restoreClipboard: false,
      shortcut: 'ControlLeft+KeyD',
      minHoldMs: 450,
    };
    await answer(scripted({ save_settings: ok(first) }));
    await page.evaluate(() => {
      document.getElementById('restore-clipboard').click();
      document.getElementById('launch-at-login').click();
    });
    await saves.arrived(1);
    await saves.release();
    await saves.arrived(2);
    assert.deepEqual(argsOf(await pageCalls(page), 'save_settings'), [
      { settings: { ...SETTINGS, restoreClipboard: false } },
      { settings: { ...first, launchAtLogin: true } },
    ]);
    // Not redrawn while a save is pending: the second change stays, the first answer waits.
    assert.equal(await page.isChecked('#launch-at-login'), true);
    assert.equal(await page.textContent('#shortcut-label'), 'Right Ctrl');

    await answer(
      scripted({
        save_settings: ok({
          ...first,
          launchAtLogin: true,
          shortcut: 'ControlLeft+ShiftLeft+KeyD',
        }),
      }),
    );
    await saves.release();
    await untilText(page, '#shortcut-label', 'Left Ctrl + Left Shift + D');
    assert.equal(await page.textContent('#home-shortcut'), 'Left Ctrl + Left Shift + D');
    assert.equal(await page.isChecked('#launch-at-login'), true);
    assert.equal(await page.isChecked('#restore-clipboard'), false);
    assert.deepEqual(settings.dialogs, []);
  });

  test('a failed save says why and the control snaps back', async () => {
    settings = await openStarted({
      save_settings: { error: 'could not read or write settings: No space left on device' },
    });
    const { page } = settings;
    await page.click('.tab[data-tab="general"]');
    await page.click('#launch-at-login');
    assert.deepEqual(await settings.untilDialogs(1), [
      'Could not save settings: could not read or write settings: No space left on device',
    ]);
    await page.waitForFunction(() => !document.getElementById('launch-at-login').checked);

    // The queue goes on after a failure.
    await answer(scripted({ save_settings: ok({ ...SETTINGS, restoreClipboard: false }) }));
    await page.click('#restore-clipboard');
    await untilCalled(page, 'save_settings', 2);
    await idle(page);
    assert.deepEqual(argsOf(await pageCalls(page), 'save_settings')[1], {
      settings: { ...SETTINGS, restoreClipboard: false },
    });
    assert.equal(await page.isChecked('#restore-clipboard'), false);
  });
});

describe('settings page events', () => {
  let settings;
  closeEachTest();

  const cases = [
    {
      event: 'account://changed',
      calls: ['get_account'],
    },
    {
      event: 'account://changed',
      name: 'with the Dictionary tab showing',
      before: (page) => page.click('.tab[data-tab="dictionary"]'),
      calls: ['get_account', 'get_dictionary'],
    },
    {
      event: 'history://changed',
      calls: ['list_history', 'get_stats', 'list_history'],
      check: async (page, calls) => {
        // Both lists load, whichever tab is showing.
        assert.deepEqual(argsOf(calls, 'list_history'), [
          { limit: 50, offset: 0 },
          { limit: 5, offset: 0 },
        ]);
      },
    },
    {
      event: 'update://changed',
      payload: AVAILABLE,
      calls: [],
      check: async (page) => {
        await page.locator('#update-badge').waitFor();
        assert.equal(await page.textContent('#update-title'), 'Orvane 0.2.0 is available');
      },
    },
    {
      event: 'update://show',
      calls: ['check_for_update'],
      check: async (page) => {
        assert.equal(await page.getAttribute('.tab[data-tab="updates"]', 'class'), 'tab active');
        assert.ok(await page.isVisible('#tab-updates'));
      },
    },
  ];

  for (const c of cases) {
    test(`${c.event} ${c.name ?? ''}`.trim(), async () => {
      settings = await openStarted();
      const { page } = settings;
      if (c.before) {
        await c.before(page);
        await idle(page);
      }
      const before = (await pageCalls(page)).length;
      await emit('settings', c.event, c.payload ?? null);
      // The event's calls, then nothing else by the time they are answered.
      await untilCallCount(page, before + c.calls.length);
      await idle(page);
      const calls = (await pageCalls(page)).slice(before);
      assert.deepEqual(names(calls), c.calls);
      if (c.check) await c.check(page, calls);
    });
  }

  test('account://error shows the Account tab with the message, after its load', async () => {
    settings = await openStarted();
    const { page } = settings;
    const load = await settings.hold('get_account');
    await emit('settings', 'account://error', 'network error: connection refused');
    await load.arrived();
    assert.ok(await page.isVisible('#tab-account'));
    await load.release();
    await untilText(page, '#account-error', 'network error: connection refused');
    await idle(page);
    assert.equal(await shownText(page, '#account-error'), 'network error: connection refused');
    assert.equal(await shownText(page, '#account-email'), ACCOUNT.email);
  });
});
