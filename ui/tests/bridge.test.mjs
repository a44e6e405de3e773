import assert from 'node:assert/strict';
import { afterEach, describe, test } from 'node:test';

import { SETTINGS, ok, scripted } from './settings-fixture.mjs';
import { answer, calls, emit, openPage } from './support.mjs';

// Stands in for the web view's message handler: each reply comes from window.__reply, which a
// test sets; every message posted is kept in window.__posted.
const FAKE_CHANNEL = () => {
  window.__posted = [];
  window.__reply = () => Promise.resolve(JSON.stringify({ ok: null }));
  window.webkit = {
    messageHandlers: {
      orvane: {
        postMessage(text) {
          window.__posted.push(text);
          return window.__reply(text);
        },
      },
    },
  };
};

// Runs `body(bridge, arg)` in the page with the page's own instance of the bridge and its event
// listeners, the one module both pages share.
async function withBridge(page, body, arg) {
  await page.evaluate(async () => {
    window.__bridge ??= await import(document.querySelector('link[rel=modulepreload]').href);
  });
  return page.evaluate(`(${body.toString()})(window.__bridge, ${JSON.stringify(arg ?? null)})`);
}

describe('bridge over the message channel', () => {
  let opened;
  afterEach(async () => {
    await opened.close();
  });

  test('resolves the ok value and rejects everything else with a text', async () => {
    opened = await openPage('/pill.html', { initScript: FAKE_CHANNEL });
    const cases = [
      { reply: '{"ok":{"a":[1,2]}}', resolves: { a: [1, 2] } },
      { reply: '{"ok":null}', resolves: null },
      { reply: '{"ok":"0.1.1"}', resolves: '0.1.1' },
      { reply: '{"error":"Could not reach the service"}', rejects: 'Could not reach the service' },
      { reply: undefined, rejects: 'no answer from the program' },
      { reply: null, rejects: 'no answer from the program' },
      { reply: 42, rejects: 'unreadable answer from the program' },
      { reply: 'not json', rejects: 'unreadable answer from the program' },
      { reply: '[1]', rejects: 'unreadable answer from the program' },
      { reply: '{}', rejects: 'unreadable answer from the program' },
      { reply: '{"ok":1,"error":"x"}', rejects: 'unreadable answer from the program' },
      { reply: '{"error":5}', rejects: 'unreadable answer from the program' },
      { fails: 'the web view went away', rejects: 'the web view went away' },
    ];
    for (const c of cases) {
      const outcome = await withBridge(
        opened.page,
        async (bridge, c) => {
          window.__reply = () => (c.fails ? Promise.reject(new Error(c.fails)) : Promise.resolve(c.reply));
          try {
            return { resolves: await bridge.invoke('get_settings') };
          } catch (error) {
            return { rejects: error, type: typeof error };
          }
        },
        c,
      );
      const expected = 'rejects' in c ? { rejects: c.rejects, type: 'string' } : { resolves: c.resolves };
      assert.deepEqual(outcome, expected, `reply ${JSON.stringify(c.reply ?? c.fails)}`);
    }
  });

  test('posts the command name and its arguments as one JSON text', async () => {
    opened = await openPage('/pill.html', { initScript: FAKE_CHANNEL });
    const posted = await withBridge(opened.page, async (bridge) => {
      await bridge.invoke('list_history', { limit: 50, offset: 0 });
      await bridge.invoke('app_version');
      return window.__posted;
    });
    assert.deepEqual(posted, [
      '{"cmd":"list_history","args":{"limit":50,"offset":0}}',
      '{"cmd":"app_version","args":{}}',
    ]);
  });

  test('delivers events to every listener of the name until it unlistens', async () => {
    opened = await openPage('/pill.html', { initScript: FAKE_CHANNEL });
    const got = await withBridge(opened.page, async (bridge) => {
      const seen = [];
      const first = await bridge.onUpdateChanged((payload) => seen.push(['first', { payload }]));
      await bridge.onUpdateChanged(() => {
        throw new Error('a broken listener');
      });
      await bridge.onUpdateChanged((payload) => seen.push(['third', { payload }]));
      await bridge.onUpdateShow((payload) => seen.push(['show', { payload }]));
      window.__orvaneEvent('update://changed', { latestVersion: '0.2.0' });
      window.__orvaneEvent('history://changed', null);
      first();
      window.__orvaneEvent('update://changed', 7);
      window.__orvaneEvent('update://show', null);
      return seen;
    });
    assert.deepEqual(got, [
      ['first', { payload: { latestVersion: '0.2.0' } }],
      ['third', { payload: { latestVersion: '0.2.0' } }],
      ['third', { payload: 7 }],
      ['show', { payload: null }],
    ]);
  });
});

describe('bridge over the page test host', () => {
  let opened;
  afterEach(async () => {
    await opened.close();
  });

  test('a command answer reaches the settings page', async () => {
    await answer(scripted({ get_settings: ok({ ...SETTINGS, shortcut: 'AltRight+KeyK' }) }));
    const before = (await calls()).length;
    opened = await openPage('/settings.html', { viewport: { width: 1100, height: 740 } });
    await opened.page.waitForFunction(
      () => document.getElementById('home-shortcut').textContent === 'Right Alt + K',
    );
    assert.deepEqual((await calls()).slice(before)[0], { window: 'settings', cmd: 'get_settings', args: {} });
    assert.deepEqual(opened.errors, []);
  });

  test('a failed command rejects with its error text', async () => {
    await answer(scripted({ check_for_update: { error: 'the program is busy' } }));
    opened = await openPage('/settings.html', { viewport: { width: 1100, height: 740 } });
    await opened.page.click('.tab[data-tab="updates"]');
    const line = opened.page.locator('#update-error');
    await line.waitFor({ timeout: 5000 });
    assert.equal(await line.textContent(), 'Could not check for updates: the program is busy');
  });

  test('events reach the listeners of the page of that window', async () => {
    opened = await openPage('/settings.html', { viewport: { width: 1100, height: 740 } });
    await withBridge(opened.page, async (bridge) => {
      window.__seen = [];
      await bridge.onAccountError((payload) => window.__seen.push({ payload }));
    });
    await emit('settings', 'account://error', 'sign-in failed');
    await opened.page.waitForFunction(() => window.__seen.length === 1);
    assert.deepEqual(await opened.page.evaluate(() => window.__seen), [{ payload: 'sign-in failed' }]);
  });
});
