// The Settings tab: the dictation shortcut with its key capture, the microphone, the languages
// and the two switches.
import { listMicrophones, setHotkeyPaused } from './commands.js';
import {
  byId,
  element,
  platform,
  renderSettings,
  selectMicrophone,
  shared,
  updateSettings,
} from './frame.js';
import { formatShortcutForDisplay, orderCaptured } from './keys.js';

const MAX_KEYS = 4;

const changeButton = byId('shortcut-change');
const label = byId('shortcut-label');

// The pause calls only protect the capture from the program's own shortcut; a capture goes on
// when one fails.
async function pauseHotkey(paused) {
  try {
    await setHotkeyPaused(paused);
  } catch (error) {
    console.error(`could not ${paused ? 'pause' : 'resume'} the shortcut:`, error);
  }
}

// Resolves with the keys pressed ("ControlRight+KeyD"), or null for Escape and an abort.
function recordKeys(signal) {
  return new Promise((resolve) => {
    const held = new Set();
    let recorded = [];
    const finish = (result) => {
      window.removeEventListener('keydown', onDown, true);
      window.removeEventListener('keyup', onUp, true);
      signal.removeEventListener('abort', onAbort);
      resolve(result);
    };
    const onDown = (event) => {
      event.stopImmediatePropagation();
      event.preventDefault();
      if (event.code === 'Escape') return finish(null);
      if (!event.code || event.repeat) return;
      held.add(event.code);
      if (!recorded.includes(event.code) && recorded.length < MAX_KEYS) {
        recorded = orderCaptured([...recorded, event.code]);
        label.textContent = formatShortcutForDisplay(recorded.join('+'), platform);
      }
    };
    const onUp = (event) => {
      event.preventDefault();
      held.delete(event.code);
      if (held.size === 0 && recorded.length > 0) finish(recorded.join('+'));
    };
    const onAbort = () => finish(null);
    if (signal.aborted) return finish(null);
    window.addEventListener('keydown', onDown, true);
    window.addEventListener('keyup', onUp, true);
    signal.addEventListener('abort', onAbort);
  });
}

async function captureShortcut() {
  if (shared.captureController) {
    shared.captureController.abort();
    return;
  }
  const controller = new AbortController();
  shared.captureController = controller;
  changeButton.textContent = 'Cancel';
  label.classList.add('recording');
  label.textContent = 'Press keys\u2026';
  await pauseHotkey(true);
  const result = await recordKeys(controller.signal);
  shared.captureController = null;
  changeButton.textContent = 'Change';
  label.classList.remove('recording');
  await pauseHotkey(false);
  if (result) await updateSettings({ shortcut: result });
  else renderSettings();
}

export async function loadMicrophones() {
  let names = [];
  try {
    names = await listMicrophones();
  } catch {
    // Only the system default is offered.
  }
  const option = (text, value) => Object.assign(element('option', { text }), { value });
  byId('microphone').replaceChildren(
    option('System default', ''),
    ...(Array.isArray(names) ? names : []).map((name) => option(name, name)),
  );
  selectMicrophone(shared.settingsCopy?.microphone ?? null);
}

function languagesChanged(event) {
  const group = byId('languages');
  const auto = byId('language-auto');
  const boxes = [...group.querySelectorAll('input[type=checkbox]')].filter((box) => box !== auto);
  if (event.target === auto) for (const box of boxes) box.checked = false;
  const languages = boxes.filter((box) => box.checked).map((box) => box.value);
  auto.checked = languages.length === 0;
  updateSettings({ languages });
}

export function attachGeneral() {
  changeButton.addEventListener('click', captureShortcut);
  byId('languages').addEventListener('change', languagesChanged);
  byId('microphone').addEventListener('change', (event) => {
    updateSettings({ microphone: event.target.value === '' ? null : event.target.value });
  });
  byId('restore-clipboard').addEventListener('change', (event) => {
    updateSettings({ restoreClipboard: event.target.checked });
  });
  byId('launch-at-login').addEventListener('change', (event) => {
    updateSettings({ launchAtLogin: event.target.checked });
  });
}
