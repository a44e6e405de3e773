// The Home tab: the greeting, the statistics cards and the chart of the last days.
import { getStats, signIn } from './commands.js';
import { byId, element, revealAccountError, shared } from './frame.js';
import {
  barHeight,
  chartDays,
  chartSummary,
  chartTooltip,
  computeStreaks,
  dayToDate,
  formatCount,
  formatDuration,
  localDayNumber,
  pluralize,
  profileTexts,
  speedDetail,
  statsSince,
  streakDetail,
  tooltipLeft,
  utcOffsetMinutes,
  wordsPerMinute,
} from './format.js';
import { loadRecentHistory } from './history.js';

const TOOLTIP_TOP = 40;

const chart = byId('daily-chart');
const tooltip = byId('chart-tooltip');

function today() {
  return localDayNumber(Date.now(), utcOffsetMinutes());
}

export async function loadHome() {
  const offset = utcOffsetMinutes();
  try {
    const stats = await getStats(statsSince(today(), offset), offset);
    renderStats(stats);
  } catch {
    // The cards and the chart keep what they showed.
  }
  await loadRecentHistory();
}

function setText(id, text) {
  byId(id).textContent = text;
}

function renderStats(stats) {
  const now = today();
  const days = Array.isArray(stats.days) ? stats.days : [];
  const todays = days.find((entry) => entry.day === now);

  setText('stat-words', formatCount(stats.totalWords));
  setText(
    'stat-words-detail',
    `${pluralize(stats.totalDictations, 'dictation')} \u00b7 ${formatCount(todays?.words ?? 0)} today`,
  );

  const wpm = wordsPerMinute(stats.totalWords, stats.totalAudioSeconds);
  setText('stat-wpm', wpm === null ? '\u2013' : formatCount(wpm));
  setText('stat-wpm-detail', speedDetail(wpm));

  setText('stat-time', formatDuration(stats.totalAudioSeconds));
  setText('stat-time-detail', `${formatDuration(todays?.audioSeconds ?? 0)} today`);

  const streaks = computeStreaks(
    days.map((entry) => entry.day),
    now,
  );
  setText('stat-streak', formatCount(streaks.current));
  setText('stat-streak-detail', streakDetail(streaks));

  renderChart(days, now);
}

function showTooltip(column, day) {
  tooltip.textContent = chartTooltip(day, dayToDate(day.day));
  tooltip.hidden = false;
  // Measured from the card's outer edges; the tooltip is placed inside its border.
  const card = tooltip.offsetParent;
  const cardBox = card.getBoundingClientRect();
  const columnBox = column.getBoundingClientRect();
  const centre = columnBox.left + columnBox.width / 2 - cardBox.left;
  const left = tooltipLeft(centre, tooltip.offsetWidth, cardBox.width);
  tooltip.style.top = `${TOOLTIP_TOP - card.clientTop}px`;
  tooltip.style.left = `${left - card.clientLeft}px`;
}

function renderChart(entries, now) {
  const days = chartDays(entries, now);
  const max = Math.max(...days.map((day) => day.seconds));
  const total = days.reduce((sum, day) => sum + day.seconds, 0);
  const summary = chartSummary(total);
  setText('chart-summary', total > 0 ? summary : '');
  chart.setAttribute('aria-label', `Minutes dictated per day. ${summary}`);

  tooltip.hidden = true;
  const columns = days.map((day) => {
    const bar = element('div', { className: 'bar' });
    bar.style.height = barHeight(day.seconds, max);
    const column = element('div', { className: 'column' }, bar);
    column.addEventListener('mouseenter', () => showTooltip(column, day));
    column.addEventListener('mouseleave', () => {
      tooltip.hidden = true;
    });
    return column;
  });
  if (total === 0) {
    columns.push(
      element('div', {
        className: 'chart-empty hint',
        text: 'Your daily dictation shows up here.',
      }),
    );
  }
  chart.replaceChildren(...columns);
  byId('daily-axis').replaceChildren(
    ...days.map((day) =>
      element('span', { text: day.day === now ? 'Today' : String(dayToDate(day.day).getDate()) }),
    ),
  );
}

export function renderProfile() {
  const account = shared.signedInAccount;
  const texts = profileTexts(account);
  setText('profile-avatar', texts.avatar);
  setText('profile-greeting', texts.greeting);
  setText('profile-detail', texts.detail);
  byId('home-signed-out').hidden = account !== null;
}

export function attachHome() {
  byId('home-sign-in').addEventListener('click', async () => {
    try {
      await signIn();
    } catch (error) {
      await revealAccountError(error);
    }
  });
}
