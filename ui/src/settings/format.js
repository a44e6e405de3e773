// The settings page's texts and figures, kept free of the page so they can be tested alone.
// Functions that write a number or a date take an optional locale; without one the browser's
// default locale is used.

export const DAY_MS = 86_400_000;
export const STATS_DAYS = 365;
export const CHART_DAYS = 14;
export const TYPING_WPM = 40;

const SEPARATOR = ' \u00b7 ';

// Halves go up (Intl would round -2.5 away from zero).
const round = (n) => Math.round(n);

// One formatter per kind, locale and options (and time zone, see formatDateIn), made on first
// use. Each new formatter (and each toLocaleString with options, which makes one) holds native
// memory that only a later garbage collection gives back, and the lists are written anew after
// every dictation.
const formatters = new Map();
function formatter(Kind, locale, options, zone = '') {
  const key = `${Kind.name}|${locale ?? ''}|${JSON.stringify(options)}|${zone}`;
  let made = formatters.get(key);
  if (!made) {
    made = new Kind(locale, options);
    formatters.set(key, made);
  }
  return made;
}

const COUNT = { maximumFractionDigits: 0 };
const TOOLTIP_DATE = { weekday: 'short', day: 'numeric', month: 'short' };
const DATE_TIME = { dateStyle: 'medium', timeStyle: 'short' };
const DATE = { dateStyle: 'medium' };

// A date in the style, or "Invalid Date" as toLocaleString writes a date that is none. A
// formatter keeps the time zone it was made in: one made under another offset of now (the user
// travelled) is not used.
function formatDateIn(date, locale, style) {
  if (Number.isNaN(date.getTime())) return String(date);
  const zone = new Date().getTimezoneOffset();
  return formatter(Intl.DateTimeFormat, locale, style, zone).format(date);
}

// Minutes east of UTC at `now` (120 in central European summer time).
export function utcOffsetMinutes(now = new Date()) {
  // 0 - x, not -x: UTC gives 0 rather than -0.
  return 0 - now.getTimezoneOffset();
}

// The local day number of the instant `ms`, counted as the program counts the rows' days.
export function localDayNumber(ms, offsetMinutes) {
  return Math.floor((ms + offsetMinutes * 60_000) / DAY_MS);
}

// The instant of local midnight STATS_DAYS - 1 days before `today`.
export function statsSince(today, offsetMinutes) {
  return (today - STATS_DAYS + 1) * DAY_MS - offsetMinutes * 60_000;
}

// Local midnight of the calendar date of the day number.
export function dayToDate(day) {
  const utc = new Date(day * DAY_MS);
  return new Date(utc.getUTCFullYear(), utc.getUTCMonth(), utc.getUTCDate());
}

export function formatCount(n, locale) {
  return formatter(Intl.NumberFormat, locale, COUNT).format(round(n));
}

export function pluralize(n, word, locale) {
  return `${formatCount(n, locale)} ${word}${round(n) === 1 ? '' : 's'}`;
}

export function formatDuration(seconds) {
  const minutes = round(seconds / 60);
  if (seconds > 0 && minutes === 0) return '<1 min';
  if (minutes < 60) return `${minutes} min`;
  return `${Math.trunc(minutes / 60)} h ${minutes % 60} min`;
}

export function formatMinutesPerDay(seconds) {
  const minutes = seconds / 60;
  return minutes >= 10 ? `${round(minutes)} min` : `${minutes.toFixed(1)} min`;
}

export function formatMinutes(seconds) {
  return `${round(seconds / 60)} min`;
}

// Words a minute over everything dictated, or null below 10 seconds of audio.
export function wordsPerMinute(totalWords, totalAudioSeconds) {
  return totalAudioSeconds >= 10 ? totalWords / (totalAudioSeconds / 60) : null;
}

export function speedDetail(wpm) {
  if (wpm === null) return 'Dictate a little to see your speed';
  if (wpm > TYPING_WPM) return `${(wpm / TYPING_WPM).toFixed(1)}\u00d7 faster than typing`;
  return `Typing averages ${TYPING_WPM} wpm`;
}

// `days`: day numbers with dictations, ascending. The current streak may end yesterday, so a
// streak is not lost before the user has had a chance to dictate today.
export function computeStreaks(days, today) {
  const present = new Set(days);
  let current = 0;
  for (let day = present.has(today) ? today : today - 1; present.has(day); day--) current++;
  let best = 0;
  let run = 0;
  let previous = null;
  for (const day of days) {
    if (day === previous) continue;
    run = previous !== null && day === previous + 1 ? run + 1 : 1;
    best = Math.max(best, run);
    previous = day;
  }
  return { current, best };
}

