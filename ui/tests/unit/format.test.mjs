// The settings page's texts and figures, in a fixed time zone and explicit locales.
process.env.TZ = 'Europe/Berlin';

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import {
  barHeight,
  capitalize,
  chartDays,
  chartSummary,
  chartTooltip,
  computeStreaks,
  dayToDate,
  formatCount,
  formatDate,
  formatDateTime,
  formatDuration,
  formatMinutes,
  formatMinutesPerDay,
  localDayNumber,
  pluralize,
  profileTexts,
  speedDetail,
  splitReplacements,
  statsSince,
  streakDetail,
  tooltipLeft,
  transcriptionText,
  usageView,
  utcOffsetMinutes,
  wordsPerMinute,
} from '../../src/settings/format.js';

const DAY_MS = 86_400_000;

function table(name, fn, cases) {
  test(name, () => {
    for (const [input, expected] of cases) {
      assert.deepEqual(
        fn(...input),
        expected,
        `${name}(${input.map((i) => JSON.stringify(i)).join(', ')})`,
      );
    }
  });
}

describe('numbers and durations', () => {
  table('formatCount', formatCount, [
    [[0, 'en-US'], '0'],
    [[1234567, 'en-US'], '1,234,567'],
    [[1234567, 'de-DE'], '1.234.567'],
    [[2.5, 'en-US'], '3'],
    [[-2.5, 'en-US'], '-2'],
    [[119.6, 'en-US'], '120'],
  ]);

  table('pluralize', pluralize, [
    [[1, 'dictation', 'en-US'], '1 dictation'],
    [[0, 'dictation', 'en-US'], '0 dictations'],
    [[2, 'day', 'en-US'], '2 days'],
    // One to the nearest whole number is singular, as it is written.
    [[1.4, 'word', 'en-US'], '1 word'],
    [[1.5, 'word', 'en-US'], '2 words'],
    [[1500, 'word', 'en-US'], '1,500 words'],
  ]);

  table('formatDuration', formatDuration, [
    [[0], '0 min'],
    [[20], '<1 min'],
    [[29.9], '<1 min'],
    [[30], '1 min'],
    [[3569], '59 min'],
    [[3599], '1 h 0 min'],
    [[3630], '1 h 1 min'],
    [[90_000], '25 h 0 min'],
  ]);

  table('formatMinutesPerDay', formatMinutesPerDay, [
    [[0], '0.0 min'],
    [[45], '0.8 min'],
    [[590], '9.8 min'],
    [[600], '10 min'],
    [[1_650], '28 min'],
  ]);

  table('formatMinutes', formatMinutes, [
    [[0], '0 min'],
    [[1830], '31 min'],
    [[3600], '60 min'],
  ]);
});

describe('speaking speed', () => {
  table('wordsPerMinute', wordsPerMinute, [
    [[100, 9.9], null],
    [[300, 150], 120],
    [[20, 30], 40],
  ]);

  table('speedDetail', speedDetail, [
    [[null], 'Dictate a little to see your speed'],
    [[120], '3.0\u00d7 faster than typing'],
    [[41], '1.0\u00d7 faster than typing'],
    [[40], 'Typing averages 40 wpm'],
    [[12], 'Typing averages 40 wpm'],
  ]);
});

describe('streaks', () => {
  const today = 20_285;
  table('computeStreaks', computeStreaks, [
    [[[], today], { current: 0, best: 0 }],
    [[[today], today], { current: 1, best: 1 }],
    // Yesterday and the day before, nothing today: the streak still stands.
    [[[today - 2, today - 1], today], { current: 2, best: 2 }],
    // A missing day breaks a run.
    [[[today - 3, today - 1, today], today], { current: 2, best: 2 }],
    [[[today - 10, today - 9, today - 8, today - 7, today], today], { current: 1, best: 4 }],
    [[[today - 5, today - 4], today], { current: 0, best: 2 }],
  ]);

  table('streakDetail', streakDetail, [
    [[{ current: 1, best: 4 }, 'en-US'], 'Best: 4 days'],
    [[{ current: 0, best: 1 }, 'en-US'], 'Best: 1 day'],
    [[{ current: 2, best: 2 }, 'en-US'], 'Your best yet'],
    [[{ current: 0, best: 0 }, 'en-US'], 'Dictate today to start one'],
  ]);
});

