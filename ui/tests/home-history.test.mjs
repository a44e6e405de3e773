// The Home tab (greeting, statistics, chart, recent transcripts) and the History tab.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { answer } from './support.mjs';
import {
  HISTORY,
  SETTINGS,
  STATS,
  TODAY,
  argsOf,
  idle,
  ok,
  openStarted,
  pageCalls,
  scripted,
  shownText,
  untilCalled,
  untilText,
  closeEachTest,
} from './settings-fixture.mjs';

const text = (page, selector) => page.textContent(selector);

describe('Home tab', () => {
  let settings;
  closeEachTest();

  test('the cards from the statistics, counted on local days', async () => {
    settings = await openStarted();
    const { page } = settings;
    const cards = await page.$$eval('.stat', (cards) =>
      cards.map((card) => [...card.children].map((child) => child.textContent)),
    );
    assert.deepEqual(cards, [
      ['Words spoken', '5,400', '87 dictations \u00b7 1,500 today'],
      ['Speaking speed', '120 wpm', '3.0\u00d7 faster than typing'],
      ['Time dictated', '45 min', '10 min today'],
      ['Day streak', '3', 'Your best yet'],
    ]);
  });

  test('the cards before there is much to count', async () => {
    const stats = {
      totalWords: 12,
      totalAudioSeconds: 9.9,
      totalDictations: 1,
      days: [
        { day: TODAY - 9, words: 2, audioSeconds: 1.0, dictations: 1 },
        { day: TODAY - 8, words: 10, audioSeconds: 8.9, dictations: 1 },
      ],
    };
    settings = await openStarted({ get_stats: ok(stats) });
    const { page } = settings;
    assert.equal(await text(page, '#stat-words-detail'), '1 dictation \u00b7 0 today');
    assert.equal(await text(page, '#stat-wpm'), '\u2013');
    assert.equal(await text(page, '#stat-wpm-detail'), 'Dictate a little to see your speed');
    assert.equal(await text(page, '#stat-time'), '<1 min');
    assert.equal(await text(page, '#stat-time-detail'), '0 min today');
    assert.equal(await text(page, '#stat-streak'), '0');
    assert.equal(await text(page, '#stat-streak-detail'), 'Best: 2 days');
  });

  test('the chart: a column a day, bars by their share of the longest day, today last', async () => {
    settings = await openStarted();
    const { page } = settings;
    const chart = await page.evaluate(() => ({
      columns: [...document.querySelectorAll('#daily-chart .column')].map(
        (c) => Math.round(c.querySelector('.bar').getBoundingClientRect().height * 10) / 10,
      ),
      axis: [...document.querySelectorAll('#daily-axis > *')].map((n) => n.textContent),
      label: document.getElementById('daily-chart').getAttribute('aria-label'),
      role: document.getElementById('daily-chart').getAttribute('role'),
      empty: document.querySelector('.chart-empty') !== null,
    }));
    // 45 s, 210 s, 455 s, 10 s, 300 s and 600 s on days -12, -6, -5, -2, -1 and today.
    assert.deepEqual(chart.columns, [0, 12, 0, 0, 0, 0, 0, 56, 121.3, 0, 0, 4, 80, 160]);
    assert.deepEqual(chart.axis, [
      '3',
      '4',
      '5',
      '6',
      '7',
      '8',
      '9',
      '10',
      '11',
      '12',
      '13',
      '14',
      '15',
      'Today',
    ]);
    const summary = '27 min in the last 14 days \u00b7 1.9 min a day on average';
    assert.equal(chart.label, `Minutes dictated per day. ${summary}`);
    assert.equal(chart.role, 'img');
    assert.equal(chart.empty, false);
    assert.equal(await shownText(page, '#chart-summary'), summary);
  });

  test('the tooltip of a column, kept inside the card', async () => {
    settings = await openStarted();
    const { page } = settings;
    const place = () =>
      page.evaluate(() => {
        const tip = document.getElementById('chart-tooltip').getBoundingClientRect();
        const card = document.querySelector('.chart-card').getBoundingClientRect();
        const column = document.querySelector('#daily-chart .column:hover').getBoundingClientRect();
        return {
          top: tip.top - card.top,
          centre: tip.left + tip.width / 2 - (column.left + column.width / 2),
          left: tip.left - card.left,
          right: card.right - tip.right,
        };
      });

    await page.hover('#daily-chart .column:nth-child(9)');
    await untilText(page, '#chart-tooltip', 'Fri, Jul 11 \u00b7 7.6 min \u00b7 900 words');
    const middle = await place();
    assert.equal(middle.top, 40);
    assert.ok(Math.abs(middle.centre) < 1, `off centre by ${middle.centre}`);

    await page.hover('#daily-chart .column:nth-child(1)');
    await untilText(page, '#chart-tooltip', 'Thu, Jul 3 \u00b7 no dictation');
    assert.ok(Math.abs((await place()).left - 8) < 0.5);
    await page.hover('#daily-chart .column:nth-child(14)');
    await untilText(page, '#chart-tooltip', 'Wed, Jul 16 \u00b7 10 min \u00b7 1,500 words');
    assert.ok(Math.abs((await place()).right - 8) < 0.5);

    await page.hover('#profile-greeting');
    await page.waitForFunction(() => document.getElementById('chart-tooltip').hidden);
  });

  test('no dictation in fourteen days: the empty line, and the summary only for assistive tools', async () => {
    const stats = {
      ...STATS,
      days: [{ day: TODAY - 14, words: 30, audioSeconds: 20.0, dictations: 1 }],
    };
    settings = await openStarted({ get_stats: ok(stats) });
    const { page } = settings;
    assert.equal(await shownText(page, '.chart-empty'), 'Your daily dictation shows up here.');
    assert.equal(await text(page, '#chart-summary'), '');
    assert.equal(
      await page.getAttribute('#daily-chart', 'aria-label'),
      'Minutes dictated per day. 0 min in the last 14 days \u00b7 0.0 min a day on average',
    );
    const bars = await page.$$eval('#daily-chart .bar', (bars) =>
      bars.map((b) => b.getBoundingClientRect().height),
    );
    assert.deepEqual(bars, new Array(14).fill(0));
  });

  test('failed statistics keep the cards, and the recent list still loads', async () => {
    settings = await openStarted();
    const { page } = settings;
    await answer(scripted({ get_stats: { error: 'database is locked' }, list_history: ok([]) }));
    await page.click('.tab[data-tab="home"]');
    await untilCalled(page, 'list_history', 2);
    await idle(page);
    assert.equal(await text(page, '#stat-words'), '5,400');
    assert.equal(await page.$$eval('#daily-chart .column', (c) => c.length), 14);
    assert.equal(
      await shownText(page, '#home-history-empty'),
      'Nothing here yet. Hold your shortcut and start talking.',
    );
  });

  test('the header signed in and signed out', async () => {
    settings = await openStarted();
    const { page } = settings;
    const header = () =>
      page.evaluate(() =>
        ['profile-avatar', 'profile-greeting', 'profile-detail'].map(
          (id) => document.getElementById(id).textContent,
        ),
      );
    assert.deepEqual(await header(), ['A', 'Welcome back, Ada', 'ada@example.org \u00b7 Pro plan']);
    assert.equal(await shownText(page, '#home-signed-out'), null);

    await answer(
      scripted({ get_account: ok(null), sign_in: { error: 'could not open the browser' } }),
    );
    await page.click('.tab[data-tab="account"]');
    await idle(page);
    await page.click('.tab[data-tab="home"]');
    assert.deepEqual(await header(), [
      'O',
      'Welcome to Orvane',
      'Hold your shortcut, speak, and release to paste.',
    ]);
    assert.ok(await page.isVisible('#home-signed-out'));

    // A failed sign-in from here shows on the Account tab.
    await page.click('#home-sign-in');
    await untilText(page, '#account-error', 'could not open the browser');
    assert.ok(await page.isVisible('#tab-account'));
  });

  test('the recent transcripts: five asked for, no Delete, cut to three lines', async () => {
    const long = {
      id: 40,
      text: 'line\n'.repeat(8).trim(),
      language: null,
      audioSeconds: 9,
      createdAt: HISTORY[0].createdAt,
    };
    settings = await openStarted({ list_history: ok([long, ...HISTORY]) });
    const { page } = settings;
    const rows = await page.$$eval('#home-history .item', (rows) =>
      rows.map((row) => ({
        buttons: [...row.querySelectorAll('button')].map((b) => b.textContent),
        lines: Math.round(
          row.querySelector('.transcript').getBoundingClientRect().height /
            parseFloat(getComputedStyle(row.querySelector('.transcript')).lineHeight),
        ),
      })),
    );
    assert.deepEqual(
      rows.map((r) => r.buttons),
      [['Copy'], ['Copy'], ['Copy'], ['Copy']],
    );
    assert.equal(rows[0].lines, 3);
    assert.equal(rows[2].lines, 2);
    assert.equal(
      await text(page, '#home-history .item:nth-child(2) .time'),
      'Jul 16, 2025, 12:10 AM',
    );

    await page.click('#home-all-history');
    await untilCalled(page, 'list_history', 2);
    assert.ok(await page.isVisible('#tab-history'));
    assert.deepEqual(argsOf(await pageCalls(page), 'list_history')[1], { limit: 50, offset: 0 });
  });

  test('no transcripts with history off offers to turn it on', async () => {
    settings = await openStarted({
      get_settings: ok({ ...SETTINGS, saveHistoryLocally: false }),
      list_history: ok([]),
      save_settings: ok({ ...SETTINGS, saveHistoryLocally: true }),
    });
    const { page } = settings;
    assert.ok(await page.isVisible('#home-history-off'));
    assert.equal(await shownText(page, '#home-history-empty'), null);
    await page.click('#home-enable-history');
    await untilText(
      page,
      '#home-history-empty',
      'Nothing here yet. Hold your shortcut and start talking.',
    );
    assert.equal(await shownText(page, '#home-history-off'), null);
    const calls = await pageCalls(page);
    assert.equal(argsOf(calls, 'save_settings')[0].settings.saveHistoryLocally, true);
    assert.deepEqual(
      calls.slice(-2).map((c) => c.cmd),
      ['save_settings', 'list_history'],
    );
  });
});