export function streakDetail({ current, best }, locale) {
  if (best > current) return `Best: ${pluralize(best, 'day', locale)}`;
  if (current > 0) return 'Your best yet';
  return 'Dictate today to start one';
}

// The chart's CHART_DAYS days, oldest first, with their seconds and words (0 without an entry).
export function chartDays(entries, today) {
  const byDay = new Map(entries.map((entry) => [entry.day, entry]));
  return Array.from({ length: CHART_DAYS }, (_, i) => {
    const day = today - CHART_DAYS + 1 + i;
    const entry = byDay.get(day);
    return { day, seconds: entry?.audioSeconds ?? 0, words: entry?.words ?? 0 };
  });
}

// A bar's CSS height: a share of the chart, but never so thin that a short day disappears.
export function barHeight(seconds, max) {
  if (!(max > 0 && seconds > 0)) return '0px';
  return `max(4px, ${(seconds / max) * 100}%)`;
}

export function chartSummary(totalSeconds) {
  return (
    `${formatDuration(totalSeconds)} in the last ${CHART_DAYS} days` +
    `${SEPARATOR}${formatMinutesPerDay(totalSeconds / CHART_DAYS)} a day on average`
  );
}

export function chartTooltip({ seconds, words }, date, locale) {
  const written = formatDateIn(date, locale, TOOLTIP_DATE);
  if (!(seconds > 0)) return `${written}${SEPARATOR}no dictation`;
  return `${written}${SEPARATOR}${formatMinutesPerDay(seconds)}${SEPARATOR}${pluralize(words, 'word', locale)}`;
}

// The tooltip's left edge in the card: centred on the column, at least `margin` inside the card.
export function tooltipLeft(columnCentre, tooltipWidth, cardWidth, margin = 8) {
  const left = columnCentre - tooltipWidth / 2;
  return Math.max(margin, Math.min(left, cardWidth - margin - tooltipWidth));
}

export function formatDateTime(ms, locale) {
  return formatDateIn(new Date(ms), locale, DATE_TIME);
}

// A date the service sent. A bare calendar date is that date wherever the user is (the browser
// would read it as UTC midnight, the day before west of UTC); a text that is no date stays as
// it is.
export function formatDate(text, locale) {
  const bare = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  const date = bare ? new Date(+bare[1], +bare[2] - 1, +bare[3]) : new Date(text);
  if (Number.isNaN(date.getTime())) return String(text);
  return formatDateIn(date, locale, DATE);
}

export function capitalize(text) {
  const [first = '', ...rest] = String(text ?? '');
  return first.toUpperCase() + rest.join('');
}

// The Home header for an account, or for nobody signed in (null).
export function profileTexts(account) {
  if (!account) {
    return {
      avatar: 'O',
      greeting: 'Welcome to Orvane',
      detail: 'Hold your shortcut, speak, and release to paste.',
    };
  }
  const name = typeof account.name === 'string' ? account.name.trim() : '';
  const shown = name || (typeof account.email === 'string' ? account.email : '');
  return {
    // By code point, so a name that starts with an emoji keeps it whole.
    avatar: shown ? capitalize([...shown][0]) : 'O',
    greeting: `Welcome back, ${shown.split(/\s/u)[0]}`,
    detail: `${account.email}${SEPARATOR}${capitalize(account.usage?.plan)} plan`,
  };
}

export function transcriptionText(transcription) {
  if (!transcription) return 'Included Mistral minutes';
  if (transcription.ownKey) {
    return `Your ${transcription.providerName} key${SEPARATOR}${transcription.model}`;
  }
  return `Included minutes${SEPARATOR}${transcription.model}`;
}

// The usage bar's value (null: no bar) and the line under it.
export function usageView(usage, locale) {
  const used = formatMinutes(usage.secondsUsed);
  if (usage.secondsAllowed === null || usage.secondsAllowed === undefined) {
    return { bar: null, text: `${used} used${SEPARATOR}unlimited` };
  }
  // Nothing allowed reads as all of it used.
  const share = usage.secondsAllowed > 0 ? usage.secondsUsed / usage.secondsAllowed : 1;
  return {
    bar: Math.min(1, share),
    text:
      `${used} of ${formatMinutes(usage.secondsAllowed)} used` +
      `${SEPARATOR}resets ${formatDate(usage.resetsAt, locale)}`,
  };
}

// "a, , b " -> ["a", "b"]
export function splitReplacements(text) {
  return text
    .split(',')
    .map((piece) => piece.trim())
    .filter((piece) => piece !== '');
}