describe('days', () => {
  // 00:30 on 16 July in Berlin is still 15 July in UTC.
  const now = Date.UTC(2025, 6, 15, 22, 30);

  test('the offset is the minutes east of UTC at that moment', () => {
    assert.equal(utcOffsetMinutes(new Date(now)), 120);
    assert.equal(utcOffsetMinutes(new Date(Date.UTC(2025, 0, 15))), 60);
  });

  table('localDayNumber', localDayNumber, [
    [[now, 120], 20_285],
    [[now, 0], 20_284],
    // 23:30 local time at UTC+2 is that local day.
    [[Date.UTC(2025, 6, 15, 21, 30), 120], 20_284],
    [[Date.UTC(2025, 6, 16, 3, 0), -300], 20_284],
  ]);

  test('the statistics start at local midnight 364 days before today', () => {
    const since = statsSince(20_285, 120);
    assert.equal(since, (20_285 - 364) * DAY_MS - 120 * 60_000);
    assert.equal(new Date(since).toString().slice(0, 24), 'Wed Jul 17 2024 00:00:00');
  });

  test('a day number is the local date at midnight, also across the clock change', () => {
    for (const [day, expected] of [
      [0, 'Thu Jan 01 1970 00:00:00'],
      [20_285, 'Wed Jul 16 2025 00:00:00'],
      [20_177, 'Sun Mar 30 2025 00:00:00'],
    ]) {
      assert.equal(dayToDate(day).toString().slice(0, 24), expected, `day ${day}`);
    }
  });

  table('formatDate', formatDate, [
    [['2025-08-01T00:00:00Z', 'en-US'], 'Aug 1, 2025'],
    [['2025-08-01T23:30:00Z', 'en-US'], 'Aug 2, 2025'],
    [['2025-08-01', 'en-US'], 'Aug 1, 2025'],
    [['2025-08-01', 'de-DE'], '01.08.2025'],
    [['soon', 'en-US'], 'soon'],
  ]);

  // ICU versions differ in the space before PM.
  const dateTime = (...args) => formatDateTime(...args).replace(/\s/gu, ' ');
  table('formatDateTime', dateTime, [
    [[Date.UTC(2025, 7, 1, 13, 5), 'en-US'], 'Aug 1, 2025, 3:05 PM'],
    [[Date.UTC(2025, 7, 1, 13, 5), 'de-DE'], '01.08.2025, 15:05'],
    [[Date.UTC(2025, 7, 1, 13, 5), 'en-US'], 'Aug 1, 2025, 3:05 PM'],
    [[Number.NaN, 'en-US'], 'Invalid Date'],
  ]);

  test('a time is written in the time zone of the moment, also after one was written', () => {
    const at = Date.UTC(2025, 7, 1, 13, 5);
    assert.equal(dateTime(at, 'en-US'), 'Aug 1, 2025, 3:05 PM');
    process.env.TZ = 'America/New_York';
    try {
      assert.equal(dateTime(at, 'en-US'), 'Aug 1, 2025, 9:05 AM');
    } finally {
      process.env.TZ = 'Europe/Berlin';
    }
  });

  test('a bare date stays that date west of UTC', () => {
    process.env.TZ = 'America/New_York';
    try {
      assert.equal(formatDate('2025-08-01', 'en-US'), 'Aug 1, 2025');
    } finally {
      process.env.TZ = 'Europe/Berlin';
    }
  });
});

describe('chart', () => {
  const today = 100;

  test('the last fourteen days, oldest first, with empty days as zero', () => {
    const days = chartDays(
      [
        { day: 80, words: 5, audioSeconds: 9 },
        { day: 87, words: 10, audioSeconds: 30 },
        { day: 100, words: 50, audioSeconds: 600 },
      ],
      today,
    );
    assert.equal(days.length, 14);
    assert.deepEqual(days[0], { day: 87, seconds: 30, words: 10 });
    assert.deepEqual(days[1], { day: 88, seconds: 0, words: 0 });
    assert.deepEqual(days[13], { day: 100, seconds: 600, words: 50 });
  });

  table('barHeight', barHeight, [
    [[600, 600], 'max(4px, 100%)'],
    [[10, 600], `max(4px, ${(10 / 600) * 100}%)`],
    [[300, 600], 'max(4px, 50%)'],
    [[0, 600], '0px'],
    [[0, 0], '0px'],
  ]);

  table('chartSummary', chartSummary, [
    [[0], '0 min in the last 14 days \u00b7 0.0 min a day on average'],
    [[1620], '27 min in the last 14 days \u00b7 1.9 min a day on average'],
    [[8400], '2 h 20 min in the last 14 days \u00b7 10 min a day on average'],
  ]);

  test('the tooltip names the day, its minutes and words', () => {
    const date = new Date(2025, 6, 11);
    assert.equal(
      chartTooltip({ seconds: 455, words: 900 }, date, 'en-US'),
      'Fri, Jul 11 \u00b7 7.6 min \u00b7 900 words',
    );
    assert.equal(
      chartTooltip({ seconds: 30, words: 1 }, date, 'en-US'),
      'Fri, Jul 11 \u00b7 0.5 min \u00b7 1 word',
    );
    assert.equal(
      chartTooltip({ seconds: 0, words: 0 }, date, 'en-US'),
      'Fri, Jul 11 \u00b7 no dictation',
    );
    assert.equal(
      chartTooltip({ seconds: 0, words: 0 }, date, 'de-DE'),
      'Fr., 11. Juli \u00b7 no dictation',
    );
  });

  table('tooltipLeft', tooltipLeft, [
    // Centred on the column.
    [[400, 100, 800], 350],
    // Kept 8 pixels inside the left and the right edge.
    [[20, 100, 800], 8],
    [[790, 100, 800], 692],
  ]);
});

