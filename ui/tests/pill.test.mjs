import assert from 'node:assert/strict';
import { join } from 'node:path';
import { isDeepStrictEqual } from 'node:util';
import { afterEach, describe, test } from 'node:test';

import { artifacts, emit, openPage } from './support.mjs';

const ORANGE = 'rgb(255, 112, 0)';
const GREY = 'rgb(154, 160, 166)';
const RED = 'rgb(255, 77, 79)';

// What the page shows after each state, in the order sent to one page.
const STATES = [
  {
    name: 'recording',
    payload: { state: 'recording' },
    label: null,
    accessible: 'Recording. Release the shortcut to finish.',
    dot: [ORANGE, '1.2s'],
    meter: 130,
  },
  {
    name: 'hands-free',
    payload: { state: 'handsFree' },
    label: 'Hands-free',
    accessible:
      'Hands-free recording. Double-tap the shortcut to finish, or press Escape to cancel.',
    dot: [ORANGE, '1.2s'],
    meter: 44,
    labelSize: '11px',
  },
  {
    name: 'transcribing',
    payload: { state: 'transcribing' },
    label: 'Transcribing\u2026',
    dot: [GREY, '0.6s'],
    meter: null,
    labelSize: '12px',
  },
  {
    name: 'error',
    payload: { state: 'error', message: 'Microphone unavailable: device gone' },
    label: 'Microphone unavailable: device gone',
    tooltip: 'Microphone unavailable: device gone',
    dot: [RED, null],
    meter: null,
  },
  {
    name: 'unknown-state',
    payload: { state: 'listening', message: 'Something else' },
    label: 'Something else',
    tooltip: 'Something else',
    dot: [RED, null],
    meter: null,
  },
  // Back to recording after an error: no text, no tooltip, the look of recording.
  {
    name: 'recording-again',
    payload: { state: 'recording' },
    label: null,
    accessible: 'Recording. Release the shortcut to finish.',
    dot: [ORANGE, '1.2s'],
    meter: 130,
  },
];

function look(page) {
  return page.evaluate(() => {
    const pill = document.getElementById('pill');
    const label = document.getElementById('label');
    const dot = getComputedStyle(document.querySelector('.dot'));
    const wave = document.getElementById('wave');
    const shown = (element) => element.getClientRects().length > 0;
    return {
      state: pill.dataset.state,
      label: shown(label) ? label.innerText : null,
      accessible: pill.getAttribute('aria-label'),
      tooltip: label.getAttribute('title'),
      dot: [dot.backgroundColor, dot.animationName === 'none' ? null : dot.animationDuration],
      meter: shown(wave) ? wave.getBoundingClientRect().width : null,
      labelSize: getComputedStyle(label).fontSize,
      capsule: [pill.getBoundingClientRect().width, pill.getBoundingClientRect().height],
    };
  });
}

// Opaque rows in the middle column of each bar, in CSS pixels at ratio 1 (bar i spans
// 5.5 i to 5.5 i + 3.5).
function barHeights(page) {
  return page.evaluate(() => {
    const canvas = document.getElementById('wave');
    const { data, width, height } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
    return Array.from({ length: 24 }, (_, i) => {
      const x = Math.floor(5.5 * i + 1.75);
      let rows = 0;
      for (let y = 0; y < height; y++) if (data[(y * width + x) * 4 + 3] > 128) rows++;
      return rows;
    });
  });
}

async function waitForBars(page, expected) {
  let heights;
  const deadline = Date.now() + 5000;
  do {
    heights = await barHeights(page);
  } while (!isDeepStrictEqual(heights, expected) && Date.now() < deadline);
  assert.deepEqual(heights, expected);
}

const full = (n) => new Array(n).fill(24);
const stubs = (n) => new Array(n).fill(2);