describe('History tab', () => {
  let settings;
  closeEachTest();

  async function openHistory(overrides) {
    settings = await openStarted(overrides, 'history');
    return settings.page;
  }

  test('Copy puts the text on the clipboard and says so for a moment', async () => {
    const page = await openHistory();
    const button = page.locator('#history-list .item:nth-child(2) button', { hasText: /^Cop/ });
    await button.click();
    await untilText(page, '#history-list .item:nth-child(2) button.secondary', 'Copied');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), HISTORY[1].text);
    await untilText(page, '#history-list .item:nth-child(2) button.secondary', 'Copy');
  });

  test('Delete removes the row; the last one gone shows the empty line; a failure keeps it', async () => {
    const page = await openHistory({ list_history: ok(HISTORY.slice(0, 2)) });
    assert.equal(await shownText(page, '#history-empty'), null);
    await page.click('#history-list .item:nth-child(1) button.danger');
    await page.waitForFunction(() => document.querySelectorAll('#history-list .item').length === 1);
    assert.equal(await text(page, '#history-list .transcript'), HISTORY[1].text);

    await answer(scripted({ delete_history_entry: { error: 'database is locked' } }));
    await page.click('#history-list .item button.danger');
    await idle(page);
    assert.equal(await page.$$eval('#history-list .item', (rows) => rows.length), 1);

    await answer(scripted({ delete_history_entry: ok(false) }));
    await page.click('#history-list .item button.danger');
    await untilText(page, '#history-empty', 'Nothing here yet.');
    assert.deepEqual(argsOf(await pageCalls(page), 'delete_history_entry'), [
      { id: 31 },
      { id: 30 },
      { id: 30 },
    ]);
  });

  test('Clear asks first and clears only when confirmed', async () => {
    const page = await openHistory();
    settings.confirmWith = false;
    await page.click('#clear-history');
    assert.deepEqual(await settings.untilDialogs(1), [
      'Delete all transcripts saved on this device?',
    ]);
    await idle(page);
    assert.ok(!(await pageCalls(page)).some((c) => c.cmd === 'clear_history'));

    settings.confirmWith = true;
    await answer(scripted({ list_history: ok([]) }));
    await page.click('#clear-history');
    await untilText(page, '#history-empty', 'Nothing here yet.');
    const calls = await pageCalls(page);
    assert.deepEqual(
      calls.slice(-2).map((c) => c.cmd),
      ['clear_history', 'list_history'],
    );
    assert.equal(await page.$$eval('#history-list .item', (rows) => rows.length), 0);
  });

  test('a failed Clear leaves the list', async () => {
    const page = await openHistory({ clear_history: { error: 'database is locked' } });
    await page.click('#clear-history');
    await settings.untilDialogs(1);
    await idle(page);
    assert.equal(await page.$$eval('#history-list .item', (rows) => rows.length), 3);
    assert.equal(settings.dialogs.length, 1);
  });

  test('the local history switch saves, then reloads the recent list', async () => {
    const page = await openHistory({
      save_settings: ok({ ...SETTINGS, saveHistoryLocally: false }),
    });
    assert.equal(await page.isChecked('#save-history'), true);
    await page.click('#save-history');
    await untilCalled(page, 'save_settings');
    await idle(page);
    const calls = await pageCalls(page);
    assert.equal(argsOf(calls, 'save_settings')[0].settings.saveHistoryLocally, false);
    assert.deepEqual(calls.at(-1), { cmd: 'list_history', args: { limit: 5, offset: 0 } });
    assert.equal(await page.isChecked('#save-history'), false);
  });

  test('the sync switch: shown signed in, sent, and put back when it fails', async () => {
    const page = await openHistory();
    assert.ok(await page.isVisible('#sync-field'));
    assert.equal(await page.isChecked('#sync-history'), false);
    await page.click('#sync-history');
    await untilCalled(page, 'set_history_sync');
    await idle(page);
    assert.equal(await page.isChecked('#sync-history'), true);

    await answer(scripted({ set_history_sync: { error: 'network error: timed out' } }));
    await page.click('#sync-history');
    assert.deepEqual(await settings.untilDialogs(1), [
      'Could not update sync setting: network error: timed out',
    ]);
    await page.waitForFunction(() => document.getElementById('sync-history').checked);
    assert.deepEqual(argsOf(await pageCalls(page), 'set_history_sync'), [
      { enabled: true },
      { enabled: false },
    ]);

    await answer(scripted({ get_account: ok(null) }));
    await page.click('.tab[data-tab="account"]');
    await idle(page);
    assert.equal(await page.$eval('#sync-field', (row) => row.hidden), true);
  });
});