describe('account texts', () => {
  const account = (fields) => ({
    id: 1,
    name: 'Ada Lovelace',
    email: 'ada@example.org',
    usage: { plan: 'pro' },
    ...fields,
  });

  table('profileTexts', profileTexts, [
    [
      [null],
      {
        avatar: 'O',
        greeting: 'Welcome to Orvane',
        detail: 'Hold your shortcut, speak, and release to paste.',
      },
    ],
    [
      [account({})],
      { avatar: 'A', greeting: 'Welcome back, Ada', detail: 'ada@example.org \u00b7 Pro plan' },
    ],
    [
      [account({ name: '  \u00e9mile zola ' })],
      {
        avatar: '\u00c9',
        greeting: 'Welcome back, \u00e9mile',
        detail: 'ada@example.org \u00b7 Pro plan',
      },
    ],
    // An empty name or one that is no text: the e-mail address stands in.
    [
      [account({ name: '   ' })],
      {
        avatar: 'A',
        greeting: 'Welcome back, ada@example.org',
        detail: 'ada@example.org \u00b7 Pro plan',
      },
    ],
    [
      [account({ name: 42 })],
      {
        avatar: 'A',
        greeting: 'Welcome back, ada@example.org',
        detail: 'ada@example.org \u00b7 Pro plan',
      },
    ],
    [
      [account({ name: '\u{1F600} Joy' })],
      {
        avatar: '\u{1F600}',
        greeting: 'Welcome back, \u{1F600}',
        detail: 'ada@example.org \u00b7 Pro plan',
      },
    ],
  ]);

  table('capitalize', capitalize, [
    [['pro'], 'Pro'],
    [['team plan'], 'Team plan'],
    [[''], ''],
    [[undefined], ''],
  ]);

  table('transcriptionText', transcriptionText, [
    [[null], 'Included Mistral minutes'],
    [
      [{ ownKey: true, providerName: 'Mistral', model: 'voxtral-small' }],
      'Your Mistral key \u00b7 voxtral-small',
    ],
    [
      [{ ownKey: false, providerName: 'Mistral', model: 'voxtral-mini' }],
      'Included minutes \u00b7 voxtral-mini',
    ],
  ]);

  table('usageView', usageView, [
    [
      [{ secondsUsed: 1830, secondsAllowed: null, resetsAt: '2025-08-01T00:00:00Z' }, 'en-US'],
      { bar: null, text: '31 min used \u00b7 unlimited' },
    ],
    [
      [{ secondsUsed: 1830, secondsAllowed: 3600, resetsAt: '2025-08-01T00:00:00Z' }, 'en-US'],
      { bar: 1830 / 3600, text: '31 min of 60 min used \u00b7 resets Aug 1, 2025' },
    ],
    [
      [{ secondsUsed: 4000, secondsAllowed: 3600, resetsAt: '2025-08-01' }, 'en-US'],
      { bar: 1, text: '67 min of 60 min used \u00b7 resets Aug 1, 2025' },
    ],
    [
      [{ secondsUsed: 0, secondsAllowed: 0, resetsAt: '2025-08-01' }, 'en-US'],
      { bar: 1, text: '0 min of 0 min used \u00b7 resets Aug 1, 2025' },
    ],
  ]);
});

table('splitReplacements', splitReplacements, [
  [['SBOM, sea bomb'], ['SBOM', 'sea bomb']],
  [['  a , , b  ,'], ['a', 'b']],
  [[''], []],
  [[' , '], []],
]);