describe('pill page', () => {
  let opened;
  afterEach(async () => {
    assert.deepEqual(opened.errors, [], 'the page threw');
    await opened.close();
  });

  test('loads in the recording look with a flat meter and no text', async () => {
    opened = await openPage('/pill.html');
    const { page } = opened;
    const shown = await look(page);
    assert.equal(shown.state, 'recording');
    assert.equal(shown.label, null);
    assert.equal(shown.accessible, null);
    assert.equal(shown.meter, 130);
    assert.deepEqual(shown.capsule, [176, 36]);
    assert.equal(await page.title(), 'Orvane recording');
    assert.equal(await page.getAttribute('html', 'lang'), 'en');
    assert.deepEqual(await barHeights(page), stubs(24));
  });

  test('shows each state with its text, accessible label, tooltip and look', async () => {
    opened = await openPage('/pill.html', { deviceScaleFactor: 2 });
    const { page } = opened;
    for (const expected of STATES) {
      await emit('pill', 'pill://state', expected.payload);
      await page.waitForFunction((s) => document.getElementById('pill').dataset.state === s, expected.payload.state);
      const shown = await look(page);
      const context = `state ${expected.name}`;
      assert.equal(shown.label, expected.label, context);
      assert.equal(shown.accessible, expected.accessible ?? null, context);
      assert.equal(shown.tooltip, expected.tooltip ?? null, context);
      assert.deepEqual(shown.dot, expected.dot, context);
      assert.equal(shown.meter, expected.meter, context);
      if (expected.labelSize) assert.equal(shown.labelSize, expected.labelSize, context);
      assert.deepEqual(shown.capsule, [176, 36], context);
      if (expected.accessible) {
        assert.equal(await page.getByRole('status', { name: expected.accessible }).count(), 1, context);
      }
      await page.screenshot({ path: join(artifacts, `pill-${expected.name}.png`), animations: 'disabled' });
    }
  });

  test('moves the meter left by one bar per level and clears it for a new recording', async () => {
    opened = await openPage('/pill.html');
    const { page } = opened;
    for (let i = 0; i < 30; i++) await emit('pill', 'pill://level', 1);
    await waitForBars(page, full(24));
    await emit('pill', 'pill://level', 0);
    await waitForBars(page, [...full(23), 2]);
    await emit('pill', 'pill://level', 0);
    await waitForBars(page, [...full(22), 2, 2]);
    await page.screenshot({ path: join(artifacts, 'pill-levels.png') });

    // Hands-free starts flat and keeps moving inside the narrower meter.
    await emit('pill', 'pill://state', { state: 'handsFree' });
    await waitForBars(page, stubs(24));
    await emit('pill', 'pill://level', 0.5);
    await waitForBars(page, [...stubs(23), 12]);
  });

  test('sizes the backing store by the device pixel ratio at load', async () => {
    opened = await openPage('/pill.html', { deviceScaleFactor: 1.5 });
    const size = await opened.page.evaluate(() => {
      const canvas = document.getElementById('wave');
      const box = canvas.getBoundingClientRect();
      return [canvas.width, canvas.height, box.width, box.height];
    });
    assert.deepEqual(size, [195, 36, 130, 24]);
  });

  test('cuts a long message with an ellipsis and keeps it whole in the tooltip', async () => {
    opened = await openPage('/pill.html', { deviceScaleFactor: 2 });
    const { page } = opened;
    const message = 'The transcription service is unavailable, try again shortly. '.repeat(3).trim();
    await emit('pill', 'pill://state', { state: 'error', message });
    await page.waitForFunction(() => document.getElementById('pill').dataset.state === 'error');
    const label = await page.evaluate(() => {
      const element = document.getElementById('label');
      const style = getComputedStyle(element);
      return {
        text: element.textContent,
        title: element.title,
        cut: element.scrollWidth > element.clientWidth,
        overflow: style.textOverflow,
        wrap: style.whiteSpace,
        lines: Math.round(element.getBoundingClientRect().height / parseFloat(style.lineHeight)),
      };
    });
    assert.deepEqual(label, { text: message, title: message, cut: true, overflow: 'ellipsis', wrap: 'nowrap', lines: 1 });
    await page.screenshot({ path: join(artifacts, 'pill-long-error.png'), animations: 'disabled' });
  });
});
