import { onPillLevel, onPillState } from './events.js';

const BAR_COUNT = 24;
const BAR_GAP = 2;
const BAR_COLOUR = '#fff';
const MIN_BAR_HEIGHT = 2;

const ACCESSIBLE_LABELS = {
  recording: 'Recording. Release the shortcut to finish.',
  handsFree: 'Hands-free recording. Double-tap the shortcut to finish, or press Escape to cancel.',
};

const pill = document.getElementById('pill');
const label = document.getElementById('label');
const canvas = document.getElementById('wave');

const levels = new Array(BAR_COUNT).fill(0);

// Sized once, from the load-time layout: later states may shrink the meter on screen, and the
// drawing is then scaled into it rather than redrawn for a new size.
const pixelRatio = window.devicePixelRatio || 1;
const box = canvas.getBoundingClientRect();
canvas.width = Math.round(box.width * pixelRatio);
canvas.height = Math.round(box.height * pixelRatio);
const context = canvas.getContext('2d');
context.scale(pixelRatio, pixelRatio);

function drawLevels() {
  const width = canvas.width / pixelRatio;
  const height = canvas.height / pixelRatio;
  const barWidth = (width - BAR_GAP * (BAR_COUNT - 1)) / BAR_COUNT;
  context.clearRect(0, 0, width, height);
  context.fillStyle = BAR_COLOUR;
  levels.forEach((level, i) => {
    const barHeight = Math.max(MIN_BAR_HEIGHT, level * height);
    context.fillRect(i * (barWidth + BAR_GAP), (height - barHeight) / 2, barWidth, barHeight);
  });
}

const dot = document.querySelector('.dot');

// While the meter moves, the dot's pulse steps with the meter's frames, so that one paint shows
// both; otherwise it runs on its own.
function stepPulse(now) {
  for (const pulse of dot.getAnimations()) {
    pulse.pause();
    pulse.currentTime = now % pulse.effect.getTiming().duration;
  }
}

function runPulse() {
  for (const pulse of dot.getAnimations()) pulse.play();
}

let redrawAsked = false;
function askForRedraw() {
  if (redrawAsked) return;
  redrawAsked = true;
  requestAnimationFrame((now) => {
    redrawAsked = false;
    drawLevels();
    stepPulse(now);
  });
}

function applyPillState(payload) {
  const state = payload?.state;
  pill.dataset.state = state;
  label.removeAttribute('title');
  runPulse();
  if (state === 'recording' || state === 'handsFree') {
    levels.fill(0);
    drawLevels();
    label.textContent = state === 'handsFree' ? 'Hands-free' : '';
    pill.setAttribute('aria-label', ACCESSIBLE_LABELS[state]);
  } else if (state === 'transcribing') {
    pill.removeAttribute('aria-label');
    label.textContent = 'Transcribing\u2026';
  } else {
    const message = typeof payload?.message === 'string' ? payload.message : '';
    pill.removeAttribute('aria-label');
    label.textContent = message;
    label.title = message;
  }
}

drawLevels();

onPillState((state) => applyPillState(state));
onPillLevel((level) => {
  levels.shift();
  levels.push(Number(level) || 0);
  askForRedraw();
});
